#pragma once

#include <ios>
#include <ostream>
#include <string>
#include <string_view>

#include "common/src/logging/Level.h"
#include "common/src/logging/LogLine.h"
#include "common/src/logging/StatementStream.h"

namespace varnok::filesystem {
class path;
}

namespace logging {

// What breadcrumb and report statements share: a statement text of their own, or a LogLine
// attached to them whose record text they then use. Insertions go to the attached line while
// there is one, else to the statement's own text. Paths are inserted by alias and scrubbed of
// secrets; an empty path adds nothing. A statement with a line attached formats no text of its
// own.
class CrashReportLine {
 public:
  CrashReportLine(const CrashReportLine&) = delete;
  CrashReportLine& operator=(const CrashReportLine&) = delete;

  template <class T>
  CrashReportLine& operator<<(const T& value) {
    if (attached_)
      line_ << value;
    else if (ownText_)
      *ownText_ << value;
    return *this;
  }
  CrashReportLine& operator<<(const varnok::filesystem::path& p);
  CrashReportLine& operator<<(std::ostream& (*manipulator)(std::ostream&));
  CrashReportLine& operator<<(std::ios_base& (*manipulator)(std::ios_base&));

 protected:
  CrashReportLine() = default;
  ~CrashReportLine() = default;

  // Debug: the statement is inert (false). Otherwise writes "[" level ": " file "(" line ")] ",
  // the prefix without time, into the own text (true).
  bool startOwnText(Level level, std::string_view sourceFile, int line);

  // Moves `line` in; the own text and its state are discarded.
  void attachLine(LogLine&& line);

  // The text to hand to the crash reporter: the own text, or the attached line's record. Empty when there is nothing to hand over (inert, failed or empty).
  std::string takeText();

 private:
  bool attached_ = false;
  LogLine line_;  // inert until a line is attached; written when the statement is destroyed
  StatementStream ownText_;  // none while inert or attached
};

}  // namespace logging
