#include "launcher/cef_ui/bridge/BridgeMethod.h"

namespace ui {

browser::Value encodeMethodTable(const std::vector<BridgeMethod>& methods) {
  browser::ListValue table;
  for (const BridgeMethod& method : methods) {
    browser::ListValue parameters(method.parameters.begin(), method.parameters.end());
    table.push_back(browser::ListValue{browser::Value(method.name),
                                       browser::Value(method.hasParameters),
                                       browser::Value(std::move(parameters)),
                                       browser::Value(method.live)});
  }
  return browser::Value(std::move(table));
}

std::vector<BridgeMethod> decodeMethodTable(const browser::Value& value) {
  std::vector<BridgeMethod> methods;
  for (const browser::Value& entry : value.get<browser::ListValue>()) {
    const auto fields = entry.get<browser::ListValue>();
    if (fields.size() < 3 || fields.size() > 4 || !fields[0].is<std::string>() ||
        !fields[1].is<bool>() || !fields[2].is<browser::ListValue>() ||
        (fields.size() == 4 && !fields[3].is<bool>())) {
      continue;
    }
    BridgeMethod method{fields[0].get<std::string>(), fields[1].get<bool>(), {}};
    if (fields.size() == 4) method.live = fields[3].get<bool>();
    for (const browser::Value& name : fields[2].get<browser::ListValue>()) {
      if (name.is<std::string>()) method.parameters.push_back(name.get<std::string>());
    }
    methods.push_back(std::move(method));
  }
  return methods;
}

}  // namespace ui
