#pragma once

#include <ios>
#include <ostream>
#include <string>
#include <string_view>

#include "common/src/logging/Level.h"
#include "common/src/logging/StatementStream.h"

namespace logging {

// One log statement: made on the caller's stack, written with stream insertions, and handed to
// the current log system as one record when destroyed:
//   "[" level ": " UTC time "%F %T" with 7 fractional digits ": " file "(" line ")] " message
// A Debug line is inert: it takes no stream, reads no clock, formats nothing (its operands are
// not inserted) and writes nothing. A line whose stream failed, or whose text is empty, writes
// nothing. Use the macros of LogStatements.h rather than this class directly.
class LogLine {
 public:
  // An inert line.
  LogLine() = default;
  // Starts a statement of `level` at `sourceFile` (a path; its last component is shown) and
  // `line`.
  LogLine(Level level, std::string_view sourceFile, int line);
  // Takes over `other`'s text; this line's own text is dropped and `other` becomes inert.
  LogLine& operator=(LogLine&& other);
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;
  ~LogLine();

  // Inserts as into a std::ostream; an inert line ignores every insertion.
  template <class T>
  LogLine& operator<<(const T& value) {
    if (stream_)
      *stream_ << value;
    return *this;
  }
  LogLine& operator<<(std::ostream& (*manipulator)(std::ostream&));
  LogLine& operator<<(std::ios_base& (*manipulator)(std::ios_base&));

  // True when the line delivers nothing: inert, moved from, or an insertion failed.
  bool fail() const { return stream_.failed(); }
  // The record so far; empty for an inert line.
  std::string_view view() const { return stream_.text(); }

 private:
  StatementStream stream_;
};

// The last component of a source path, as record prefixes show it (a view into `sourceFile`).
std::string_view sourceFileName(std::string_view sourceFile);

}  // namespace logging
