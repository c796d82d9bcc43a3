#include "common/src/logging/CrashReportLine.h"

#include "common/src/logging/PathAliases.h"
#include "common/src/utils/SentryAPI.h"

namespace logging {

CrashReportLine& CrashReportLine::operator<<(const varnok::filesystem::path& p) {
  std::ostream& out = activeStream();
  // An inert statement does no work for its operands.
  if (!out.fail() && !p.empty())
    out << SentryAPI::sanitize(PathAliases::instance().apply(p));
  return *this;
}

CrashReportLine& CrashReportLine::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
  activeStream() << manipulator;
  return *this;
}

CrashReportLine& CrashReportLine::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
  activeStream() << manipulator;
  return *this;
}

bool CrashReportLine::startOwnText(Level level, std::string_view sourceFile, int line) {
  if (level == Level::Debug) {
    ownText_.setstate(std::ios_base::badbit);
    return false;
  }
  ownText_ << '[';
  appendLevelName(ownText_, level) << ": " << sourceFileName(sourceFile) << '(' << line << ")] ";
  return true;
}

void CrashReportLine::attachLine(LogLine&& line) {
  line_ = std::move(line);
  attached_ = true;
  ownText_.str(std::string());
  ownText_.clear();
}

std::string CrashReportLine::takeText() {
  if (attached_) {
    if (line_.fail())
      return {};  // the statement's stream failed: it delivers nothing
    ownText_ << line_.view();
  }
  if (ownText_.fail())
    return {};
  return std::move(ownText_).str();
}

}  // namespace logging
