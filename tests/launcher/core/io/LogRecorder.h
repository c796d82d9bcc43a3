#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "common/src/logging/LogSystem.h"
#include "common/src/logging/PathAliases.h"
#include "common/src/utils/SentryAPI.h"

// Collects what the code under test logs: the log records, and the breadcrumbs and reports of a
// fresh in-memory crash reporter. One per test; only while no other thread logs.
class LogRecorder {
 public:
  LogRecorder() {
    logging::resetForTesting();
    SentryAPI::destroyInstanceForTesting();
    SentryAPI::initialize("launcher-core@1.0.0", "crash.invalid", "1",
                          "0123456789abcdef0123456789abcdef", {"linux", "6.1", "x86_64"});
    installLogSink([this](std::string_view record) { records_.emplace_back(record); });
  }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;
  ~LogRecorder() {
    SentryAPI::destroyInstanceForTesting();
    PathAliases::instance().clearForTesting();
    logging::resetForTesting();
  }

  // Log records, oldest first.
  const std::vector<std::string>& records() const { return records_; }

  // Breadcrumb messages, oldest first.
  std::vector<std::string> breadcrumbs() const {
    const Json::Value record = SentryAPI::instance()->eventRecordForTesting();
    std::vector<std::string> messages;
    for (const Json::Value& crumb : record["breadcrumbs"]["values"]) {
      messages.push_back(crumb["message"].asString());
    }
    return messages;
  }

  // Messages of the crash-report events, oldest first.
  std::vector<std::string> reports() const {
    std::vector<std::string> messages;
    for (const SentryAPI::CapturedEvent& event : SentryAPI::instance()->keptEvents()) {
      messages.push_back(event.message);
    }
    return messages;
  }

 private:
  std::vector<std::string> records_;
};
