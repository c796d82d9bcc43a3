#pragma once

#include <string_view>

#include "common/src/logging/CrashReportLine.h"

namespace logging {

// A statement that sends the crash reporter an event (while it exists) and, with an attached
// LogLine, also writes that record. The event text is the attached record, or else
// "[" level ": " file "(" line ")] " and the text.
class ReportLine : public CrashReportLine {
 public:
  ReportLine(Level level, std::string_view sourceFile, int line);
  ~ReportLine();

  ReportLine& attach(LogLine&& line) {
    attachLine(std::move(line));
    return *this;
  }

 private:
  Level level_ = Level::Error;
};

}  // namespace logging
