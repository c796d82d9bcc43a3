#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "common/src/logging/LogSystem.h"

// Collects the log records written while it lives. Records may come from any thread.
class LogCapture {
 public:
  LogCapture() {
    logging::resetForTesting();
    installLogSink([this](std::string_view record) {
      std::lock_guard lock(mutex_);
      records_.emplace_back(record);
    });
  }
  ~LogCapture() { logging::resetForTesting(); }

  std::vector<std::string> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // Whether some record contains `text`.
  bool has(const std::string& text) const {
    const auto all = records();
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string& r) { return r.find(text) != std::string::npos; });
  }
  // The first record that contains `text`, or "".
  std::string find(const std::string& text) const {
    for (const auto& r : records()) {
      if (r.find(text) != std::string::npos) return r;
    }
    return "";
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> records_;
};
