#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace logging {

// Severity of a log statement. Debug statements are inert: they read no clock and write nothing.
enum class Level : std::int32_t {
  Debug = 0,
  Info = 1,
  Warning = 2,
  Error = 3,
  Fatal = 4,
};

// Names used in record prefixes, indexed by level value.
inline constexpr std::array<std::string_view, 5> recordLevelNames = {"Debug", "Info", "Warning",
                                                                     "Error", "Fatal"};

// Lower-case names the crash reporter uses, indexed by level value.
inline constexpr std::array<std::string_view, 5> crashReportLevelNames = {
    "debug", "info", "warning", "error", "fatal"};

// The record name of `level`, "INVALID" for a value outside the table.
constexpr std::string_view recordLevelName(Level level) {
  const auto index = static_cast<std::uint32_t>(level);
  return index < recordLevelNames.size() ? recordLevelNames[index] : std::string_view("INVALID");
}

}  // namespace logging
