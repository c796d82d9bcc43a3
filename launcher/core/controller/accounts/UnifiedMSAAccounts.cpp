/*
 * Drives one shared sign-in identity for Microsoft accounts and copies what it yields into the
 * account store. The silent sign-in, the window sign-in and the switch each move the identity to a
 * user, ask it for that user's XUID and end in storeSignedInUser. Token, name, picture and profile
 * are fetched into a copy of the account between store accesses, then written back in one access.
 * The store can change in between, so the writing code looks the account up again. User changes
 * arrive only after init has registered the callback, and reportServicesLatency comes last because
 * it closes the telemetry and releases the user.
 */
#include "launcher/core/controller/accounts/UnifiedMSAAccounts.h"

#include <chrono>
#include <utility>
#include <vector>

#include "common/src/logging/LogStatements.h"
#include "common/src/text/Base64.h"
#include "common/src/text/Iso8601.h"
#include "launcher/core/controller/account/SecretRemovals.h"

namespace controller {
namespace {

using io::quillmereservices::ServiceError;
using model::accounts::AccountType;
using model::accounts::QuillmereProfile;

// Whether a secret is set, never its value.
const char* describePresence(const std::optional<std::string>& value) {
  // Null and empty are told apart: an account without a token logs "[null]", one holding an empty
  // string logs "[empty]".
  if (!value)
    return "[null]";
  return value->empty() ? "[empty]" : "[not empty]";
}

int number(ServiceError error) {
  return static_cast<int>(error);
}

int number(io::XalStatus status) {
  return static_cast<int>(status);
}

// A steady time has no calendar meaning, so the time left is measured on the steady clock and
// added to the wall clock's now. A token with 3600 seconds left at 12:00:00 expires at 13:00:00;
// one that ran out 10 seconds ago gives a time 10 seconds in the past. This form can be stored as
// text.
std::chrono::system_clock::time_point toSystemClock(std::chrono::steady_clock::time_point at) {
  return std::chrono::system_clock::now() +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(
             at - std::chrono::steady_clock::now());
}

// The way back, for a stored expiry that is handed to the identity again. Steady readings mean
// nothing after a restart, so the stored wall time is turned into a distance from now. Later
// changes of the wall clock don't move the result.
std::chrono::steady_clock::time_point toSteadyClock(std::chrono::system_clock::time_point at) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             at - std::chrono::system_clock::now());
}

}  // namespace

UnifiedMSAAccounts::UnifiedMSAAccounts(
    std::shared_ptr<UserIdentity> userIdentity,
    std::shared_ptr<io::quillmereservices::QuillmereServicesApi> services,
    std::shared_ptr<io::quillmereservices::Telemetry> sender,
    std::shared_ptr<io::ISecureTokenStorage> storage)
    : identity(std::move(userIdentity)),
      servicesApi(std::move(services)),
      telemetry(std::move(sender)),
      tokenStorage(std::move(storage)) {}

// Must run after the object is owned by a shared_ptr: weak_from_this gives an empty pointer during
// construction, and the callback would then find no object to call.
void UnifiedMSAAccounts::init() {
  if (!identity) {
    QUILL_LOG_REPORT(Error) << "Expected dependency is null";
    return;
  }
  identity->initialize();
  // The identity is held by this object and stores the callback, so capturing a shared_ptr would
  // make a cycle that keeps both alive. Locking the weak pointer keeps this object alive for the
  // length of one event.
  identity->userChangeCallback = [weak = weak_from_this()](const io::XalUserStateChange& change,
                                                           const std::string& xuid) {
    QUILL_LOG(Info) << "Platform user event: " << static_cast<int>(change);
    if (const auto self = weak.lock())
      self->onUserChange(change, xuid);
    else
      QUILL_LOG(Warning) << "Lost user callback context";
  };
}

// Each handler is optional: a known change whose handler is not set falls through to the last
// branch, just like a change that is not handled here.
void UnifiedMSAAccounts::onUserChange(io::XalUserStateChange change, const std::string& xuid) {
  using Change = io::XalUserStateChange;
  if (change == Change::SigningOut && onSignedOut) {
    QUILL_LOG(Info) << "User signed out";
    onSignedOut(xuid);
  } else if (change == Change::GamertagChanged && onGamertagChanged) {
    QUILL_LOG(Info) << "User changed gamertag";
    onGamertagChanged(xuid);
  } else if (change == Change::GamerPictureChanged && onGamerPictureChanged) {
    QUILL_LOG(Info) << "User changed gamer picture";
    onGamerPictureChanged(xuid);
  } else {
    QUILL_LOG(Info) << "Signal Ignored";
  }
}

