#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "launcher/cef_ui/bridge/BridgeMethod.h"

namespace ui {

// The JavaScript of the page's bridge: a prologue that makes the global `RODedurova`, the
// support functions (events, log listeners, file dialog, SHA-1, telemetry, the error class,
// the page's ready call), one promise-returning wrapper per controller method, and an epilogue.
// Natives are declared with "native function NAME(...);" inside the functions that use them;
// the extension binds them (see bindNatives). Pure; any thread.
class ExtensionSource {
 public:
  static constexpr char kObjectName[] = "RODedurova";

  // The whole source for `methods`.
  static std::string build(const std::vector<BridgeMethod>& methods);
  // The wrappers of all methods, in table order.
  static std::string buildJavascriptBindings(const std::vector<BridgeMethod>& methods,
                                             const std::string& objectName);
  static void buildMethodWrapper(const BridgeMethod& method, const std::string& objectName,
                                 std::ostream& out);
  // The frozen list `unavailableMethods` of the methods not live yet; empty when all are.
  static std::string unavailableList(const std::vector<BridgeMethod>& methods);

  // The source as a function of one argument `__natives`, each native declaration turned into
  // a binding to the member of that name, returning the bridge object. Page code cannot reach
  // the natives object: it is a parameter of the closure.
  static std::string bindNatives(const std::string& source);
  // The names the support functions declare as natives.
  static const std::vector<std::string>& supportNatives();
};

}  // namespace ui
