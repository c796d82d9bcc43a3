/*
 * Builds log entries and turns them into one line of text. The short constructor delegates to the
 * full one with the launcher's own source, logger and thread and the current time, and toString
 * puts the names of source and level into its line.
 */
#include "launcher/core/game/LogEntry.h"

#include <chrono>

LogEntry::LogEntry(Level level, std::string message)
    : LogEntry(Source::Launcher, level, "launcher", "main", std::move(message), now()) {}

LogEntry::LogEntry(Source source, Level level, std::string logger, std::string thread,
                   std::string message, std::int64_t time)
    : source(source),
      level(level),
      logger(std::move(logger)),
      thread(std::move(thread)),
      message(std::move(message)),
      time(time) {}

const char* LogEntry::name(Source source) {
  switch (source) {
    case Source::Launcher: return "Launcher";
    case Source::Game: return "Game";
  }
  return "INVALID";
}

const char* LogEntry::name(Level level) {
  switch (level) {
    case Level::Fatal: return "Fatal";
    case Level::Error: return "Error";
    case Level::Warn: return "Warn";
    case Level::Info: return "Info";
    case Level::Debug: return "Debug";
  }
  return "INVALID";
}

std::int64_t LogEntry::now() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  // One second is 10,000,000 ticks; the cast drops what a finer system clock counts below one
  // tick.
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string LogEntry::toString() const {
  return std::string(name(source)) + "/" + logger + " (" + thread + ") " + name(level) + " " +
         message;
}
