/*
 * Translates the controller's reflected method records into the entries from which the page's
 * JavaScript wrappers are generated. For each method it flattens the parameter struct and its
 * bases into one list of names, then passes the whole table through the name check before the
 * script is built. Nothing is cached, so each request reads the registry again.
 */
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
  // The parameter type is read only when the method has parameters. A type that isn't a struct has
  // no field names to offer, so its entry says it takes parameters but lists none.
  if (!entry.hasParameters || method.parameterType->kind != reflection::TypeKind::Struct) {
    return entry;
  }
  // The runner reads the fields of the reflected bases too: the deepest base's come first,
  // each table's in memory order; a name a base already gave is not repeated.
  std::vector<const reflection::StructInfo*> tables;
  for (const reflection::StructInfo* table =
           method.parameterType->detailAs<reflection::StructTypeInfo>().fields;
       table != nullptr; table = table->base) {
    // The walk goes from the derived struct to its bases, and inserting at the front reverses it:
    // for C derived from B derived from A the tables end up as A, B, C.
    tables.insert(tables.begin(), table);
  }
  for (const reflection::StructInfo* table : tables) {
    // Sorts a copy, because the reflection table is shared and const.
    std::vector<reflection::FieldInfo> fields = table->fields;
    std::sort(fields.begin(), fields.end(),
              [](const auto& a, const auto& b) { return a.offset < b.offset; });
    for (const reflection::FieldInfo& field : fields) {
      // With base fields id and name and derived fields name and path, the list becomes id, name,
      // path: the repeated name keeps its first place.
      if (std::find(entry.parameters.begin(), entry.parameters.end(), field.name) ==
          entry.parameters.end())
        entry.parameters.push_back(field.name);
    }
  }
  return entry;
}

std::vector<ui::BridgeMethod> ControllerInterface::methodTable() const {
  std::vector<ui::BridgeMethod> table;
  for (const auto& method : controller_->getMethods()) {
    table.push_back(buildParameterAssignments(*method));
  }
  return ui::methodsWithUsableNames(std::move(table));
}

std::string ControllerInterface::buildJavascriptBindings(const std::string& objectName) const {
  return ui::ExtensionSource::buildJavascriptBindings(methodTable(), objectName);
}

}  // namespace client
