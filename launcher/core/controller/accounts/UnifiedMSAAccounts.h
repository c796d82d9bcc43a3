#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/src/net/NetQueue.h"
#include "launcher/core/controller/MethodResult.h"
#include "launcher/core/controller/account/AccountData.h"
#include "launcher/core/controller/account/AccountsPlace.h"
#include "launcher/core/controller/xboxlive/UserIdentity.h"
#include "launcher/core/io/franchiseservices/FranchiseSession.h"
#include "launcher/core/io/quillmereservices/QuillmereServicesApi.h"
#include "launcher/core/io/telemetry/Telemetry.h"
#include "launcher/core/io/tokenstorage/ISecureTokenStorage.h"

namespace controller {

// The accounts controller's half for Microsoft (Xbox) accounts: turns the identity's sign-in,
// switch, sign-out, token, gamertag and gamer picture into stored accounts, fetches and creates
// the game profile, and passes the identity's user changes on to the accounts controller.
//
// No lock of its own. An operation that waits for the identity or the services finds the
// accounts through an AccountsPlace (AccountsPlace.h): on the store it reads in one short access,
// waits with nothing held, and writes back in one short access, so that the store answers
// everyone else while a window is open or a request is in flight.
class UnifiedMSAAccounts : public std::enable_shared_from_this<UnifiedMSAAccounts> {
 public:
  using Account = model::accounts::Account;
  using AccountData = model::accounts::AccountData;
  using AccountsPlace = model::accounts::AccountsPlace;
  using UserCallback = std::function<void(const std::string& xuid)>;

  UnifiedMSAAccounts(std::shared_ptr<UserIdentity> identity,
                     std::shared_ptr<io::quillmereservices::QuillmereServicesApi> servicesApi,
                     std::shared_ptr<io::quillmereservices::Telemetry> telemetry,
                     std::shared_ptr<io::ISecureTokenStorage> tokenStorage);
  virtual ~UnifiedMSAAccounts() = default;

  // Initialises the identity and routes its user changes to the three callbacks below.
  virtual void init();
  // An interactive sign-in of a new user (the sign-in window may show), on the store: the
  // window, then storeSignedInUser. A window the user closed answers XAL_SIGN_IN_CANCELLED and
  // changes nothing.
  virtual MethodResult<Account> signIn();
  // The sign-in without a window at start-up, then storeSignedInUser. LOGIN_REQUIRED when the
  // identity service refused the stored refresh key (or none is stored); any other error leaves
  // the user signed in for the next try.
  virtual MethodResult<Account> autoSignIn(AccountsPlace accounts);
  // Whether the library's signed-in user is the one of `remoteId`.
  virtual bool isSignedInAs(const std::string& remoteId);
  // False for an unknown id and when signing the current user out failed (the account stays).
  // With the account go its token's secret and the user's sign-in data; what the storage could
  // not remove now is queued (SecretRemovals.h). An account that went meanwhile is gone: true.
  virtual bool removeAccount(AccountsPlace accounts, const std::string& localId, bool force);
  // Removes the sign-in library's stored data of the user; true when nothing of it is left.
  virtual bool removeSignInUser(const std::string& xuid);
  // Moves the library to the account's user, then storeSignedInUser.
  virtual MethodResult<Account> switchAccount(AccountsPlace accounts, const std::string& localId);
  // A fresh game-services token for the active account; LOGIN_REQUIRED when the identity's
  // user is not the active account's or no longer signed in, NO_SUCH_ACCOUNT when the account
  // went while its token was renewed. Known names and pictures are never replaced with empty
  // ones.
  virtual MethodResult<Account> refreshToken(AccountsPlace accounts);
  virtual void postTelemetryEvent(const std::string& name,
                                  io::quillmereservices::PrivacyTagEnterprise tag,
                                  Json::Value data);
  virtual void recordTransfer(const std::string& url, std::int64_t status, double elapsedMs);
  virtual bool refreshGamertag(AccountsPlace accounts, const std::string& remoteId);
  virtual bool refreshAvatar(AccountsPlace accounts, const std::string& remoteId);

  // The identity's signed-in user `xuid` as the active account: its account (or a new one)
  // brought up to date from the identity and the services, then written back (found again by
  // the user) with the account statistics and "user_active". Answers the account as written.
  Account storeSignedInUser(AccountsPlace accounts, const std::string& xuid);
  // The account statistics and "user_active" after a sign-in or switch.
  void reportUserActive(const AccountData& data);
  MethodResult<std::optional<model::accounts::QuillmereProfile>> fetchProfile(
      const std::string& accessToken);
  MethodResult<model::accounts::QuillmereProfile> createProfile(const std::string& accessToken,
                                                               const std::string& name);
  MethodResult<bool> checkProfileNameAvailability(const std::string& accessToken,
                                                  const std::string& name);
  // "data:image/png;base64," and the gamer picture's bytes; nothing without a picture (no
  // signed-in user).
  std::optional<std::string> getAvatar();
  std::optional<io::franchiseservices::QMTokenResponse> getQMToken();
  std::optional<io::franchiseservices::QMTokenResponse> refreshQMToken(
      std::weak_ptr<varnok::net::NetQueue> netQueue, bool resetXalCache);
  // At shutdown: sends "services_latency" with the transfer statistics, shuts telemetry down
  // and lets go of the library's user.
  void reportServicesLatency();

  // The identity, for handing the UI host's sign-in callbacks to its library context.
  const std::shared_ptr<UserIdentity>& userIdentity() const { return identity; }

  UserCallback onSignedOut;
  UserCallback onGamertagChanged;
  UserCallback onGamerPictureChanged;

 private:
  void onUserChange(io::XalUserStateChange change, const std::string& xuid);
  // Brings the account's token, name, picture and profile up to date from the identity and the
  // services; true when they answered (what AccountData::hasConnection records).
  bool updateAccountFromIdentity(Account& account);
  // Puts into `stored` what updateAccountFromIdentity gave `update`; the rest of the stored
  // account may have changed meanwhile and stays.
  static void takeIdentityFields(Account& stored, Account update);
  static const Account* findMsaAccount(const AccountData& data, const std::string& remoteId,
                                       const char* purpose);

  std::shared_ptr<UserIdentity> identity;
  std::shared_ptr<io::quillmereservices::QuillmereServicesApi> servicesApi;
  std::shared_ptr<io::quillmereservices::Telemetry> telemetry;
  std::shared_ptr<io::ISecureTokenStorage> tokenStorage;
};

}  // namespace controller
