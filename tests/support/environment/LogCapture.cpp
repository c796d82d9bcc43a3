/*
 * Gathers log records and crash-reporter output for one test. The constructor puts logging and the
 * reporter back to a fresh state, starts a reporter on the recording transport and installs a sink
 * that appends each record to a shared, mutex-guarded list. The record queries read copies of that
 * list, while breadcrumbs and reports ask the current reporter instance, so they must run before
 * the destructor destroys it.
 */
#include "tests/support/environment/LogCapture.h"

#include <json/value.h>

#include <mutex>
#include <string_view>

#include "common/src/logging/LogSystem.h"
#include "common/src/logging/PathAliases.h"
#include "common/src/utils/SentryAPI.h"
#include "tests/support/environment/RecordedCrashEvents.h"

namespace testsupport {

struct LogCapture::Records {
  std::mutex mutex;
  std::vector<std::string> lines;  // Guarded by mutex.
};

LogCapture::LogCapture() : records_(std::make_shared<Records>()) {
  logging::resetForTesting();
  SentryAPI::destroyInstanceForTesting();
  SentryAPI::initialize("launcher-core@1.0.0", "crash.invalid", "1",
                        "0123456789abcdef0123456789abcdef", {"linux", "6.1", "x86_64"},
                        recordingCrashTransport());
  // The sink holds its own reference to the records, so they stay alive for it even if it outlasts
  // this object.
  installLogSink([records = records_](std::string_view record) {
    std::lock_guard lock(records->mutex);
    records->lines.emplace_back(record);
  });
}

LogCapture::~LogCapture() {
  SentryAPI::destroyInstanceForTesting();
  PathAliases::instance().clearForTesting();
  logging::resetForTesting();
}

std::vector<std::string> LogCapture::records() const {
  std::lock_guard lock(records_->mutex);
  return records_->lines;
}

// Counts matching records, not matches: a record "retry, retry" adds 1 for "retry".
std::size_t LogCapture::count(const std::string& fragment) const {
  std::size_t n = 0;
  for (const std::string& line : records())
    n += line.find(fragment) != std::string::npos;
  return n;
}

bool LogCapture::contains(const std::string& fragment) const {
  return count(fragment) > 0;
}

std::vector<std::string> LogCapture::breadcrumbs() {
  std::vector<std::string> messages;
  if (SentryAPI* sentry = SentryAPI::instance()) {
    const Json::Value record = sentry->eventRecordForTesting();
    for (const Json::Value& crumb : record["breadcrumbs"]["values"])
      messages.push_back(crumb["message"].asString());
  }
  return messages;
}

std::vector<std::string> LogCapture::reports() {
  std::vector<std::string> messages;
  for (const SentryAPI::CapturedEvent& event : recordedCrashEvents())
    messages.push_back(event.message);
  return messages;
}

}  // namespace testsupport
