#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace fakes {

// The tokens a fake service issued, each with its owner and end, so that the service can check
// that a token it is handed is its own and still valid. Every token goes to the secret ledger.
// Thread-safe; several fakes may share one (the game services and the franchise services take
// the same Xbox tokens).
class MintedTokens {
 public:
  using Clock = std::chrono::steady_clock;

  // A new random token "<kind>-<32 hex digits>" of `owner`, valid for `lifetime`.
  std::string mint(const std::string& kind, const std::string& owner, std::chrono::seconds lifetime);
  // Takes a token that another fake issued as valid for `lifetime` (recorded in the ledger too).
  void accept(const std::string& token, const std::string& owner, std::chrono::seconds lifetime);
  // The owner of a known token that has not ended; nothing otherwise.
  std::optional<std::string> ownerOf(const std::string& token) const;
  // Ends a token now.
  void revoke(const std::string& token);

 private:
  struct Entry {
    std::string owner;
    Clock::time_point end;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> tokens_;  // Guarded by mutex_.
};

}  // namespace fakes
