#pragma once

#include <memory>
#include <string>
#include <vector>

#include "launcher/cef_ui/MethodResultMessage.h"
#include "launcher/cef_ui/bridge/BridgeMethod.h"

namespace controller {
class LauncherController;
struct MethodInfo;
}  // namespace controller

namespace client {

// The UI host's door to the controller's method registry: runs a method by name with its JSON
// parameter text, forwards the page's telemetry, and describes the methods for the page's
// bridge (names, whether they take parameters, the parameter names in memory order).
// Shared by the main context and the calls it runs; holds no lock of its own, so runMethod may
// run on the UI thread and on the "ClientHandler" pool at once (each method's thread safety is
// the controller's).
class ControllerInterface {
 public:
  explicit ControllerInterface(std::shared_ptr<controller::LauncherController> controller);
  ~ControllerInterface();

  std::shared_ptr<const controller::MethodInfo> findMethod(const std::string& name) const;
  // Every call is answered: an unknown name with MISSING_CONTROLLER_METHOD, parameters that do
  // not read with FAILED_TO_PARSE_PARAMS (the method is then not run).
  MethodAnswer runMethod(const std::string& name, const std::string& parameterJson) const;
  bool runsOnWorker(const std::string& name) const;
  void postTelemetryEvent(const std::string& name, const std::string& json) const;

  // The bridge's method table, in the registry's order.
  std::vector<ui::BridgeMethod> methodTable() const;
  // One method's entry: parameter names sorted by their fields' byte offsets.
  static ui::BridgeMethod buildParameterAssignments(const controller::MethodInfo& method);
  std::string buildJavascriptBindings(const std::string& objectName) const;

 private:
  std::shared_ptr<controller::LauncherController> controller_;
};

}  // namespace client