// Fills a copy of an account from whoever the identity holds now, so the caller first makes sure
// that this is the account's user. It waits for requests and therefore must stay outside a store
// access. The result becomes hasConnection: true only if a token came and the profile lookup,
// where one was made, did not fail.
bool UnifiedMSAAccounts::updateAccountFromIdentity(Account& account) {
  bool connected = false;
  // Without a token the account keeps its old one and the work goes on: a stored token that is
  // still valid can fetch the profile below, but the result stays false.
  if (const auto token = identity->retrieveToken(false, false)) {
    account.accessToken = token->accessToken;
    account.accessTokenExpiresAt = varnok::text::formatIso8601(toSystemClock(token->expiresAt));
    connected = true;
    QUILL_LOG(Info) << "Added/Updated account : " << describePresence(account.accessToken) << " "
                    << describePresence(account.accessTokenExpiresAt);
  } else {
    QUILL_LOG(Info) << "Added/Updated account : No Token";
  }
  // A user the library no longer holds signed in reads as empty: what the account knows stays.
  if (std::string gamertag = identity->getGamerTag(0); !gamertag.empty())
    account.username = std::move(gamertag);
  if (std::optional<std::string> avatar = getAvatar())
    account.avatar = std::move(avatar);
  // The profile request needs a usable token. Without one the profile already known is left as it
  // is.
  if (!account.hasValidAccessToken())
    return connected;
  QUILL_LOG(Info) << "Has valid token, going to fetch profile";
  auto profile = fetchProfile(*account.accessToken);
  // A failed lookup overrides a token that did arrive and reports no connection. The new token,
  // name and picture stay in the account, and so does its earlier profile.
  if (!profile.ok()) {
    QUILL_REPORT(Error) << "Failed to get profile for MSA account: "
                        << profile.error->errorMessage;
    QUILL_LOG(Error) << "Failed to get profile for MSA account " << account.remoteId
                     << ". Error: " << profile.error->errorMessage;
    return false;
  }
  // A successful answer may hold no profile, and that too replaces the earlier one. Only an error
  // keeps the old profile.
  account.quillmereProfile = std::move(*profile.value);
  if (account.quillmereProfile) {
    QUILL_LOG(Info) << "Profile fetch successful";
    QUILL_LOG(Debug) << "Profile " << account.quillmereProfile->name << " fetched for account "
                     << account.username;
  } else {
    QUILL_LOG(Debug) << "No profile available for account " << account.username;
  }
  return connected;
}

// Takes over just the fields that updateAccountFromIdentity fills, so that whatever else changed
// in the stored account during the requests survives. A field newly filled there must be added
// here as well, or it is lost for accounts already in the store.
void UnifiedMSAAccounts::takeIdentityFields(Account& stored, Account update) {
  stored.accessToken = std::move(update.accessToken);
  stored.accessTokenExpiresAt = std::move(update.accessTokenExpiresAt);
  stored.username = std::move(update.username);
  stored.avatar = std::move(update.avatar);
  stored.quillmereProfile = std::move(update.quillmereProfile);
  stored.addSecretsToLoggingBlacklist();
}

// The common end of the sign-in paths. A user seen for the first time starts from a fresh account
// made from the XUID; a known one starts from its stored state, so that data the identity can't
// supply now is not lost.
UnifiedMSAAccounts::Account UnifiedMSAAccounts::storeSignedInUser(AccountsPlace accounts,
                                                                  const std::string& xuid) {
  // The lambda returns a copy, because a pointer into the store must not be used once the access
  // has ended.
  Account update = accounts.read([&xuid](const AccountData& data) {
    const Account* known = data.findByRemoteId(xuid);
    return known ? *known : Account(xuid);
  });
  const bool connected = updateAccountFromIdentity(update);
  return accounts.write([&](AccountData& data) {
    data.hasConnection = connected;
    // Found again by the user: it may have been signed in or out meanwhile.
    Account* account = data.findByRemoteId(xuid);
    if (account) {
      takeIdentityFields(*account, std::move(update));
    } else {
      // Reached for a new user, and also for one whose account was removed during the requests:
      // the whole copy is stored, and the reference then points at the stored account.
      account = &data.setActiveAccount(update);
      account->addSecretsToLoggingBlacklist();
    }
    // Set for both branches, so a known account becomes the active one as well. A sign-in or
    // switch that gets this far therefore always moves the active account to its user.
    data.activeAccountLocalId = account->localId;
    reportUserActive(data);
    return *account;
  });
}

