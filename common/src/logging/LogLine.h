#pragma once

#include <sstream>
#include <string_view>

#include "common/src/logging/Level.h"

namespace logging {

// One log statement: made on the caller's stack, written with stream insertions, and handed to
// the current log system as one record when destroyed:
//   "[" level ": " UTC time "%F %T" with 7 fractional digits ": " file "(" line ")] " message
// A Debug line is inert: it reads no clock, formats nothing and writes nothing. A line whose
// stream failed, or whose text is empty, writes nothing. Use the macros of LogStatements.h
// rather than this class directly.
class LogLine : public std::ostringstream {
 public:
  // An inert line.
  LogLine();
  // Starts a statement of `level` at `sourceFile` (a path; its last component is shown) and
  // `line`.
  LogLine(Level level, std::string_view sourceFile, int line);
  // Takes over `other`'s stream; `other` is left with this line's emptied stream and state, so
  // it writes nothing.
  LogLine& operator=(LogLine&& other);
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;
  ~LogLine() override;

 private:
  void start(Level level, std::string_view sourceFile, int line);
};

// The last component of a source path, as record prefixes show it.
std::string sourceFileName(std::string_view sourceFile);

}  // namespace logging
