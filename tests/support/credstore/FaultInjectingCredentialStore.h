#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

#include "launcher/platform/credstore/CredentialStore.h"
#include "tests/fakes/SecretLedger.h"

namespace testsupport {

// Forwards to a real credential store and injects the faults a test asks for: the n-th write
// from now fails with 1312, enumerations fail, results come back shuffled. Counts writes and
// removals. Every blob it is given goes to the secret ledger. Thread-safe.
class FaultInjectingCredentialStore : public platform::credstore::CredentialStore {
 public:
  explicit FaultInjectingCredentialStore(std::shared_ptr<platform::credstore::CredentialStore> inner)
      : inner_(std::move(inner)) {}

  // The n-th write from now (1 for the next) fails without reaching the store.
  void failWrite(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    failWriteIn_ = n;
  }
  void failEnumerations(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    failEnumerations_ = fail;
  }
  void shuffle(bool value) {
    std::lock_guard<std::mutex> lock(mutex_);
    shuffle_ = value;
  }
  int writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }
  int removals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return removals_;
  }
  // Writes straight to the store, as another program would (no counting, no faults).
  std::uint32_t plant(const platform::credstore::Credential& credential) {
    return inner_->write(credential);
  }
  platform::credstore::CredentialStore& inner() { return *inner_; }

  std::uint32_t write(const platform::credstore::Credential& credential) override {
    fakes::SecretLedger::instance().record(credential.blob);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++writes_;
      if (failWriteIn_ > 0 && --failWriteIn_ == 0)
        return platform::credstore::kNoSuchLogonSession;
    }
    return inner_->write(credential);
  }
  // Each chunk counts as a write; a failing one fails the whole group before it reaches the
  // store.
  std::uint32_t writeGroup(std::string_view base,
                           const std::vector<platform::credstore::Credential>& chunks) override {
    bool fail = false;
    for (const auto& chunk : chunks) {
      fakes::SecretLedger::instance().record(chunk.blob);
      std::lock_guard<std::mutex> lock(mutex_);
      ++writes_;
      fail |= failWriteIn_ > 0 && --failWriteIn_ == 0;
    }
    return fail ? platform::credstore::kNoSuchLogonSession : inner_->writeGroup(base, chunks);
  }
  std::uint32_t enumerate(std::string_view filter,
                          std::vector<platform::credstore::Credential>& found) override {
    if (failing(found))
      return platform::credstore::kNoSuchLogonSession;
    return shuffled(inner_->enumerate(filter, found), found);
  }
  std::uint32_t enumerateGroup(std::string_view base,
                               std::vector<platform::credstore::Credential>& found) override {
    if (failing(found))
      return platform::credstore::kNoSuchLogonSession;
    return shuffled(inner_->enumerateGroup(base, found), found);
  }
  std::uint32_t remove(std::string_view target) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++removals_;
    }
    return inner_->remove(target);
  }
  std::string_view name() const override { return inner_->name(); }
  Availability availability() override { return inner_->availability(); }
  bool keepsSecretsOutsideFiles() const override { return inner_->keepsSecretsOutsideFiles(); }

 private:
  bool failing(std::vector<platform::credstore::Credential>& found) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failEnumerations_)
      found.clear();
    return failEnumerations_;
  }
  std::uint32_t shuffled(std::uint32_t result, std::vector<platform::credstore::Credential>& found) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shuffle_) {
      // Reversed first, so that even two entries always change places.
      std::reverse(found.begin(), found.end());
      std::shuffle(found.begin(), found.end(), random_);
    }
    return result;
  }

  std::shared_ptr<platform::credstore::CredentialStore> inner_;
  mutable std::mutex mutex_;
  int failWriteIn_ = 0;
  bool failEnumerations_ = false;
  bool shuffle_ = false;
  int writes_ = 0;
  int removals_ = 0;
  std::mt19937 random_{12345};
};

}  // namespace testsupport
