/*
 * Finds the first "type" switch on a command line and derives both the process kind and a
 * printable name from it.
 */
#include "launcher/cef_ui/ProcessKind.h"

namespace ui {

TypeSwitch findTypeSwitch(const std::vector<std::string>& args) {
  // Starts at 1 to skip the program name.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Whatever follows a bare "--" is not a switch.
    if (arg == "--") break;
    if (arg.rfind("--type=", 0) == 0) return {true, arg.substr(7)};
    // As the last argument, "--type" counts as present with an empty value, which makes the kind
    // Other and the name empty, not "main".
    if (arg == "--type") return {true, i + 1 < args.size() ? args[i + 1] : ""};
  }
  return {};
}

ProcessKind getProcessKind(const std::vector<std::string>& args) {
  const TypeSwitch type = findTypeSwitch(args);
  if (!type.present) return ProcessKind::Browser;
  if (type.value == "renderer") return ProcessKind::Renderer;
  if (type.value == "zygote") return ProcessKind::Zygote;
  return ProcessKind::Other;
}

std::string getProcessTypeName(const std::vector<std::string>& args) {
  const TypeSwitch type = findTypeSwitch(args);
  return type.present ? type.value : "main";
}

}  // namespace ui
