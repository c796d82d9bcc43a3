#pragma once

#include <map>
#include <mutex>
#include <stdexcept>

#include "launcher/core/io/tokenstorage/ISecureTokenStorage.h"
#include "tests/fakes/SecretLedger.h"

// A token storage in memory whose writes can be made to fail; every value it is given goes to
// the secret ledger. Thread-safe.
class MemoryTokenStorage : public io::ISecureTokenStorage {
 public:
  MemoryTokenStorage() : ISecureTokenStorage("QML") {}

  bool add(const std::string& key, const std::string& value) override { return put(key, value); }
  bool update(const std::string& key, const std::string& value) override {
    return put(key, value);
  }
  bool remove(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (locked_)
      return false;
    values_.erase(key);
    return true;
  }
  Lookup lookup(const std::string& key) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (locked_)
        return {Lookup::Outcome::locked, {}};
    }
    return ISecureTokenStorage::lookup(key);
  }
  // Locked, as the real storage's reads: nothing is found.
  bool has(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return !locked_ && values_.count(key) != 0;
  }
  std::optional<std::string> get(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (throwOnReads_)
      throw std::runtime_error("the storage broke");
    if (locked_)
      return std::nullopt;
    const auto found = values_.find(key);
    return found != values_.end() ? std::optional<std::string>(found->second) : std::nullopt;
  }
  void removeUnused(const std::vector<std::string>&) override {}

  std::map<std::string, std::string> values() {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }
  // A keyring's file-sealing key (32 bytes); none: the files need no key of the storage's.
  void setFileSealingKey(std::optional<std::string> key) {
    std::lock_guard<std::mutex> held(mutex_);
    sealingKey_ = std::move(key);
  }
  Lookup fileSealingKey() override {
    std::lock_guard<std::mutex> held(mutex_);
    if (!sealingKey_)
      return {};
    if (locked_)
      return {Lookup::Outcome::locked, {}};
    return {Lookup::Outcome::found, *sealingKey_};
  }
  // Locked, as a keyring behind the screen lock: reads report it, writes and removals fail.
  void lock(bool value) {
    std::lock_guard<std::mutex> held(mutex_);
    locked_ = value;
  }
  // Reads throw, as a broken backend might.
  void throwOnReads(bool value) {
    std::lock_guard<std::mutex> lock(mutex_);
    throwOnReads_ = value;
  }
  void failWrites(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    failWrites_ = fail;
  }

 private:
  bool put(const std::string& key, const std::string& value) {
    fakes::SecretLedger::instance().record(value);
    std::lock_guard<std::mutex> lock(mutex_);
    if (failWrites_ || locked_)
      return false;
    values_[key] = value;
    return true;
  }

  std::mutex mutex_;
  std::map<std::string, std::string> values_;
  bool failWrites_ = false;
  bool throwOnReads_ = false;
  bool locked_ = false;
  std::optional<std::string> sealingKey_;
};
