#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/src/net/NetQueue.h"
#include "launcher/core/controller/MethodResult.h"
#include "launcher/core/controller/account/AccountData.h"
#include "launcher/core/controller/account/AccountsPlace.h"
#include "launcher/core/controller/account/EndpointRecords.h"
#include "launcher/core/io/quillmereservices/QuillmereServicesApi.h"
#include "launcher/core/io/tokenstorage/ISecureTokenStorage.h"

namespace controller {

// The accounts controller's half for legacy (Varnok) accounts: signs them in with their login
// and password at the legacy account server, validates and refreshes their tokens, invalidates
// a token when its account goes, and keeps each account's two migration flags current (the
// rollout questions of the game services, and the "lim" claim of the access token).
//
// A credential sign-in always sends the password to the server: a wrong password fails with
// INVALID_CREDENTIALS, an unreachable server with CONNECTION_OFFLINE, a busy (429) or unavailable
// (5xx) one with REQUEST_FAILED saying which, and none of them changes the stored account. The
// account signed in becomes the active one.
//
// Owned by the accounts controller. No lock of its own: signIn, refresh and removeAccount find
// the accounts through an AccountsPlace (AccountsPlace.h): on the store they read in one short
// access, wait for the servers with nothing held and write back in one short access.
// refreshAll and refreshForcedMigrationStates work on the store, account by account.
class UnifiedVarnokAccounts {
 public:
  using Account = model::accounts::Account;
  using AccountData = model::accounts::AccountData;
  using AccountsPlace = model::accounts::AccountsPlace;

  UnifiedVarnokAccounts(std::weak_ptr<varnok::net::NetQueue> netQueue,
                        std::shared_ptr<io::ISecureTokenStorage> tokenStorage);

  // Makes the game-services client and reads "varnokApiEnvironment" once: exactly "STAGING"
  // chooses the staging server.
  void init();

  // Answers the account as written.
  MethodResult<Account> signIn(AccountsPlace accounts,
                               const std::string& username,
                               const std::string& password,
                               bool keepMeLoggedIn);
  // Validates (validateOnly) or refreshes the account's token. A refused token is cleared, a
  // migrated account removed (ACCOUNT_MIGRATED); an unreadable answer or no answer leaves the
  // account and clears `hasConnection`. An account whose token changed while the server was
  // asked keeps what it has now. Answers the account as it then is.
  MethodResult<Account> refresh(AccountsPlace accounts, const std::string& localId,
                                bool validateOnly);
  // Invalidates the account's token at the server (not waiting on the outcome), forgets its
  // secret (or queues its removal: SecretRemovals.h) and the account. Always true.
  bool removeAccount(AccountsPlace accounts, const std::string& localId);
  // Updates the account of the answer's user, or adds it as the active account.
  Account* updateAccountFromResponse(AccountData& data,
                                     const endpoint::User& answer,
                                     bool persistent,
                                     std::optional<bool> eligibleForMigration,
                                     std::optional<bool> inForcedMigration);
  // The token's "lim" claim, else the game services' rollout answer.
  std::optional<bool> isInForcedMigration(const std::string& accessToken);
  // "lim" == "msaforced"; nothing without the claim or for a token that is no JSON Web Token.
  std::optional<bool> readForcedMigrationClaim(const std::string& accessToken);
  // Validates every legacy account while the connection holds.
  void refreshAll();
  // Recomputes the forced-migration flag of every legacy account with a token; true when some
  // account was recomputed.
  bool refreshForcedMigrationStates();

 private:
  std::optional<bool> isEligibleForMigration(const std::string& accessToken);
  // The stored client token, or an empty text.
  static std::string clientTokenOf(const AccountData& data);
  // Drops the account's token and its stored secret (queued when the storage cannot now).
  void forgetToken(AccountData& data, Account& account);
  // Forgets the account and its secret (queued when the storage cannot now).
  void dropAccount(AccountData& data, const std::string& localId);

  std::weak_ptr<varnok::net::NetQueue> netQueue;
  std::shared_ptr<io::ISecureTokenStorage> tokenStorage;
  std::shared_ptr<io::quillmereservices::QuillmereServicesApi> servicesApi;
  bool production = true;
};

}  // namespace controller
