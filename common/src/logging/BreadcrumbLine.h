#pragma once

#include <string>
#include <string_view>

#include "common/src/logging/Category.h"
#include "common/src/logging/CrashReportLine.h"
#include "common/src/utils/SentryBreadCrumb.h"

namespace logging {

// A statement that leaves a crash-report breadcrumb (while the crash reporter exists) and, with
// an attached LogLine, also writes that record. The breadcrumb's message is the attached record,
// or else "[" level ": " file "(" line ")] " and the text; it is scrubbed of secrets. The
// breadcrumb is recorded before the record is written.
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
  // Fills the breadcrumb: level, time, category name and type.
  void init(Level level, Category category, std::string type);

  sentry::details::SentryBreadCrumb crumb_;
};

}  // namespace logging
