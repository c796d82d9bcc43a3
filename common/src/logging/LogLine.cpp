#include "common/src/logging/LogLine.h"

#include <date/date.h>

#include <chrono>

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

void LogLine::start(Level level, std::string_view sourceFile, int line) {
  const auto now = std::chrono::system_clock::now();
  *this << '[';
  appendLevelName(*this, level) << ": ";
  date::to_stream(*this, "%F %T", date::floor<RecordTicks>(now));
  *this << ": " << sourceFileName(sourceFile) << '(' << line << ")] ";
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
