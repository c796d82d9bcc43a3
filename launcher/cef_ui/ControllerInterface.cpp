#include "launcher/cef_ui/ControllerInterface.h"

#include <algorithm>

#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/StructInfo.h"
#include "common/src/reflection/TypeDetails.h"
#include "launcher/cef_ui/bridge/ExtensionSource.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/controller/MethodInfo.h"

namespace client {

ControllerInterface::ControllerInterface(
    std::shared_ptr<controller::LauncherController> controller)
    : controller_(std::move(controller)) {}

ControllerInterface::~ControllerInterface() { QUILL_LOG(Debug) << "~ControllerInterface."; }

ui::BridgeMethod ControllerInterface::buildParameterAssignments(
    const controller::MethodInfo& method) {
  ui::BridgeMethod entry{method.name, method.hasParameters(), {}};
  entry.live = method.live;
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
