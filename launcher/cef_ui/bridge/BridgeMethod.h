#pragma once

#include <string>
#include <vector>

#include "launcher/browser/Value.h"

namespace ui {

// What the page's bridge knows of one controller method: its name, whether it takes a
// parameter object, and the parameter names in the struct's memory order. The UI process makes
// the table from the controller's registry and hands it to the web-process extension as part
// of its initialisation data. Plain value; any thread.
struct BridgeMethod {
  std::string name;
  bool hasParameters = false;
  std::vector<std::string> parameters;
  // False while the method's subsystem is not built: the page knows before any call.
  bool live = true;

  bool operator==(const BridgeMethod&) const = default;
};

// Why `method` cannot become a wrapper of the page's bridge, empty when it can. Its name and
// parameter names are pasted into the bridge's source, so each must be a JavaScript
// identifier that is no reserved word; the parameters must differ from one another, from the
// method's name and from "params", which the wrapper itself uses.
std::string wrapperNameProblem(const BridgeMethod& method);

// `methods` without those whose names cannot become wrappers, each logged as an Error: one bad
// name leaves out its method, not the whole bridge.
std::vector<BridgeMethod> methodsWithUsableNames(std::vector<BridgeMethod> methods);

// The key of the table in the extension's initialisation data.
inline constexpr char kMethodTableKey[] = "methods";

// The table as a list of [name, hasParameters, [parameter names], live].
browser::Value encodeMethodTable(const std::vector<BridgeMethod>& methods);
// Entries of another shape are skipped; an entry without the live flag is live.
std::vector<BridgeMethod> decodeMethodTable(const browser::Value& value);

}  // namespace ui
