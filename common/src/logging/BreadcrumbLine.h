#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/src/logging/Category.h"
#include "common/src/logging/CrashReportLine.h"

namespace logging {

// A statement that leaves a crash-report breadcrumb (while the crash reporter exists) and, with
// an attached LogLine, also writes that record. The breadcrumb's message is the attached record,
// or else "[" level ": " file "(" line ")] " and the text; it is scrubbed of secrets. The
// breadcrumb is recorded before the record is written. The breadcrumb itself is only made while
// the crash reporter exists; its time is when the statement started.
class BreadcrumbLine : public CrashReportLine {
 public:
  BreadcrumbLine(Level level,
                 std::string_view sourceFile,
                 int line,
                 Category category,
                 std::string type);
  ~BreadcrumbLine();

  BreadcrumbLine& attach(LogLine&& line) {
    attachLine(std::move(line));
    return *this;
  }

 private:
  bool active_ = false;  // false while inert
  Level level_ = Level::Info;
  Category category_ = Category::startup;
  std::string type_;
  std::int64_t timestamp_ = 0;  // whole seconds since 1970, UTC
};

}  // namespace logging