// Takes the data already open instead of opening the store, since it is called from inside a write
// access.
void UnifiedMSAAccounts::reportUserActive(const AccountData& data) {
  telemetry->updateAccountStats(data);
  postTelemetryEvent("user_active", io::quillmereservices::PrivacyTagEnterprise::EUPI,
                     Json::Value());
}

// Has three outcomes: a profile, a success without a profile, and an error. The caller clears the
// stored profile on the second and keeps it on the third, so moving a service error from one group
// to another changes what the account shows.
MethodResult<std::optional<QuillmereProfile>> UnifiedMSAAccounts::fetchProfile(
    const std::string& accessToken) {
  auto answer = servicesApi->getProfile(accessToken).get();
  if (answer.value)
    return std::optional<QuillmereProfile>(QuillmereProfile(answer.value->id, answer.value->name));
  switch (answer.error) {
    case ServiceError::NotFound:
      QUILL_LOG(Warning) << "Quillmere profile not found.";
      return std::optional<QuillmereProfile>();
    case ServiceError::Unauthorized:
      QUILL_LOG(Warning) << "Unauthorized to access Quillmere profile.";
      return std::optional<QuillmereProfile>();
    case ServiceError::NoError:
      QUILL_LOG_REPORT(Error) << "Failed to fetch Quillmere profile, but service error is not set";
      return std::optional<QuillmereProfile>();
    default:
      QUILL_LOG_REPORT(Error) << "Failed to fetch Quillmere profile. Service error: "
                              << number(answer.error);
      return MethodError(MethodErrorCodes::FAILED_TO_FETCH_PROFILE, "Profile fetch failed");
  }
}

// The picture is embedded as a data URL, so no separate image file is needed: the three bytes
// "Man" would end as "base64,TWFu". The view carries its size, so zero bytes within the image
// don't cut it short. No picture gives none, which lets callers keep the old avatar.
std::optional<std::string> UnifiedMSAAccounts::getAvatar() {
  const std::vector<char> picture = identity->getGamerPicAsync(0).get();
  if (picture.empty())
    return std::nullopt;
  return "data:image/png;base64," +
         varnok::text::base64Encode(std::string_view(picture.data(), picture.size()));
}

// The store stays untouched unless both the sign-in and the XUID lookup succeed. The error code
// tells the caller whether the account needs a new sign-in or may work again later.
MethodResult<UnifiedMSAAccounts::Account> UnifiedMSAAccounts::autoSignIn(AccountsPlace accounts) {
  io::XalStatus status = io::XalStatus::Success;
  if (!identity->startSignIn(true, &status).get()) {
    QUILL_LOG(Warning) << "Auto Sign in failed [" << number(status) << "]";
    // The identity service refused the refresh key (or none is stored): only a new sign-in
    // helps. Anything else (no network, a time-out, a server error, a locked keyring) may pass.
    if (status == io::XalStatus::UiRequired)
      return MethodError(MethodErrorCodes::LOGIN_REQUIRED, "MSA sign in failed.");
    return MethodError::fromXalStatus("MSA sign in failed.", status);
  }
  const auto xuid = identity->getUserId(status);
  if (!xuid) {
    QUILL_LOG(Warning) << "Failed to get active accounts id";
    return MethodError::fromXalStatus("Failed to get active accounts id.", status);
  }
  QUILL_LOG(Info) << "Successfully Auto Signed in";
  return storeSignedInUser(accounts, *xuid);
}

// An identity that can't name its user counts as not signed in as this one.
bool UnifiedMSAAccounts::isSignedInAs(const std::string& remoteId) {
  io::XalStatus status = io::XalStatus::Success;
  const auto xuid = identity->getUserId(status);
  return xuid && *xuid == remoteId;
}

