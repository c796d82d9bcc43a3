/*
 * Turns a loaded JSON document into the in-memory map, and the map back into a document for the
 * saver. The constructor fills the map before other threads can reach the store, so it takes no
 * lock. Later changes alter the map under the mutex and hand over a full snapshot before releasing
 * it, which keeps snapshots in the order of the changes.
 */
#include "launcher/core/utils/KeyValueStore.h"

#include "common/src/logging/LogStatements.h"

namespace util {

KeyValueStore::KeyValueStore(varnok::filesystem::base_filesystem& filesystem,
                             std::shared_ptr<EventThread> eventThread,
                             const varnok::filesystem::path& file,
                             std::chrono::nanoseconds delay,
                             std::optional<std::string> header)
    : saver_(file, filesystem, std::move(eventThread), delay, std::move(header), false) {
  const std::optional<Json::Value> document = saver_.load();
  if (!document)
    return;
  if (std::optional<std::map<std::string, std::string>> values = readDocument(*document)) {
    values_ = std::move(*values);
    loaded_ = true;
  } else {
    // The document loaded but its layout was rejected here, so the saver has to be told that the
    // file is worth keeping.
    saver_.keepLoadedFileAside();
  }
}

KeyValueStore::~KeyValueStore() {
  QUILL_LOG(Debug) << "KV destroying";
}

std::optional<std::map<std::string, std::string>> KeyValueStore::readDocument(
    const Json::Value& document) {
  const Json::Value* version =
      document.isObject() ? document.find("formatVersion", "formatVersion" + 13) : nullptr;
  if (version == nullptr || !version->isInt() || version->asInt() != 1) {
    QUILL_LOG_BREADCRUMB(Error, parsing)
        << "Failed to parse state file: version missing or unknown";
    QUILL_REPORT(Error) << "Failed to parse state file: version missing or unknown";
    return std::nullopt;
  }
  const Json::Value* data = document.find("data", "data" + 4);
  if (data == nullptr || !data->isObject()) {
    QUILL_LOG_BREADCRUMB(Error, parsing) << "Failed to parse state file: data missing or invalid";
    return std::nullopt;
  }
  // Collected apart from values_, so one item that is no string, as in {"a": "1", "b": 2}, rejects
  // the whole document and leaves no half-filled map.
  std::map<std::string, std::string> values;
  for (auto item = data->begin(); item != data->end(); ++item) {
    if (!item->isString()) {
      QUILL_LOG_BREADCRUMB(Error, parsing) << "Failed to parse state file: data item invalid";
      QUILL_REPORT(Error) << "Failed to parse state file: data item invalid";
      return std::nullopt;
    }
    values[item.name()] = item->asString();
  }
  return values;
}

std::optional<std::string> KeyValueStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto found = values_.find(key);
  if (found == values_.end())
    return std::nullopt;
  return found->second;
}

void KeyValueStore::set(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  // One lookup serves both cases: a new key is stored at once, an existing one is left alone for
  // the comparison. After set("a", "1"), a repeat returns before the save, while set("a", "2")
  // assigns and saves.
  const auto [entry, inserted] = values_.try_emplace(key, value);
  if (!inserted) {
    if (entry->second == value)
      return;
    entry->second = value;
  }
  saveLocked(lock);
}

void KeyValueStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (values_.erase(key) == 0)
    return;
  saveLocked(lock);
}

// The unnamed parameter makes each caller show a held lock, since values_ is read here without
// taking one.
void KeyValueStore::saveLocked(const std::lock_guard<std::mutex>&) {
  Json::Value document(Json::objectValue);
  document["formatVersion"] = 1;
  Json::Value& data = document["data"] = Json::Value(Json::objectValue);
  for (const auto& [key, value] : values_)
    data[key] = value;
  saver_.save(std::move(document));
}

}  // namespace util
