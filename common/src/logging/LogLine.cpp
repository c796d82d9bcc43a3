#include "common/src/logging/LogLine.h"

#include <date/date.h>

#include <chrono>
#include <cstdio>

#include "common/src/logging/LogSystem.h"

namespace logging {

namespace {

// Records show time to 100 ns, whatever the system clock's own resolution.
using RecordTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

}  // namespace

std::string sourceFileName(std::string_view sourceFile) {
  // The last name of the source path, as path::filename gives it, without building a path for
  // every record.
  while (!sourceFile.empty() && sourceFile.back() == '/')
    sourceFile.remove_suffix(1);
  const std::size_t slash = sourceFile.rfind('/');
  return std::string(slash == std::string_view::npos ? sourceFile : sourceFile.substr(slash + 1));
}

LogLine::LogLine() {
  setstate(std::ios_base::badbit);
}

LogLine::LogLine(Level level, std::string_view sourceFile, int line) {
  if (level == Level::Debug) {
    setstate(std::ios_base::badbit);
    return;
  }
  start(level, sourceFile, line);
}

// "YYYY-MM-DD hh:mm:ss.fffffff" of `now` in UTC. Formatted by hand: every record makes one, and
// a formatting stream costs more than the rest of a short record together.
std::string_view timestampOf(std::chrono::system_clock::time_point now, char (&buffer)[40]) {
  const auto ticks = date::floor<RecordTicks>(now);
  const auto day = date::floor<date::days>(ticks);
  const date::year_month_day calendar(day);
  const auto inDay = ticks - day;
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(inDay).count();
  const long long fraction = (inDay - std::chrono::seconds(seconds)).count();
  const int written = std::snprintf(
      buffer, sizeof buffer, "%04d-%02u-%02u %02lld:%02lld:%02lld.%07lld",
      static_cast<int>(calendar.year()), static_cast<unsigned>(calendar.month()),
      static_cast<unsigned>(calendar.day()), seconds / 3600, seconds / 60 % 60, seconds % 60,
      fraction);
  return std::string_view(buffer, written > 0 ? static_cast<std::size_t>(written) : 0);
}

void LogLine::start(Level level, std::string_view sourceFile, int line) {
  char buffer[40];
  *this << '[';
  appendLevelName(*this, level) << ": " << timestampOf(std::chrono::system_clock::now(), buffer)
                                << ": " << sourceFileName(sourceFile) << '(' << line << ")] ";
}

LogLine& LogLine::operator=(LogLine&& other) {
  if (this != &other) {
    str(std::string());
    swap(other);
  }
  return *this;
}

LogLine::~LogLine() {
  // Failed, inert, or moved from: an empty text is no record.
  if (fail() || view().empty())
    return;
  try {
    if (auto logSystem = currentLogSystem())
      logSystem->write(view());
  } catch (...) {  // a statement never throws out of its destructor
  }
}

}  // namespace logging