// Names no user, unlike switchAccount, so who signed in is known only from the XUID afterwards. If
// that user is already stored, storeSignedInUser updates the account instead of adding a second
// one.
MethodResult<UnifiedMSAAccounts::Account> UnifiedMSAAccounts::signIn() {
  io::XalStatus status = io::XalStatus::Success;
  // Blocks for as long as the window is open, which is why no store access surrounds it.
  if (!identity->switchToAccountAsync(std::nullopt, &status, true, std::nullopt).get()) {
    // A window the user closed brings the previous user back: nothing changes.
    if (status == io::XalStatus::Cancelled) {
      QUILL_LOG(Warning) << "Sign in cancelled [" << number(status) << "]";
      return MethodError::fromXalStatus("MSA sign in failed.", status);
    }
    // Any other failure leaves whoever the library still holds; only without a user is the
    // slot cleared, and an active legacy account stays active in any case.
    bool signedOut = false;
    if (!identity->isSignedIn()) {
      // The outcome of this sign-out goes only into the log; the caller gets the sign-in's error
      // either way.
      signedOut = identity->signOutAsync(true, true).get();
      model::accounts::theStore().write([](AccountData& data) {
        const Account* active = data.getActiveAccount();
        if (!active || active->type != AccountType::Varnok)
          data.activeAccountLocalId.reset();
      });
    }
    QUILL_LOG(Warning) << "Sign in failed [" << number(status) << "] - [signed-out:"
                       << (signedOut ? "true]" : "false]");
    return MethodError::fromXalStatus("MSA sign in failed.", status);
  }
  const auto xuid = identity->getUserId(status);
  if (!xuid) {
    QUILL_LOG(Warning) << "Sign-in Id null";
    return MethodError::fromXalStatus("XUID could not be found.", status);
  }
  return storeSignedInUser(model::accounts::theStore(), *xuid);
}

// An unknown local ID is turned down before the identity is touched, so the current user stays
// signed in.
MethodResult<UnifiedMSAAccounts::Account> UnifiedMSAAccounts::switchAccount(
    AccountsPlace accounts, const std::string& localId) {
  const std::optional<Account> target = model::accounts::accountOf(accounts, localId);
  if (!target) {
    QUILL_LOG(Error) << "Provided account local ID was not found";
    return MethodError(MethodErrorCodes::NO_SUCH_ACCOUNT,
                       "Invalid account ID supplied to switchAccount.");
  }
  // The stored token goes along only if it is still valid and its expiry can be parsed; an expiry
  // one hour ahead becomes a steady time one hour from now. Otherwise the switch is made without a
  // token.
  std::optional<io::quillmereservices::AuthenticationToken> token;
  if (target->hasValidAccessToken() && target->accessTokenExpiresAt) {
    if (const auto expiry = varnok::text::parseIso8601(*target->accessTokenExpiresAt))
      token.emplace(target->username, target->accessToken.value_or(""), toSteadyClock(*expiry),
                    std::nullopt);
  }
  io::XalStatus status = io::XalStatus::Success;
  if (!identity->switchToAccountAsync(target->remoteId, &status, false, std::move(token)).get())
    return MethodError::fromXalStatus("Account switch failed", status);
  // The user is asked for again instead of assuming the target's remoteId, so the account that is
  // updated and made active is that of the user the identity really holds.
  const auto xuid = identity->getUserId(status);
  if (!xuid) {
    QUILL_LOG(Warning) << "Error while getting id during account switch: " << number(status);
    return MethodError(MethodErrorCodes::XAL_UNEXPECTED_ERROR,
                       "Lost XUID during account switch...");
  }
  return storeSignedInUser(accounts, *xuid);
}

// Signs out at the identity first and erases from the store last, so a sign-out that fails leaves
// the account listed. False means that nothing was removed from the store.
bool UnifiedMSAAccounts::removeAccount(AccountsPlace accounts, const std::string& localId,
                                       bool force) {
  const std::optional<Account> account = model::accounts::accountOf(accounts, localId);
  if (!account)
    return false;
  // Refers to the local copy, so it stays valid after the stored account is erased below.
  const std::string& remoteId = account->remoteId;
  io::XalStatus status = io::XalStatus::Success;
  const auto xuid = identity->getUserId(status);
  if (status != io::XalStatus::Success)
    QUILL_LOG(Warning) << "Error while getting id: " << number(status);
  if (xuid && *xuid == remoteId) {
    // A sign-out whose keys the storage could not remove (a locked keyring) has signed the user
    // out all the same: their keys are queued below. One that left the user signed in failed.
    if (!identity->signOutAsync(force, true).get() && isSignedInAs(remoteId))
      return false;
  } else {
    // The identity holds another user or none. A sign-out here would hit the wrong user, so the
    // one to be removed is only forgotten.
    identity->forgetUser(remoteId);
  }
  // The key removals and the erasure share one write access, so nobody sees the account gone with
  // its failed removals not yet queued. The two removals use different keys: the sign-in user goes
  // by remoteId, the account's secret by localId.
  accounts.write([&](AccountData& data) {
    model::accounts::removeSignInUserOrQueue(
        data, remoteId, [this](const std::string& user) { return removeSignInUser(user); });
    model::accounts::removeSecretOrQueue(tokenStorage.get(), data, localId);
    data.accounts.erase(localId);
    if (data.activeAccountLocalId == localId)
      data.activeAccountLocalId.reset();
  });
  return true;
}

