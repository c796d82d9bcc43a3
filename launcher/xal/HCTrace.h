#pragma once

#include <cstdint>
#include <string_view>

// Trace output of the task layer and the authentication library: lines up to the set level go to
// the client callback, from whatever thread traces. The stand-ins never trace a token, code or
// password. Thread-safe.

enum class HCTraceLevel : std::uint32_t {
  Off = 0,
  Error = 1,
  Warning = 2,
  Important = 3,
  Information = 4,
  Verbose = 5,
};

using HCTraceCallback = void(const char* areaName,
                             HCTraceLevel level,
                             std::uint64_t threadId,
                             std::uint64_t timestamp,
                             const char* message);

// Sets (or with null clears) the callback for the whole process.
void HCTraceSetClientCallback(HCTraceCallback* callback);
void HCSettingsSetTraceLevel(HCTraceLevel level);
// Linux has no debugger output channel; the setting is kept and has no effect.
void HCTraceSetTraceToDebugger(bool traceToDebugger);

namespace xal::detail {
// Passes one line to the callback when its level is enabled.
void trace(HCTraceLevel level, std::string_view area, std::string_view message);
}  // namespace xal::detail
