#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/launcher/core/io/LogRecorder.h"

namespace lanyte {

// The messages of the recorded log lines (the text after "] "), oldest first; with a level
// ("Error", "Warning", "Info") only the lines of that level.
inline std::vector<std::string> messagesOf(const LogRecorder& log, std::string_view level = {}) {
  std::vector<std::string> messages;
  const std::string prefix = "[" + std::string(level) + ": ";
  for (const std::string& record : log.records()) {
    if (level.empty() || record.rfind(prefix, 0) == 0)
      messages.push_back(record.substr(record.find("] ") + 2));
  }
  return messages;
}

}  // namespace lanyte