bool UnifiedMSAAccounts::removeSignInUser(const std::string& xuid) {
  return identity->xalApi->removeUser(xuid);
}

// Renews the active account for the user the identity already holds and never switches users to do
// so. It works on a copy while requests run, and unlike storeSignedInUser it leaves the choice of
// active account alone.
MethodResult<UnifiedMSAAccounts::Account> UnifiedMSAAccounts::refreshToken(
    AccountsPlace accounts) {
  std::optional<Account> active = model::accounts::activeAccount(accounts);
  if (!active || active->type != AccountType::Xbox) {
    QUILL_LOG(Info) << "No active MSA account to refresh.";
    return MethodError(MethodErrorCodes::NO_SUCH_ACCOUNT, "No active MSA account to refresh");
  }
  io::XalStatus status = io::XalStatus::Success;
  const auto xuid = identity->getUserId(status);
  // The library's user must be the active account's, and signed in: its token goes to no other
  // account, and a user no longer signed in has nothing to update it with.
  if (!xuid || *xuid != active->remoteId || !identity->isSignedIn()) {
    QUILL_LOG(Warning) << "Active MSA is not signed-in. Can't refresh now: " << number(status);
    return MethodError(MethodErrorCodes::LOGIN_REQUIRED, "Login Required");
  }
  // No renewed token is not an error here: the account keeps the one it has, and
  // updateAccountFromIdentity then asks the identity again and decides hasConnection.
  if (const auto token = identity->retrieveToken(true, true)) {
    QUILL_LOG(Info) << "Refreshed token : "
                    << describePresence(std::optional<std::string>(token->accessToken));
    active->accessToken = token->accessToken;
  }
  const bool connected = updateAccountFromIdentity(*active);
  return accounts.write([&](AccountData& data) -> MethodResult<Account> {
    Account* stored = data.findByLocalId(active->localId);
    // Gone or given to another user meanwhile: the renewed token is not its.
    if (!stored || stored->remoteId != active->remoteId) {
      QUILL_LOG(Warning) << "The MSA account went while its token was refreshed.";
      return MethodError(MethodErrorCodes::NO_SUCH_ACCOUNT, "No active MSA account to refresh");
    }
    data.hasConnection = connected;
    takeIdentityFields(*stored, std::move(*active));
    return *stored;
  });
}

void UnifiedMSAAccounts::postTelemetryEvent(const std::string& name,
                                            io::quillmereservices::PrivacyTagEnterprise tag,
                                            Json::Value data) {
  telemetry->queueEvent(name, tag, data);
}

// Adds to the same statistics that reportServicesLatency sends, so a transfer recorded after that
// report is not part of it.
void UnifiedMSAAccounts::recordTransfer(const std::string& url, std::int64_t status,
                                        double elapsedMs) {
  servicesApi->transferStats.recordContentRequest(url, static_cast<std::uint64_t>(status),
                                                  elapsedMs);
}

// The pointer leads into the data passed in and is valid only during that store access; callers
// reduce it to a yes or no before leaving. The purpose only completes the log message.
const UnifiedMSAAccounts::Account* UnifiedMSAAccounts::findMsaAccount(
    const AccountData& data, const std::string& remoteId, const char* purpose) {
  const Account* account = data.findByRemoteId(remoteId);
  if (!account) {
    QUILL_LOG(Warning) << "Account not found for " << purpose;
    return nullptr;
  }
  if (account->type != AccountType::Xbox) {
    QUILL_LOG(Warning) << "Incorrect account type for " << purpose;
    return nullptr;
  }
  return account;
}

// Checks the account first, so an unknown or legacy one costs no call to the identity. True means
// the stored name changed: a stored "Ann" with "Ann" read again gives false, with "Anna" it gives
// true.
bool UnifiedMSAAccounts::refreshGamertag(AccountsPlace accounts, const std::string& remoteId) {
  const bool known = accounts.read([&remoteId](const AccountData& data) {
    return findMsaAccount(data, remoteId, "refresh gamertag") != nullptr;
  });
  if (!known)
    return false;
  std::string gamertag = identity->getGamerTag(0);
  if (gamertag.empty())
    return false;
  return accounts.write([&](AccountData& data) {
    Account* account = data.findByRemoteId(remoteId);
    // Checked once more because the account may have been removed or replaced since the first
    // access.
    if (!account || account->type != AccountType::Xbox || account->username == gamertag)
      return false;
    account->username = std::move(gamertag);
    account->addSecretsToLoggingBlacklist();
    return true;
  });
}

