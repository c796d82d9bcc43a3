#pragma once

#include <cstdint>
#include <string>

// One line a user can read in a game's log window: a line of the game's own output, or the
// launcher's remark about the game's start, progress or end. A plain value.
struct LogEntry {
  enum class Source : std::int32_t { Launcher = 0, Game = 1 };
  enum class Level : std::int32_t { Fatal = 0, Error = 1, Warn = 2, Info = 3, Debug = 4 };

  // An entry of the launcher (logger "launcher", thread "main") at the current time.
  LogEntry(Level level, std::string message);
  LogEntry(Source source, Level level, std::string logger, std::string thread,
           std::string message, std::int64_t time);

  // "Launcher" or "Game"; "INVALID" for any other value.
  static const char* name(Source source);
  // "Fatal", "Error", "Warn", "Info" or "Debug"; "INVALID" for any other value.
  static const char* name(Level level);
  // The system clock's time as 100-nanosecond ticks since 1970-01-01 UTC.
  static std::int64_t now();

  // "<source>/<logger> (<thread>) <level> <message>"; the time is not part of it.
  std::string toString() const;

  Source source;
  Level level;
  std::string logger;
  std::string thread;
  std::string message;  // UTF-8, possibly several lines
  std::int64_t time;    // 100-nanosecond ticks since 1970-01-01 00:00 UTC
};
