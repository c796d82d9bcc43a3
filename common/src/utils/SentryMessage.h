#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/src/utils/SentryBreadCrumb.h"

namespace Json {
class Value;
}

namespace sentry::details {

// The crash reporter's one event record: what stays for the whole run (release, tags,
// breadcrumbs, extra) and the parts each capture overwrites (id, time, culprit, level, message).
// Owned by SentryAPI under its event lock.
struct SentryMessage {
  std::string release;
  std::string platform;  // never set
  std::string event_id;
  std::string culprit;
  std::string level;
  std::int64_t timestamp = 0;  // whole seconds since 1970, UTC
  std::optional<std::string> message;
  std::vector<std::vector<std::string>> tags;  // [key, value] pairs in the order added
  // Only the key "values" is used; empty before the first breadcrumb.
  std::map<std::string, std::deque<SentryBreadCrumb>> breadcrumbs;
  std::map<std::string, std::string> extra;  // context texts by name

  // The event as the service's JSON object.
  Json::Value toJson() const;
};

}  // namespace sentry::details
