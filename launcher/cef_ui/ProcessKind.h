#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ui {

// The kind of process the library runs in, from the "type" switch of its command line.
enum class ProcessKind : std::int32_t { Browser = 0, Renderer = 1, Zygote = 2, Other = 3 };

// The value of the "type" switch ("--type=x" or "--type x"; the first one counts), or nothing.
// `args` is the whole command line, program name first. Pure.
struct TypeSwitch {
  bool present = false;
  std::string value;
};
TypeSwitch findTypeSwitch(const std::vector<std::string>& args);

// No switch: Browser; exactly "renderer": Renderer; exactly "zygote": Zygote; else Other.
ProcessKind getProcessKind(const std::vector<std::string>& args);
// The switch's value, or "main" without one.
std::string getProcessTypeName(const std::vector<std::string>& args);

}  // namespace ui
