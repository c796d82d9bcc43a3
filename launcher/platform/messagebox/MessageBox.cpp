#include "launcher/platform/messagebox/MessageBox.h"

#include <cstdio>
#include <string>

namespace platform {

void showMessage(std::string_view text, std::string_view caption) {
  std::string line;
  line.reserve(caption.size() + text.size() + 3);
  line.append(caption).append(": ").append(text).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);  // one write, so lines do not interleave
  std::fflush(stderr);
}

}  // namespace platform
