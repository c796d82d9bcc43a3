/*
 * Signs legacy accounts in, refreshes, validates and removes them, and keeps the account store in
 * step with the server's answers. signIn and refresh copy what they need out of the store, talk to
 * the server with no store access open, and then compare again inside a write access, because the
 * store may have changed during the blocking request. Their answers meet in
 * updateAccountFromResponse, which turns a User into a stored account. init has to run first:
 * without servicesApi, migration questions that the token itself cannot answer stay unanswered.
 */
#include "launcher/core/controller/account/UnifiedVarnokAccounts.h"

#include <vector>

#include "common/src/logging/LogStatements.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/controller/account/EndpointAPI.h"
#include "launcher/core/controller/account/JwtPayload.h"
#include "launcher/core/controller/account/SecretRemovals.h"
#include "launcher/core/model/LauncherSettings.h"

namespace controller {
namespace {

using endpoint::RequestResult;
using model::accounts::AccountType;
using model::accounts::QuillmereProfile;

constexpr const char* kMigratedMessage =
    "Invalid email address or password.  If you already migrated your account, please go back "
    "and sign in with Microsoft.";

// Returns copies of the ids, so callers can loop over them while the store is written to. An
// account may be gone when its turn comes, and the loops have to cope with that.
std::vector<std::string> legacyAccountIds() {
  return model::accounts::theStore().read([](const model::accounts::AccountData& data) {
    std::vector<std::string> ids;
    for (const auto& [localId, account] : data.accounts)
      if (account.type == AccountType::Varnok)
        ids.push_back(localId);
    return ids;
  });
}

}  // namespace

UnifiedVarnokAccounts::UnifiedVarnokAccounts(std::weak_ptr<varnok::net::NetQueue> queue,
                                             std::shared_ptr<io::ISecureTokenStorage> storage)
    : netQueue(std::move(queue)), tokenStorage(std::move(storage)) {}

void UnifiedVarnokAccounts::init() {
  QUILL_LOG(Debug) << "<> Initializing UnifiedVarnokAccounts!";
  servicesApi = io::quillmereservices::QuillmereServicesApi::create(netQueue);
  model::LauncherSettings::WriteAccess settings;
  // Only the exact text "STAGING" switches servers; an absent or different value leaves
  // `production` as it was.
  const std::optional<std::string>& environment = settings.peek().varnokApiEnvironment;
  if (environment && *environment == "STAGING")
    production = false;
}

std::string UnifiedVarnokAccounts::clientTokenOf(const AccountData& data) {
  return data.varnokClientToken.value_or(std::string());
}

// Nothing means unknown, not "no". updateAccountFromResponse relies on the difference to keep a
// flag that is already stored.
std::optional<bool> UnifiedVarnokAccounts::isEligibleForMigration(const std::string& token) {
  return servicesApi ? servicesApi->isEligibleForMigration(token) : std::nullopt;
}

MethodResult<UnifiedVarnokAccounts::Account> UnifiedVarnokAccounts::signIn(
    AccountsPlace accounts,
    const std::string& username,
    const std::string& password,
    bool keepMeLoggedIn) {
  // A copy from before the request. It may be outdated when the answer arrives, which is why the
  // write access below looks at the stored token again.
  const std::optional<std::string> clientToken =
      accounts.read([](const AccountData& data) { return data.varnokClientToken; });
  endpoint::User answer;
  const RequestResult result = endpoint::requestAuthenticate(netQueue, production, answer,
                                                             username, password, clientToken);
  std::optional<bool> eligible;
  std::optional<bool> forced;
  if (result == RequestResult::Success) {
    // Both tokens are registered before any further step can log them.
    SentryAPI::addToLoggingBlacklist(answer.clientToken);
    SentryAPI::addToLoggingBlacklist(answer.accessToken);
    // Asked before the write access, so the store is not held during the questions. An answer with
    // another client token than the one sent skips them, as it is normally refused below.
    if (!clientToken || *clientToken == answer.clientToken) {
      eligible = isEligibleForMigration(answer.accessToken);
      forced = isInForcedMigration(answer.accessToken);
    }
  }
  return accounts.write([&](AccountData& data) -> MethodResult<Account> {
    std::optional<MethodError> failure;
    // The cases also maintain hasConnection: Success, Gone and Busy set it because the server
    // answered, Offline, Unavailable and a client token mismatch clear it, and InvalidResponse and
    // Unauthorized leave it alone.
    switch (result) {
      case RequestResult::Success: {
        // The stored client token as it is now: another sign-in may have stored one meanwhile.
        if (data.varnokClientToken && *data.varnokClientToken != answer.clientToken) {
          data.hasConnection = false;
          QUILL_LOG(Error) << "Client token received from services does not match stored token";
          return MethodError(MethodErrorCodes::INVALID_CREDENTIALS, "Client token mismatch");
        }
        // The first successful sign-in fixes the client token. Later requests send it, and later
        // sign-ins have to match it.
        if (!data.varnokClientToken) {
          data.varnokClientToken = answer.clientToken;
          QUILL_LOG(Info) << "Stored client token received from services during sign-in";
        }
        data.hasConnection = true;
        // The account signed in is the active one, a known one too.
        Account* account =
            updateAccountFromResponse(data, answer, keepMeLoggedIn, eligible, forced);
        // Needed for a known account, which updateAccountFromResponse updates without making it
        // active.
        data.activeAccountLocalId = account->localId;
        return *account;
      }
      case RequestResult::InvalidResponse:
        failure = MethodError(MethodErrorCodes::INVALID_RESPONSE,
                              "Server returned invalid result from signIn with Varnok account");
        break;
      case RequestResult::Unauthorized:
        failure = MethodError(MethodErrorCodes::INVALID_CREDENTIALS,
                              "Failed to signIn with Varnok account");
        break;
      case RequestResult::Offline:
        data.hasConnection = false;
        failure = MethodError(MethodErrorCodes::CONNECTION_OFFLINE,
                              "Server request timed out during signIn with Varnok account");
        break;
      case RequestResult::Gone:
        data.hasConnection = true;
        failure = MethodError(MethodErrorCodes::ACCOUNT_MIGRATED, kMigratedMessage);
        break;
      case RequestResult::Busy:
        data.hasConnection = true;
        failure = MethodError(MethodErrorCodes::REQUEST_FAILED,
                              "The account server is busy. Try again in a few minutes.");
        break;
      case RequestResult::Unavailable:
        data.hasConnection = false;
        failure = MethodError(MethodErrorCodes::REQUEST_FAILED,
                              "The account server is unavailable right now. Try again later.");
        break;
      default:
        failure = MethodError(MethodErrorCodes::UNDEFINED, "");
        break;
    }
    // Success has returned by now and the other cases, default included, have set `failure`, so it
    // can be dereferenced.
    QUILL_LOG(Info) << "Account sign in failure: " << failure->errorMessage;
    return *failure;
  });
}

// Clearing the token matters for the queue as well: removeQueuedSecrets drops the key of an
// account that still holds a token without removing its secret. `data` is needed because a failed
// removal is queued there.
void UnifiedVarnokAccounts::forgetToken(AccountData& data, Account& account) {
  account.accessToken.reset();
  model::accounts::removeSecretOrQueue(tokenStorage.get(), data, account.localId);
}

// The active id is cleared along with the account so that it does not name one that is gone.
// Pointers to the account are invalid afterwards; an id that is not stored makes the erase do
// nothing.
void UnifiedVarnokAccounts::dropAccount(AccountData& data, const std::string& localId) {
  model::accounts::removeSecretOrQueue(tokenStorage.get(), data, localId);
  if (data.activeAccountLocalId == localId)
    data.activeAccountLocalId.reset();
  data.accounts.erase(localId);
}

// With validateOnly the server is just asked whether the token still holds; otherwise the token is
// exchanged for a new one. Offline, busy, unreadable and unauthorized outcomes return the account
// and no error, so callers learn of them from its accessToken and from hasConnection. An account
// without a token comes back at once, with no request.
MethodResult<UnifiedVarnokAccounts::Account> UnifiedVarnokAccounts::refresh(
    AccountsPlace accounts,
    const std::string& localId,
    bool validateOnly) {
  QUILL_LOG(Debug) << "Beginning refresh of account " << localId;
  const std::optional<Account> known = model::accounts::accountOf(accounts, localId);
  if (!known)
    return MethodError(MethodErrorCodes::NO_SUCH_ACCOUNT, "Invalid account ID supplied to refresh.");
  // Refers to the local copy, so it still holds the token that was sent when it is compared with
  // the store after the request.
  const std::optional<std::string>& sent = known->accessToken;
  if (!sent)
    return *known;
  const std::string clientToken = accounts.read(&UnifiedVarnokAccounts::clientTokenOf);

  endpoint::User answer;
  const RequestResult result =
      validateOnly
          ? endpoint::requestValidate(netQueue, production, clientToken, *sent)
          : endpoint::requestRefresh(netQueue, production, answer, clientToken, *sent);
  // A successful validation leaves `answer` blank. Treating it as a renewal would overwrite the
  // account with empty fields.
  const bool renewed = result == RequestResult::Success && !validateOnly;
  std::optional<bool> eligible;
  std::optional<bool> forced;
  if (renewed) {
    SentryAPI::addToLoggingBlacklist(answer.accessToken);
    eligible = isEligibleForMigration(answer.accessToken);
    forced = isInForcedMigration(answer.accessToken);
  }
  return accounts.write([&](AccountData& data) -> MethodResult<Account> {
    // Looked up anew, since the account may have been removed while the request ran.
    Account* account = data.findByLocalId(localId);
    if (!account)
      return MethodError(MethodErrorCodes::NO_SUCH_ACCOUNT,
                         "Invalid account ID supplied to refresh.");
    // Signed in again or renewed by another meanwhile: the answer was for a token it no
    // longer has.
    if (account->accessToken != sent)
      return *account;
    switch (result) {
      case RequestResult::Success:
        data.hasConnection = true;
        if (!renewed)
          return *account;
        // The expiry belonged to the old token, and the answer brings none to replace it.
        account->accessTokenExpiresAt.reset();
        return *updateAccountFromResponse(data, answer, account->persistent, eligible, forced);
      // The token is kept, so a later refresh can try it again.
      case RequestResult::InvalidResponse:
        QUILL_LOG(Info) << "Varnok account refresh: deserialization failed";
        data.hasConnection = false;
        return *account;
      // The server refused the token, so it goes from the account and the storage. The account
      // itself stays, and further refreshes return early until the user signs in again.
      case RequestResult::Unauthorized:
        forgetToken(data, *account);
        data.hasConnection = false;
        return *account;
      // None of these says anything about the token, so it is kept. Busy clears hasConnection
      // here, whereas in signIn it sets it.
      case RequestResult::Offline:
      case RequestResult::Busy:
      case RequestResult::Unavailable:
        QUILL_LOG(Info) << "Varnok account refresh: offline";
        data.hasConnection = false;
        return *account;
      case RequestResult::Gone:
        forgetToken(data, *account);
        data.hasConnection = true;
        // Destroys the object behind `account`, so it has to be the last step that touches it. The
        // second attempt at the same key is harmless: the queue holds a key once.
        dropAccount(data, localId);
        return MethodError(MethodErrorCodes::ACCOUNT_MIGRATED, kMigratedMessage);
    }
    // Reached when the result is a value that no case names.
    return MethodError(MethodErrorCodes::UNDEFINED, "Unknown Error");
  });
}

// An unknown id counts as already removed, so the function returns true on both paths.
bool UnifiedVarnokAccounts::removeAccount(AccountsPlace accounts, const std::string& localId) {
  const std::optional<Account> known = model::accounts::accountOf(accounts, localId);
  if (!known)
    return true;
  // The token is read before the local removal, which discards it. The result is ignored: an
  // account can be removed while offline, and the token is then merely forgotten on this side.
  if (known->accessToken)
    endpoint::requestInvalidate(netQueue, production,
                                accounts.read(&UnifiedVarnokAccounts::clientTokenOf),
                                *known->accessToken);
  accounts.write([&](AccountData& data) { dropAccount(data, localId); });
  return true;
}

// Accounts are matched by the server's user id. A known one is updated in place and keeps its
// local id; otherwise a new one is stored and made active. The returned pointer leads into `data`,
// so it may be used only inside the caller's write access.
UnifiedVarnokAccounts::Account* UnifiedVarnokAccounts::updateAccountFromResponse(
    AccountData& data,
    const endpoint::User& answer,
    bool persistent,
    std::optional<bool> eligibleForMigration,
    std::optional<bool> inForcedMigration) {
  // The selected profile wins, then the first available one, and with neither the account has
  // none. An empty selected id with profiles A and B available gives A, and hasMultipleProfiles is
  // true.
  std::optional<QuillmereProfile> profile;
  if (!answer.selectedProfile.id.empty())
    profile = QuillmereProfile(answer.selectedProfile.id, answer.selectedProfile.name);
  else if (!answer.availableProfiles.empty())
    profile = QuillmereProfile(answer.availableProfiles.front().id,
                               answer.availableProfiles.front().name);
  const bool hasMultipleProfiles = answer.availableProfiles.size() > 1;
  // A user name such as "alex", without '@', marks a legacy account by itself. With an e-mail
  // address as the name, one of the selected profile's flags has to say so; they are false when
  // the answer has no such profile.
  const bool legacy = answer.user.username.find('@') == std::string::npos ||
                      answer.selectedProfile.legacy || answer.selectedProfile.legacyProfile;
  std::vector<model::accounts::UserProperty> properties;
  for (const endpoint::UserProperty& property : answer.user.properties)
    properties.emplace_back(property.name, property.value);

  if (Account* found = data.findByRemoteId(answer.user.id)) {
    found->username = answer.user.username;
    found->remoteId = answer.user.id;
    found->quillmereProfile = profile;
    found->avatar.reset();
    found->accessToken = answer.accessToken;
    // An unknown answer keeps the stored flag, so a failed question does not undo an earlier
    // result. A new account starts with false instead.
    if (eligibleForMigration)
      found->eligibleForMigration = *eligibleForMigration;
    if (inForcedMigration)
      found->inForcedMigration = *inForcedMigration;
    found->legacy = legacy;
    found->hasMultipleProfiles = hasMultipleProfiles;
    found->userProperties = std::move(properties);
    found->addSecretsToLoggingBlacklist();
    return found;
  }
  Account created(answer.user.id, answer.user.username, profile, std::nullopt, answer.accessToken,
                  eligibleForMigration.value_or(false), inForcedMigration.value_or(false),
                  persistent);
  created.legacy = legacy;
  created.hasMultipleProfiles = hasMultipleProfiles;
  created.userProperties = std::move(properties);
  created.addSecretsToLoggingBlacklist();
  // Returns the address of the stored account, not of the local `created`, which ends with this
  // function.
  return &data.setActiveAccount(created);
}

// Has three outcomes: a "lim" claim of "msaforced" gives true, another string gives false, and a
// missing claim, a claim of another type or an unreadable token gives nothing.
std::optional<bool> UnifiedVarnokAccounts::readForcedMigrationClaim(const std::string& token) {
  std::string failure;
  const std::optional<Json::Value> payload = jwt::decodePayload(token, failure);
  if (!payload) {
    QUILL_LOG(Debug) << "Forced migration token check failed: " << failure;
    return std::nullopt;
  }
  if (!payload->isMember("lim"))
    return std::nullopt;
  const Json::Value& claim = (*payload)["lim"];
  if (!claim.isString()) {
    QUILL_LOG(Debug) << "Forced migration token check failed: claim is not a string";
    return std::nullopt;
  }
  return claim.asString() == "msaforced";
}

std::optional<bool> UnifiedVarnokAccounts::isInForcedMigration(const std::string& token) {
  // Tests whether there is a claim, not its value: a claim that says false is final too and saves
  // the call to the services.
  if (const std::optional<bool> claim = readForcedMigrationClaim(token))
    return claim;
  return servicesApi ? servicesApi->isInForcedMigration(token) : std::nullopt;
}

// Validates the stored tokens one after another without renewing them. Results are not returned;
// they end up in the store through refresh.
void UnifiedVarnokAccounts::refreshAll() {
  QUILL_LOG(Debug) << "Beginning full Varnok account refresh";
  const auto connected = [](const AccountData& data) { return data.reportedHasConnection; };
  if (!model::accounts::theStore().read(connected)) {
    QUILL_LOG(Debug) << "Network offline, Varnok account refresh skipped";
    return;
  }
  for (const std::string& localId : legacyAccountIds()) {
    // refresh writes this flag, so it is read again before each account. If the second of three
    // accounts finds the server offline, the third is not asked.
    const auto holds = [](const AccountData& data) { return data.hasConnection; };
    if (!model::accounts::theStore().read(holds)) {
      QUILL_LOG(Debug) << "Varnok account refresh failed, connection lost";
      return;
    }
    refresh(model::accounts::theStore(), localId, true);
  }
  QUILL_LOG(Debug) << "Varnok account refresh complete";
}

// Returns true once an account with a token has been asked about, even if its flag stayed the
// same.
bool UnifiedVarnokAccounts::refreshForcedMigrationStates() {
  QUILL_LOG(Debug) << "Beginning full forced migration state refresh";
  bool recomputed = false;
  for (const std::string& localId : legacyAccountIds()) {
    // The token is copied out so that the question below runs without a store access. Accounts
    // that are gone or hold no token are skipped.
    const std::optional<std::string> token =
        model::accounts::theStore().read([&localId](const AccountData& data) {
          const Account* account = data.findByLocalId(localId);
          return account ? account->accessToken : std::nullopt;
        });
    if (!token)
      continue;
    // No answer counts as not forced here, unlike in updateAccountFromResponse, which keeps the
    // stored flag.
    const bool forced = isInForcedMigration(*token).value_or(false);
    model::accounts::theStore().write([&](AccountData& data) {
      // Only for the token that was asked about.
      Account* account = data.findByLocalId(localId);
      if (account && account->accessToken == token)
        account->inForcedMigration = forced;
    });
    recomputed = true;
  }
  QUILL_LOG(Debug) << "Forced migration update complete";
  return recomputed;
}

}  // namespace controller
