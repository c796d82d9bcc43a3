/*
 * Turns one log statement into a Sentry breadcrumb. The constructor settles whether the statement
 * is active and stamps it; the destructor takes the finished text, scrubs it and hands the crumb
 * over under the event lock.
 */
#include "common/src/logging/BreadcrumbLine.h"

#include <chrono>

#include "common/src/utils/SentryAPI.h"

namespace logging {

BreadcrumbLine::BreadcrumbLine(Level level,
                               std::string_view sourceFile,
                               int line,
                               Category category,
                               std::string type)
    : active_(startOwnText(level, sourceFile, line)),
      level_(level),
      category_(category),
      type_(std::move(type)) {
  // Whole seconds at the start of the statement, not when the crumb is handed over; an inactive
  // one reads no clock.
  if (active_) {
    timestamp_ = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  }
}

BreadcrumbLine::~BreadcrumbLine() {
  try {
    // Without a Sentry instance the text is dropped.
    SentryAPI* sentry = active_ ? SentryAPI::instance() : nullptr;
    if (!sentry)
      return;
    const std::string text = takeText();
    if (text.empty())
      return;
    sentry::details::SentryBreadCrumb crumb;
    crumb.level = std::string(sentryLevelName(level_));
    crumb.timestamp = timestamp_;
    crumb.category = std::string(categoryName(category_));
    crumb.type = std::move(type_);
    crumb.message = sentry->scrub(text);  // before the event lock: the two never nest
    // `held` lives to the end of the block, so the lock covers the call below.
    auto held = sentry->lockEvent();
    sentry->addBreadcrumb(held, std::move(crumb));
  } catch (...) {  // a statement never throws out of its destructor
  }
}

}  // namespace logging
