#include "launcher/cef_ui/ControllerInterface.h"

#include <json/json.h>

#include <algorithm>
#include <sstream>

#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/StructInfo.h"
#include "common/src/reflection/TypeDetails.h"
#include "launcher/cef_ui/bridge/ExtensionSource.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/controller/MethodCallRunner.h"
#include "launcher/core/controller/MethodInfo.h"

namespace client {

ControllerInterface::ControllerInterface(
    std::shared_ptr<controller::LauncherController> controller)
    : controller_(std::move(controller)) {}

ControllerInterface::~ControllerInterface() { QUILL_LOG(Debug) << "~ControllerInterface."; }

std::shared_ptr<const controller::MethodInfo> ControllerInterface::findMethod(
    const std::string& name) const {
  return controller_->findMethod(name);
}

MethodAnswer ControllerInterface::runMethod(const std::string& name,
                                            const std::string& parameterJson) const {
  const auto method = findMethod(name);
  if (method) QUILL_LOG_BREADCRUMB(Info, messaging) << "Running method " << name;
  const controller::MethodAnswer answer = controller::runMethodCall(method, name, parameterJson);
  if (answer.success) return MethodAnswer{true, answer.result, {}, {}, {}};
  const controller::MethodError error = answer.error.value_or(controller::MethodError());
  MethodAnswer failure = MethodAnswer::failure(std::string(error.errorCodeName()), error.errorMessage);
  failure.errorData = error.errorData;
  return failure;
}

bool ControllerInterface::runsOnWorker(const std::string& name) const {
  const auto method = findMethod(name);
  return method && method->runsOnWorker();
}

void ControllerInterface::postTelemetryEvent(const std::string& name,
                                             const std::string& json) const {
  Json::Value data;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream text(json);
  if (!Json::parseFromStream(builder, text, &data, &errors)) data = Json::Value();
  controller_->postTelemetryEvent(name, io::quillmereservices::PrivacyTagEnterprise::NotSet,
                                  std::move(data));
}

ui::BridgeMethod ControllerInterface::buildParameterAssignments(
    const controller::MethodInfo& method) {
  ui::BridgeMethod entry{method.name, method.hasParameters(), {}};
  if (!entry.hasParameters || method.parameterType->kind != reflection::TypeKind::Struct) {
    return entry;
  }
  std::vector<reflection::FieldInfo> fields =
      method.parameterType->detailAs<reflection::StructTypeInfo>().fields->fields;
  std::sort(fields.begin(), fields.end(),
            [](const auto& a, const auto& b) { return a.offset < b.offset; });
  for (const reflection::FieldInfo& field : fields) entry.parameters.push_back(field.name);
  return entry;
}

std::vector<ui::BridgeMethod> ControllerInterface::methodTable() const {
  std::vector<ui::BridgeMethod> table;
  for (const auto& method : controller_->getMethods()) {
    table.push_back(buildParameterAssignments(*method));
  }
  return table;
}

std::string ControllerInterface::buildJavascriptBindings(const std::string& objectName) const {
  return ui::ExtensionSource::buildJavascriptBindings(methodTable(), objectName);
}

}  // namespace client
