#pragma once

#include <json/value.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "common/src/reflection/JsonConversion.h"
#include "launcher/core/utils/KeyValueStore.h"

class EventThread;

namespace model::detail {
// The text a value is persisted as: the JSON library's default stream writer.
std::string storeText(const Json::Value& json);
// Logs the errors of reading a persisted value (each as an Error breadcrumb, then the
// "Failed to parse json" report); true when there were none.
bool acceptStoreRead(const reflection::JsonErrors& errors);
}  // namespace model::detail

// A keyed cache of reflected values in three layers: a memory map whose entries live 24 hours,
// the fetcher the caller hands to each lookup, and a persisted copy of every value that came
// back, in a key/value state file, which answers when the fetcher cannot (offline). The memory
// map is not persisted; a failed fetch never deletes the persisted copy.
//
// Owned by one feature (the identity's gamer pictures, keyed by XUID). Any thread may call; the
// memory mutex is recursive and held across the fetcher, so lookups of one store queue behind a
// slow fetch. Saves are debounced by the key/value store (0.2 s) and written on the event thread.
template <class T>
class ModelDataStore {
 public:
  using Fetcher = std::function<std::optional<T>(std::string key)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::seconds ttl{86400};

  ModelDataStore(varnok::filesystem::base_filesystem* filesystem,
                 varnok::filesystem::path file,
                 std::shared_ptr<EventThread> eventThread)
      : keyValueStore_(*filesystem, std::move(eventThread), file,
                       std::chrono::nanoseconds(200000000), std::nullopt) {
    reflection::registerType<T>();
  }
  ModelDataStore(const ModelDataStore&) = delete;
  ModelDataStore& operator=(const ModelDataStore&) = delete;

  // A fresh memory entry, else what the fetcher gives (an empty fetcher throws
  // std::bad_function_call), else the persisted copy; a value from memory or the fetcher is
  // persisted.
  std::optional<T> get(std::string key, const Fetcher& fetcher) {
    std::optional<T> value;
    {
      std::lock_guard<std::recursive_mutex> lock(memoryMutex_);
      const auto found = memoryCache_.find(key);
      if (found != memoryCache_.end()) {
        if (found->second.insertedAt + ttl >= now())
          value = found->second.value;
        else
          memoryCache_.erase(found);
      }
      if (!value) {
        value = fetcher(key);
        if (value)
          memoryCache_.insert_or_assign(key, Entry{now(), *value});
      }
    }
    if (!value)
      return load(key);
    save(key, *value);
    return value;
  }

  // Forgets the key in memory and in the file.
  void remove(std::string key) {
    {
      std::lock_guard<std::recursive_mutex> lock(memoryMutex_);
      memoryCache_.erase(key);
    }
    keyValueStore_.remove(key);
  }

  // The steady clock that memory entries age by; an empty function restores the real one.
  void setClockForTesting(Clock clock) {
    std::lock_guard<std::recursive_mutex> lock(memoryMutex_);
    clock_ = std::move(clock);
  }

 private:
  struct Entry {
    std::chrono::steady_clock::time_point insertedAt;
    T value;
  };

  std::chrono::steady_clock::time_point now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
  }

  void save(const std::string& key, const T& value) {
    keyValueStore_.set(key, model::detail::storeText(reflection::toJson(reflection::typeInfo<T>(), &value)));
  }

  std::optional<T> load(const std::string& key) {
    const std::optional<std::string> text = keyValueStore_.get(key);
    if (!text)
      return std::nullopt;
    reflection::JsonErrors errors([] { return std::string("Deserializing store model data"); });
    Json::Value json = reflection::parseJson(text->data(), text->size(), errors);
    T value{};
    reflection::fromJson(reflection::typeInfo<T>(), &value, json, errors);
    if (!model::detail::acceptStoreRead(errors))
      return std::nullopt;
    return value;
  }

  std::map<std::string, Entry> memoryCache_;  // guarded by memoryMutex_
  std::recursive_mutex memoryMutex_;
  Clock clock_;  // guarded by memoryMutex_
  // Last, so that it goes first and writes a pending save while the rest still stands.
  util::KeyValueStore keyValueStore_;
};
