#pragma once

#include <memory>
#include <string>
#include <vector>

#include "launcher/cef_ui/bridge/BridgeMethod.h"

namespace controller {
class LauncherController;
struct MethodInfo;
}  // namespace controller

namespace client {

// The controller's method registry as the page's bridge sees it: the methods by name, whether
// they take parameters, and the parameter names in memory order, from which the bridge's
// wrappers are built (the calls themselves run through the UI host's core, ControllerCore.h).
// Holds no lock of its own; the registry is read-only once registered, so any thread.
class ControllerInterface {
 public:
  explicit ControllerInterface(std::shared_ptr<controller::LauncherController> controller);
  ~ControllerInterface();

  // The bridge's method table, in the registry's order.
  std::vector<ui::BridgeMethod> methodTable() const;
  // One method's entry: parameter names sorted by their fields' byte offsets.
  static ui::BridgeMethod buildParameterAssignments(const controller::MethodInfo& method);
  std::string buildJavascriptBindings(const std::string& objectName) const;

 private:
  std::shared_ptr<controller::LauncherController> controller_;
};

}  // namespace client
