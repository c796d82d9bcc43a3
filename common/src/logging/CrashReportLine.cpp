/*
 * Routes each insertion to one buffer, the attached LogLine or the statement's own text, until a
 * derived statement's destructor collects the result through takeText.
 */
#include "common/src/logging/CrashReportLine.h"

#include "common/src/logging/PathAliases.h"
#include "common/src/utils/SentryAPI.h"

namespace logging {

CrashReportLine& CrashReportLine::operator<<(const varnok::filesystem::path& p) {
  // An inert or failed statement does no work for its operands.
  if (p.empty() || (attached_ ? line_.fail() : ownText_.failed()))
    return *this;
  // Inserted as a plain string, so the path inserter of PathAliases, which does not scrub, is
  // bypassed.
  const std::string shown = SentryAPI::sanitize(PathAliases::instance().apply(p));
  if (attached_)
    line_ << shown;
  else
    *ownText_ << shown;
  return *this;
}

CrashReportLine& CrashReportLine::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
  if (attached_)
    line_ << manipulator;
  else if (ownText_)
    *ownText_ << manipulator;
  return *this;
}

CrashReportLine& CrashReportLine::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
  if (attached_)
    line_ << manipulator;
  else if (ownText_)
    *ownText_ << manipulator;
  return *this;
}

bool CrashReportLine::startOwnText(Level level, std::string_view sourceFile, int line) {
  if (level == Level::Debug)
    return false;
  ownText_ = StatementStream::take();
  *ownText_ << '[' << recordLevelName(level) << ": " << sourceFileName(sourceFile) << '(' << line
            << ")] ";
  return true;
}

void CrashReportLine::attachLine(LogLine&& line) {
  line_ = std::move(line);
  attached_ = true;
  // Drops the prefix written by startOwnText, as the attached record carries its own, with a time.
  ownText_ = StatementStream();
}

std::string CrashReportLine::takeText() {
  // Copied rather than moved out: line_ still needs its text to write the record on destruction,
  // after the derived destructor has run.
  if (attached_)
    return line_.fail() ? std::string() : std::string(line_.view());
  if (ownText_.failed())
    return {};
  return std::string(ownText_.text());
}

}  // namespace logging
