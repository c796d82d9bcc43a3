#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::credstore {

// Error codes of the store, with the numbers of the system's credential calls.
enum Error : std::uint32_t {
  kSuccess = 0,
  kInvalidData = 13,           // the store's data is damaged
  kWriteFault = 29,            // the store could not be written
  kInvalidParameter = 87,      // an empty target, or a blob over kMaxBlobSize
  kNotFound = 1168,            // nothing matched
  kNoSuchLogonSession = 1312,  // the store is not reachable
};

// The most bytes one credential's blob may hold.
inline constexpr std::size_t kMaxBlobSize = 2560;
// The most chunks of one value (three digits of chunk number).
inline constexpr std::size_t kMaxChunks = 1000;

// One generic credential: the target names it (unique in the store), the comment describes it.
struct Credential {
  std::string target;
  std::optional<std::string> comment;
  std::string blob;
  bool operator==(const Credential&) const = default;
};

// A store of generic credentials of the current user, in the shape of the system's credential
// calls: write (replacing a credential of the same target), enumerate by filter, delete by
// target. Nothing is cached: every call goes to the backend, so several processes share it.
// Never raises a prompt.
//
// Implementations are thread-safe; the token storage owns one, shared.
class CredentialStore {
 public:
  // Whether the backend can be used now: `locked` is a keyring that is there but locked (every
  // call then answers kNoSuchLogonSession without raising a prompt).
  enum class Availability { available, locked, unreachable };

  virtual ~CredentialStore() = default;

  // Asked anew on every call; the file backend is always available.
  virtual Availability availability() { return Availability::available; }
  // Whether the store keeps its secrets away from the user's files (a keyring): then the key
  // that seals a file of secrets beside it belongs in the store too, or copying the files and
  // the file-protection key would read them.
  virtual bool keepsSecretsOutsideFiles() const { return false; }

  // kInvalidParameter for an empty target or an oversized blob.
  virtual std::uint32_t write(const Credential& credential) = 0;
  // Replaces the group `base` (the target itself and its "|NNN" chunks) by `chunks`, whose
  // first element is `base` itself, so that a crash or a second writer never leaves the group
  // without a whole value: until the first chunk lands, readers find the earlier chunks, which
  // the backend keeps beside the new ones where one target can hold several credentials (they
  // differ in comment), and the earlier ones go last. A reader that meets two first chunks
  // takes a whole set (see CredManSecureTokenStorage). kInvalidParameter when the first chunk
  // is not `base` or a chunk is not of the group.
  virtual std::uint32_t writeGroup(std::string_view base,
                                   const std::vector<Credential>& chunks) = 0;
  // The credentials whose target matches `filter`: a filter ending in "*" matches every target
  // that begins with the text before it, any other filter the one equal target. In no
  // particular order; kNotFound when nothing matches.
  virtual std::uint32_t enumerate(std::string_view filter, std::vector<Credential>& found) = 0;
  // The credentials of one group: the target `base` itself and every target `base` + "|" + three
  // digits (the chunks of one value). In no particular order; kNotFound when none exists.
  virtual std::uint32_t enumerateGroup(std::string_view base, std::vector<Credential>& found) = 0;
  // kNotFound when no credential has the target.
  virtual std::uint32_t remove(std::string_view target) = 0;
  // Whether the store takes a change now, tried with `probe`, a credential of the caller's that
  // nothing else uses and that is gone afterwards: by default it is written, read back whole
  // and removed again.
  virtual bool takesChanges(const Credential& probe);
  // The backend's name for log lines.
  virtual std::string_view name() const = 0;
};

// The store of this session, chosen once: the Secret Service when the session bus offers one
// whose default collection is unlocked, otherwise the encrypted file under
// $XDG_DATA_HOME/quillmere-launcher/. The two keep separate contents.
std::shared_ptr<CredentialStore> createCredentialStore();

// What a chunk's comment says: "<group id>|<index, eight digits>|<count>". A count of 0: not a
// chunk comment.
struct ChunkComment {
  std::string groupId;
  std::uint64_t index = 0;
  std::uint64_t count = 0;
};
ChunkComment parseChunkComment(std::string_view comment);
// A new group id: a version 7 UUID (the time in milliseconds, then random bits), so that ids
// sort by the time of their write.
std::string orderedGroupId();
// The target of chunk `index` of the group `base`: `base` itself for 0, else "|" and three digits.
std::string chunkTarget(std::string_view base, std::size_t index);

// Of the credentials of the group `base`, the chunks of the value that counts, in order: the
// whole sets (chunk i of count at chunkTarget(base, i), one group id, none missing or empty:
// a keyring killed mid-write can leave a chunk's item without its secret) compete;
// time-ordered group ids (version 7 UUIDs, orderedGroupId) outrank others and the greatest id
// wins, so every process picks the same, the latest write. Nothing when no set is whole.
std::optional<std::vector<Credential>> currentChunks(std::string_view base,
                                                     const std::vector<Credential>& group);

// Whether `target` matches an enumeration filter.
bool matchesFilter(std::string_view filter, std::string_view target);
// Whether `target` belongs to the group `base` (itself, or `base` + "|" + three digits).
bool inGroup(std::string_view base, std::string_view target);
// kInvalidParameter for an empty target or an oversized blob, otherwise kSuccess.
std::uint32_t checkCredential(const Credential& credential);
// kInvalidParameter unless the chunks are a group as writeGroup takes it, otherwise kSuccess.
std::uint32_t checkGroup(std::string_view base, const std::vector<Credential>& chunks);

}  // namespace platform::credstore
