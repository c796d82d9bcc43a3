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

  // kInvalidParameter for an empty target or an oversized blob.
  virtual std::uint32_t write(const Credential& credential) = 0;
  // The credentials whose target matches `filter`: a filter ending in "*" matches every target
  // that begins with the text before it, any other filter the one equal target. In no
  // particular order; kNotFound when nothing matches.
  virtual std::uint32_t enumerate(std::string_view filter, std::vector<Credential>& found) = 0;
  // The credentials of one group: the target `base` itself and every target `base` + "|" + three
  // digits (the chunks of one value). In no particular order; kNotFound when none exists.
  virtual std::uint32_t enumerateGroup(std::string_view base, std::vector<Credential>& found) = 0;
  // kNotFound when no credential has the target.
  virtual std::uint32_t remove(std::string_view target) = 0;
  // The backend's name for log lines.
  virtual std::string_view name() const = 0;
};

// The store of this session, chosen once: the Secret Service when the session bus offers one
// whose default collection is unlocked, otherwise the encrypted file under
// $XDG_DATA_HOME/quillmere-launcher/. The two keep separate contents.
std::shared_ptr<CredentialStore> createCredentialStore();

// Whether `target` matches an enumeration filter.
bool matchesFilter(std::string_view filter, std::string_view target);
// Whether `target` belongs to the group `base` (itself, or `base` + "|" + three digits).
bool inGroup(std::string_view base, std::string_view target);
// kInvalidParameter for an empty target or an oversized blob, otherwise kSuccess.
std::uint32_t checkCredential(const Credential& credential);

}  // namespace platform::credstore
