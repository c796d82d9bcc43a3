#include "common/src/logging/LogLine.h"

#include <date/date.h>

#include <chrono>
#include <cstdint>

#include "common/src/logging/LogSystem.h"

namespace logging {

namespace {

// Records show time to 100 ns, whatever the system clock's own resolution.
using RecordTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

// Writes `value` as exactly `digits` decimal digits ending before `end`; returns the start.
char* putDigits(char* end, std::int64_t value, int digits) {
  for (int i = 0; i < digits; ++i) {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return end;
}

// "YYYY-MM-DD hh:mm:ss.fffffff" of `now` in UTC, into `out` (27 characters). Formatted by hand:
// every record makes one, and a formatting call costs more than the rest of a short record.
std::string_view timestampOf(std::chrono::system_clock::time_point now, char (&out)[27]) {
  const auto ticks = date::floor<RecordTicks>(now);
  const auto day = date::floor<date::days>(ticks);
  const date::year_month_day calendar(day);
  const auto inDay = ticks - day;
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(inDay).count();
  const std::int64_t fraction = (inDay - std::chrono::seconds(seconds)).count();
  const int year = static_cast<int>(calendar.year());
  char* end = out + sizeof out;
  end = putDigits(end, fraction, 7);
  *--end = '.';
  end = putDigits(end, seconds % 60, 2);
  *--end = ':';
  end = putDigits(end, seconds / 60 % 60, 2);
  *--end = ':';
  end = putDigits(end, seconds / 3600, 2);
  *--end = ' ';
  end = putDigits(end, static_cast<unsigned>(calendar.day()), 2);
  *--end = '-';
  end = putDigits(end, static_cast<unsigned>(calendar.month()), 2);
  *--end = '-';
  putDigits(end, year < 0 ? 0 : year, 4);
  return std::string_view(out, sizeof out);
}

}  // namespace

std::string_view sourceFileName(std::string_view sourceFile) {
  // The last name of the source path, as path::filename gives it, without building a path for
  // every record.
  while (!sourceFile.empty() && sourceFile.back() == '/')
    sourceFile.remove_suffix(1);
  const std::size_t slash = sourceFile.rfind('/');
  return slash == std::string_view::npos ? sourceFile : sourceFile.substr(slash + 1);
}

LogLine::LogLine(Level level, std::string_view sourceFile, int line) {
  if (level == Level::Debug)
    return;
  stream_ = StatementStream::take();
  char time[27];
  std::ostream& out = *stream_;
  out << '[' << recordLevelName(level) << ": "
      << timestampOf(std::chrono::system_clock::now(), time) << ": " << sourceFileName(sourceFile)
      << '(' << line << ")] ";
}

LogLine& LogLine::operator=(LogLine&& other) {
  if (this != &other)
    stream_ = std::move(other.stream_);
  return *this;
}

LogLine& LogLine::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
  if (stream_)
    *stream_ << manipulator;
  return *this;
}

LogLine& LogLine::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
  if (stream_)
    *stream_ << manipulator;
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
