#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/core/io/tokenstorage/ISecureTokenStorage.h"
#include "launcher/platform/credstore/CredentialStore.h"

namespace io {

// Keeps each value as one or more generic credentials of the user's credential store: the value
// is cut into chunks of at most 2,560 bytes; chunk 0 lives under the target prefix + "|" + key,
// chunk i under that target + "|" + i in three digits. Every chunk of one write carries the
// comment groupId + "|" + index in eight digits + "|" + count, with a fresh time-ordered UUID
// as groupId. A key's operations touch only its own target and its numbered chunk targets. A
// value reads back only when all of its chunks are there; a write goes to the store as one
// group (CredentialStore::writeGroup), so a crash during it leaves the earlier value readable
// and two writers end with one of their values; a write that fails leaves nothing under the key.
//
// Thread-safe: writes and removals are serialised by the storage's mutex; reads run beside them.
// Keys, targets and comments must be UTF-8; anything else fails or is passed over.
class CredManSecureTokenStorage : public ISecureTokenStorage {
 public:
  struct ChunkInfo {
    std::string groupId;
    std::uint64_t index = 0;
    std::uint64_t count = 0;
  };

  // Probes the store with a write and a read; isAvailable tells the outcome.
  CredManSecureTokenStorage(std::string targetPrefix,
                            std::shared_ptr<platform::credstore::CredentialStore> store);

  bool add(const std::string& key, const std::string& value) override;
  bool update(const std::string& key, const std::string& value) override;
  bool remove(const std::string& key) override;
  bool has(const std::string& key) override;
  std::optional<std::string> get(const std::string& key) override;
  Lookup lookup(const std::string& key) override;
  // Kept as the comment-less credential "<prefix>|~file-sealing-key", which no clean-up of
  // unused keys deletes.
  Lookup fileSealingKey() override;
  void removeUnused(const std::vector<std::string>& keysInUse) override;

  std::string getTargetPrefix() const;
  std::string makeTarget(const std::string& key) const;
  static ChunkInfo parseChunkComment(const std::string& comment);

 private:
  // Writes the chunks, then drops the chunks of an earlier value that the new one does not use.
  bool store(const std::string& key, const std::string& value);
  // The key's credentials; `error` is the store's answer (kNotFound for none).
  std::vector<platform::credstore::Credential> readChunks(const std::string& target,
                                                          std::uint32_t* error = nullptr);
  // True when none of the target's credentials is left.
  bool removeAll(const std::string& target);
  // Why the store did not answer: locked or unreachable.
  Lookup::Outcome failureOutcome();
  bool probe();

  std::shared_ptr<platform::credstore::CredentialStore> store_;
  std::mutex mutex_;
};

}  // namespace io
