#pragma once

// The statement forms the whole program logs with. Each makes a temporary statement that is
// written when the full expression ends; insert the message with <<:
//
//   QUILL_LOG(Info) << "Initialized network";                    // record only
//   QUILL_LOG_BREADCRUMB(Error, network) << "Timed out: " << p;  // record and breadcrumb
//   QUILL_LOG_REPORT(Error) << "Failed to create work dir";      // record and crash event
//   QUILL_BREADCRUMB(Info, auth) << "Signed in";                 // breadcrumb only
//   QUILL_REPORT(Error) << "Failed json parsing";                // crash event only
//
// Levels: Debug (inert: nothing is read, formatted or written), Info, Warning, Error, Fatal.
// Categories: see Category.h. Records and breadcrumbs show paths by alias (PathAliases).
// Secrets must go through SentryAPI::addToLoggingBlacklist before they can appear in text; from
// then on they are masked ("...") in every record, breadcrumb and crash event, in their encoded
// forms too.

#include "common/src/logging/BreadcrumbLine.h"
#include "common/src/logging/Category.h"
#include "common/src/logging/Level.h"
#include "common/src/logging/LogLine.h"
#include "common/src/logging/PathAliases.h"
#include "common/src/logging/ReportLine.h"

#define QUILL_LOG(level) ::logging::LogLine(::logging::Level::level, __FILE__, __LINE__)

#define QUILL_BREADCRUMB(level, category)                                \
  ::logging::BreadcrumbLine(::logging::Level::level, __FILE__, __LINE__, \
                            ::logging::Category::category, "default")

#define QUILL_LOG_BREADCRUMB(level, category) \
  QUILL_BREADCRUMB(level, category).attach(QUILL_LOG(level))

#define QUILL_REPORT(level) ::logging::ReportLine(::logging::Level::level, __FILE__, __LINE__)

#define QUILL_LOG_REPORT(level) QUILL_REPORT(level).attach(QUILL_LOG(level))
