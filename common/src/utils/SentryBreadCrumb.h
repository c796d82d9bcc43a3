#pragma once

#include <cstdint>
#include <string>

namespace sentry::details {

// One crash-report breadcrumb: a note of something that happened before the next event.
struct SentryBreadCrumb {
  std::string level = "info";
  std::int64_t timestamp = 0;  // whole seconds since 1970, UTC
  std::string message;
  std::string category;
  std::string type = "default";
};

}  // namespace sentry::details
