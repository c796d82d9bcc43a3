/*
 * Builds the JSON tree of an event record, with breadcrumbJson() making the object for each
 * breadcrumb. The values are copied, so the tree stays usable when the record changes.
 */
#include "common/src/utils/SentryMessage.h"

#include <json/value.h>

namespace sentry::details {

namespace {

Json::Value breadcrumbJson(const SentryBreadCrumb& crumb) {
  Json::Value out(Json::objectValue);
  out["level"] = crumb.level;
  // The cast picks one integer constructor of Json::Value, whatever type std::int64_t is on the
  // platform.
  out["timestamp"] = Json::Int64(crumb.timestamp);
  out["message"] = crumb.message;
  out["category"] = crumb.category;
  out["type"] = crumb.type;
  return out;
}

}  // namespace

Json::Value SentryMessage::toJson() const {
  Json::Value out(Json::objectValue);
  out["release"] = release;
  out["platform"] = platform;
  out["event_id"] = event_id;
  out["culprit"] = culprit;
  out["level"] = level;
  out["timestamp"] = Json::Int64(timestamp);
  // Without a message the key is left out, not written as null.
  if (message)
    out["message"] = *message;
  // An array of pairs keeps order and duplicates: a tag {"a", "b"} becomes [["a", "b"]].
  Json::Value& tagsJson = out["tags"] = Json::Value(Json::arrayValue);
  for (const auto& tag : tags) {
    Json::Value& pair = tagsJson.append(Json::Value(Json::arrayValue));
    for (const auto& part : tag)
      pair.append(part);
  }
  // The service expects objects here even when empty.
  Json::Value& crumbsJson = out["breadcrumbs"] = Json::Value(Json::objectValue);
  for (const auto& [key, list] : breadcrumbs) {
    Json::Value& array = crumbsJson[key] = Json::Value(Json::arrayValue);
    for (const auto& crumb : list)
      array.append(breadcrumbJson(crumb));
  }
  Json::Value& extraJson = out["extra"] = Json::Value(Json::objectValue);
  for (const auto& [key, text] : extra)
    extraJson[key] = text;
  return out;
}

}  // namespace sentry::details
