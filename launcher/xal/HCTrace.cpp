/*
 * Filters trace lines by a process-wide level and hands the remaining ones to a process-wide
 * callback on the tracing thread. Nothing passes until a callback and a level other than Off are
 * set.
 */
#include "launcher/xal/HCTrace.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

std::atomic<HCTraceCallback*> clientCallback{nullptr};
std::atomic<HCTraceLevel> traceLevel{HCTraceLevel::Off};

}  // namespace

void HCTraceSetClientCallback(HCTraceCallback* callback) {
  clientCallback = callback;
}

void HCSettingsSetTraceLevel(HCTraceLevel level) {
  traceLevel = level;
}

void HCTraceSetTraceToDebugger(bool) {}

namespace xal::detail {

void trace(HCTraceLevel level, std::string_view area, std::string_view message) {
  // Loaded once, so the null check and the call use the same pointer even when another thread
  // clears the callback in between.
  HCTraceCallback* callback = clientCallback.load();
  if (!callback || level == HCTraceLevel::Off || level > traceLevel.load())
    return;
  // A string_view need not end in a null character, which the callback's C strings require. These
  // copies last only until the callback returns.
  const std::string areaText(area);
  const std::string messageText(message);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  callback(areaText.c_str(), level, std::hash<std::thread::id>{}(std::this_thread::get_id()),
           static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now)
                                          .count()),
           messageText.c_str());
}

}  // namespace xal::detail
