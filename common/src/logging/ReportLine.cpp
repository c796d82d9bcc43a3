/*
 * Captures the statement's text as a crash event on destruction.
 */
#include "common/src/logging/ReportLine.h"

#include "common/src/utils/SentryAPI.h"

namespace logging {

ReportLine::ReportLine(Level level, std::string_view sourceFile, int line) {
  if (startOwnText(level, sourceFile, line))
    level_ = level;
}

ReportLine::~ReportLine() {
  try {
    SentryAPI* sentry = SentryAPI::instance();
    // The event goes out first; line_'s destructor writes an attached record afterwards, even on
    // this early return.
    if (!sentry)
      return;
    const std::string text = takeText();
    if (!text.empty())
      sentry->captureMessage(level_, text);
  } catch (...) {  // a statement never throws out of its destructor
  }
}

}  // namespace logging
