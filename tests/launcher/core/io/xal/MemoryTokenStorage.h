#pragma once

#include <map>
#include <mutex>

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
  void remove(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.erase(key);
  }
  bool has(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.count(key) != 0;
  }
  std::optional<std::string> get(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = values_.find(key);
    return found != values_.end() ? std::optional<std::string>(found->second) : std::nullopt;
  }
  void removeUnused(const std::vector<std::string>&) override {}

  std::map<std::string, std::string> values() {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }
  void failWrites(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    failWrites_ = fail;
  }

 private:
  bool put(const std::string& key, const std::string& value) {
    fakes::SecretLedger::instance().record(value);
    std::lock_guard<std::mutex> lock(mutex_);
    if (failWrites_)
      return false;
    values_[key] = value;
    return true;
  }

  std::mutex mutex_;
  std::map<std::string, std::string> values_;
  bool failWrites_ = false;
};
