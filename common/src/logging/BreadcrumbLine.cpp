#include "common/src/logging/BreadcrumbLine.h"

#include <chrono>

#include "common/src/utils/SentryAPI.h"

namespace logging {

BreadcrumbLine::BreadcrumbLine(Level level,
                               std::string_view sourceFile,
                               int line,
                               Category category,
                               std::string type) {
  if (startOwnText(level, sourceFile, line))
    init(level, category, std::move(type));
}

void BreadcrumbLine::init(Level level, Category category, std::string type) {
  crumb_.level = std::string(sentryLevelName(level));
  crumb_.timestamp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  crumb_.category = std::string(categoryName(category));
  crumb_.type = std::move(type);
}

BreadcrumbLine::~BreadcrumbLine() {
  try {
    SentryAPI* sentry = SentryAPI::instance();
    if (!sentry)
      return;
    const std::string text = takeText();
    if (text.empty())
      return;
    std::string message = sentry->scrub(text);  // before the event lock: the two never nest
    auto held = sentry->lockEvent();
    crumb_.message = std::move(message);
    sentry->addBreadcrumb(held, std::move(crumb_));
  } catch (...) {  // a statement never throws out of its destructor
  }
}

}  // namespace logging
