/*
 * Builds accounts, judges whether their tokens are still usable and finds them in the account map.
 * Expiry is measured against systemNow, which prefers a replaceable clock guarded by a mutex. The
 * const lookups hold the logic and the non-const ones forward to them. No account data is locked
 * here, so the pointers and references handed out lead into the map and must not outlive the
 * caller's access to it.
 */
#include "launcher/core/controller/account/AccountData.h"

#include <mutex>
#include <utility>

#include "common/src/logging/LogStatements.h"
#include "common/src/text/Iso8601.h"
#include "common/src/utils/SentryAPI.h"
#include "common/src/uuid/Uuid.h"

namespace model::accounts {
namespace {

constexpr std::chrono::seconds kExpiryMargin{300};

std::mutex& clockMutex() {
  static std::mutex mutex;
  return mutex;
}

// Callers hold clockMutex while they use the returned reference.
Account::SystemClock& clockOverride() {
  static Account::SystemClock clock;
  return clock;
}

// The override runs with the mutex held, so a test clock must not call setSystemClockForTesting or
// hasValidAccessToken itself; that would lock the mutex twice.
std::chrono::system_clock::time_point systemNow() {
  std::lock_guard<std::mutex> lock(clockMutex());
  return clockOverride() ? clockOverride()() : std::chrono::system_clock::now();
}

}  // namespace

Account::Account(std::string remoteIdValue,
                 std::string usernameValue,
                 std::optional<QuillmereProfile> profile,
                 std::optional<std::string> avatarValue,
                 std::optional<std::string> token,
                 bool eligible,
                 bool inForced,
                 bool persistentValue)
    : localId(generateUuidString(false)),
      remoteId(std::move(remoteIdValue)),
      username(std::move(usernameValue)),
      type(AccountType::Varnok),
      quillmereProfile(std::move(profile)),
      avatar(std::move(avatarValue)),
      accessToken(std::move(token)),
      eligibleForMigration(eligible),
      inForcedMigration(inForced),
      persistent(persistentValue) {}

// The other members keep their defaults, which make this an Xbox account that is persistent and
// has no token yet.
Account::Account(std::string remoteIdValue)
    : localId(generateUuidString(false)), remoteId(std::move(remoteIdValue)) {}

void Account::setSystemClockForTesting(SystemClock clock) {
  std::lock_guard<std::mutex> lock(clockMutex());
  clockOverride() = std::move(clock);
}

bool Account::hasValidAccessToken() const {
  if (!accessToken)
    return false;
  // Without an expiry the token is taken as valid and the clock is not asked; accounts built by
  // the long constructor start out this way.
  if (!accessTokenExpiresAt)
    return true;
  const auto expiry = varnok::text::parseIso8601(*accessTokenExpiresAt);
  if (!expiry) {
    QUILL_LOG(Error) << "Account '" << localId << "' has a malformed accessToken expiration date";
    return false;
  }
  // With the clock at 12:00:00, an expiry of 12:05:00 is already refused and 12:05:01 is accepted,
  // so a caller has more than five minutes to use the token.
  return *expiry > systemNow() + kExpiryMargin;
}

void Account::addSecretsToLoggingBlacklist() const {
  SentryAPI::addToLoggingBlacklist(username);
  SentryAPI::addToLoggingBlacklist(remoteId);
  if (accessToken)
    SentryAPI::addToLoggingBlacklist(*accessToken);
  if (quillmereProfile) {
    SentryAPI::addToLoggingBlacklist(quillmereProfile->id);
    SentryAPI::addToLoggingBlacklist(quillmereProfile->name);
  }
}

Account& AccountData::setActiveAccount(const Account& account) {
  // An existing entry is overwritten whole, token included, so the caller must pass a complete
  // account. The reference returned below is to the map's copy, not to the argument.
  const auto [entry, inserted] = accounts.insert_or_assign(account.localId, account);
  if (inserted)
    activeAccountLocalId = account.localId;
  return entry->second;
}

const Account* AccountData::findByRemoteId(const std::string& remoteId) const {
  // The map is keyed by localId, so a search by remoteId has to walk it.
  for (const auto& [localId, account] : accounts) {
    if (account.remoteId == remoteId)
      return &account;
  }
  return nullptr;
}

Account* AccountData::findByRemoteId(const std::string& remoteId) {
  // as_const selects the const overload; without it this function would call itself forever. The
  // cast merely takes back the const added here.
  return const_cast<Account*>(std::as_const(*this).findByRemoteId(remoteId));
}

const Account* AccountData::getActiveAccount() const {
  if (!activeAccountLocalId)
    return nullptr;
  const Account* active = findByLocalId(*activeAccountLocalId);
  if (!active)
    QUILL_LOG(Error) << "Data inconsistency - Active account is not present in the account map.";
  return active;
}

Account* AccountData::getActiveAccount() {
  return const_cast<Account*>(std::as_const(*this).getActiveAccount());
}

const Account* AccountData::findByLocalId(const std::string& localId) const {
  const auto found = accounts.find(localId);
  return found == accounts.end() ? nullptr : &found->second;
}

Account* AccountData::findByLocalId(const std::string& localId) {
  return const_cast<Account*>(std::as_const(*this).findByLocalId(localId));
}

}  // namespace model::accounts