// Works like refreshGamertag but doesn't compare with the old picture, so true means one was
// stored, even if it is the same.
bool UnifiedMSAAccounts::refreshAvatar(AccountsPlace accounts, const std::string& remoteId) {
  const bool known = accounts.read([&remoteId](const AccountData& data) {
    return findMsaAccount(data, remoteId, "refresh avatar") != nullptr;
  });
  if (!known)
    return false;
  std::optional<std::string> avatar = getAvatar();
  if (!avatar)
    return false;
  return accounts.write([&](AccountData& data) {
    Account* account = data.findByRemoteId(remoteId);
    if (!account || account->type != AccountType::Xbox)
      return false;
    account->avatar = std::move(avatar);
    return true;
  });
}

MethodResult<QuillmereProfile> UnifiedMSAAccounts::createProfile(const std::string& accessToken,
                                                                 const std::string& name) {
  auto answer = servicesApi->createProfile(accessToken, name).get();
  if (!answer.value) {
    QUILL_LOG_REPORT(Error) << "Failed to create quillmere profile. Service error: "
                            << number(answer.error);
    return MethodError(MethodErrorCodes::FAILED_TO_CREATE_PROFILE, "Profile creation failed");
  }
  // Brings the new profile into the stored active account. The profile already exists at the
  // service by now, so an error returned from this step doesn't mean that none was created.
  auto refreshed = refreshToken(model::accounts::theStore());
  if (!refreshed.ok())
    return *refreshed.error;
  return QuillmereProfile(answer.value->id, answer.value->name);
}

// A taken name is a success holding false. Errors mean that the question stayed unanswered; they
// share one code and differ only in their message.
MethodResult<bool> UnifiedMSAAccounts::checkProfileNameAvailability(const std::string& accessToken,
                                                                    const std::string& name) {
  const auto answer = servicesApi->isProfileNameAvailable(accessToken, name).get();
  if (answer.value)
    return *answer.value;
  constexpr auto code = MethodErrorCodes::FAILED_TO_DETERMINE_PROFILE_AVAILABILITY;
  // NotFound means a malformed name here, whereas fetchProfile takes the same error as a user
  // without a profile.
  switch (answer.error) {
    case ServiceError::NotFound:
      return MethodError(code, "Malformed profile name provided.");
    case ServiceError::TooManyRequests:
      return MethodError(code, "Too many requests.");
    case ServiceError::NoError:
      QUILL_LOG_REPORT(Error)
          << "Failed to check profile name availability, but service error is not set";
      return MethodError(code, "Unknown error checking profile name availability");
    default:
      QUILL_LOG_REPORT(Warning) << "Unexpected error while checking profile name availability: "
                                << number(answer.error);
      return MethodError(code, "Failed to check if quillmere profile name is available.");
  }
}

std::optional<io::franchiseservices::QMTokenResponse> UnifiedMSAAccounts::getQMToken() {
  if (!identity) {
    QUILL_LOG_REPORT(Error) << "Attempting to get QMToken without User Identity. How did this happen?";
    return std::nullopt;
  }
  // Has to come before the read, or a token about to run out would be handed out. One with 4
  // minutes left is dropped and the caller gets none; one with 6 minutes left is returned.
  identity->clearQMTokenIfExpiringSoon();
  return identity->getQMToken();
}

std::optional<io::franchiseservices::QMTokenResponse> UnifiedMSAAccounts::refreshQMToken(
    std::weak_ptr<varnok::net::NetQueue> netQueue, bool resetXalCache) {
  if (!identity) {
    QUILL_LOG_REPORT(Error)
        << "Attempting to refresh QMToken without User Identity. How did this happen?";
    return std::nullopt;
  }
  return identity->refreshQMToken(std::move(netQueue), resetXalCache);
}

// The order matters: the event is queued while the telemetry still runs, then the telemetry is
// shut down, and the user is released last.
void UnifiedMSAAccounts::reportServicesLatency() {
  postTelemetryEvent("services_latency",
                     io::quillmereservices::PrivacyTagEnterprise::PublicNonPersonalData,
                     servicesApi->transferStats.toJson());
  telemetry->shutdown();
  identity->releaseXalUser();
}

}  // namespace controller
