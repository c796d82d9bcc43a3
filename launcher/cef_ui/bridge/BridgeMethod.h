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

  bool operator==(const BridgeMethod&) const = default;
};

// The key of the table in the extension's initialisation data.
inline constexpr char kMethodTableKey[] = "methods";

// The table as a list of [name, hasParameters, [parameter names]].
browser::Value encodeMethodTable(const std::vector<BridgeMethod>& methods);
// Entries of another shape are skipped.
std::vector<BridgeMethod> decodeMethodTable(const browser::Value& value);

}  // namespace ui
