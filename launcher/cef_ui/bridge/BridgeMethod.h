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

// The key of the table in the extension's initialisation data.
inline constexpr char kMethodTableKey[] = "methods";

// The table as a list of [name, hasParameters, [parameter names], live].
browser::Value encodeMethodTable(const std::vector<BridgeMethod>& methods);
// Entries of another shape are skipped; an entry without the live flag is live.
std::vector<BridgeMethod> decodeMethodTable(const browser::Value& value);

}  // namespace ui
