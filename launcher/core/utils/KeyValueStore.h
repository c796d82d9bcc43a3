#pragma once

#include <json/value.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "launcher/core/utils/ASyncFileSaver.h"

class EventThread;

namespace util {

// A persistent map from string keys to string values, kept in a JSON state file
// {"data": {key: value, ...}, "formatVersion": 1} by an ASyncFileSaver. Reads are served from
// memory; every change schedules a save of the whole map. A file that fails to load leaves the
// store empty and usable, and is renamed aside before the first save replaces it.
//
// Owned by one feature (the controller's UI-state store, the identity layer's gamer-picture
// cache). Every operation is callable from any thread; the lock order is the store's mutex,
// then the saver's.
class KeyValueStore {
 public:
  // Loads the file; it is not rewritten here.
  KeyValueStore(varnok::filesystem::base_filesystem& filesystem,
                std::shared_ptr<EventThread> eventThread,
                const varnok::filesystem::path& file,
                std::chrono::nanoseconds delay,
                std::optional<std::string> header);
  KeyValueStore(const KeyValueStore&) = delete;
  KeyValueStore& operator=(const KeyValueStore&) = delete;
  // The saver writes a pending change at once.
  ~KeyValueStore();

  std::optional<std::string> get(const std::string& key) const;
  // Storing the value a key already holds changes nothing and saves nothing.
  void set(const std::string& key, const std::string& value);
  // Removing a missing key changes nothing and saves nothing.
  void remove(const std::string& key);

  // True when the file was read and accepted at construction.
  bool loaded() const { return loaded_; }

 private:
  // The map read from a loaded document, or nothing (logged).
  static std::optional<std::map<std::string, std::string>> readDocument(
      const Json::Value& document);
  void saveLocked(const std::lock_guard<std::mutex>& held);

  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;  // Guarded by mutex_.
  bool loaded_ = false;
  ASyncFileSaver saver_;
};

}  // namespace util
