/*
 * Keeps tokens in a map with an owner and an end on the steady clock, so wall-clock changes do not
 * affect them. Minting goes through the same step as accepting a foreign token.
 */
#include "tests/fakes/MintedTokens.h"

#include "common/src/text/RandomHex.h"
#include "tests/fakes/SecretLedger.h"

namespace fakes {

std::string MintedTokens::mint(const std::string& kind,
                               const std::string& owner,
                               std::chrono::seconds lifetime) {
  std::string token = kind + "-" + varnok::text::generateRandomHex(16);
  // mint holds no lock here, because accept takes mutex_ itself.
  accept(token, owner, lifetime);
  return token;
}

void MintedTokens::accept(const std::string& token,
                          const std::string& owner,
                          std::chrono::seconds lifetime) {
  SecretLedger::instance().record(token);
  std::lock_guard<std::mutex> held(mutex_);
  tokens_[token] = {owner, Clock::now() + lifetime};
}

std::optional<std::string> MintedTokens::ownerOf(const std::string& token) const {
  std::lock_guard<std::mutex> held(mutex_);
  const auto it = tokens_.find(token);
  // The end is exclusive: a lifetime of 0 is never valid, and a token revoked now fails at once.
  if (it == tokens_.end() || it->second.end <= Clock::now())
    return std::nullopt;
  return it->second.owner;
}

void MintedTokens::revoke(const std::string& token) {
  std::lock_guard<std::mutex> held(mutex_);
  const auto it = tokens_.find(token);
  if (it != tokens_.end())
    it->second.end = Clock::now();
}

}  // namespace fakes
