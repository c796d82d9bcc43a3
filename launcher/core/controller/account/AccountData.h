#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/src/reflection/ReflectedEnum.h"
#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/ModelData.h"

namespace model::accounts {

// Which part of the accounts controller handles an account: a Microsoft account signed in
// through Xbox Live, or a legacy account of the maker's own account service.
QUILL_ENUM(AccountType, Xbox = 0, Varnok = 1);

// The game profile of an account.
struct QuillmereProfile : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(QuillmereProfile);

  QuillmereProfile() = default;
  QuillmereProfile(std::string profileId, std::string profileName)
      : id(std::move(profileId)), name(std::move(profileName)) {}

  std::string id;
  QUILL_FIELD(id);
  std::string name;
  QUILL_FIELD(name);
};

// A user property of a legacy account, as its service gives it.
struct UserProperty : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(UserProperty);

  UserProperty() = default;
  UserProperty(std::string propertyName, std::string propertyValue)
      : name(std::move(propertyName)), value(std::move(propertyValue)) {}

  std::string name;
  QUILL_FIELD(name);
  std::string value;
  QUILL_FIELD(value);
};

// One stored account. `accessToken` is a secret: in launcher_accounts.json it stands as an
// empty text and the token itself lives in the token storage under `localId`.
// A plain value, read and changed only inside accesses of the AccountData store.
struct Account : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Account);

  using SystemClock = std::function<std::chrono::system_clock::time_point()>;

  Account() = default;
  // A new legacy account with a fresh localId; accessTokenExpiresAt stays absent.
  Account(std::string remoteId,
          std::string username,
          std::optional<QuillmereProfile> profile,
          std::optional<std::string> avatar,
          std::optional<std::string> accessToken,
          bool eligibleForMigration,
          bool inForcedMigration,
          bool persistent);
  // A new Xbox account with a fresh localId.
  explicit Account(std::string remoteId);

  // True when a token is present (an empty one counts) and its expiry, when it has one, lies
  // strictly more than 5 minutes ahead. A malformed expiry logs an Error and gives false.
  bool hasValidAccessToken() const;
  // Hands username, remoteId, the access token and the profile's id and name to the crash
  // reporter's scrub list.
  void addSecretsToLoggingBlacklist() const;

  // The wall clock that expiries are compared with; an empty function restores the real one.
  static void setSystemClockForTesting(SystemClock clock);

  std::string localId;
  QUILL_FIELD(localId);
  std::string remoteId;
  QUILL_FIELD(remoteId);
  std::string username;
  QUILL_FIELD(username);
  AccountType type = AccountType::Xbox;
  QUILL_FIELD(type);
  std::optional<QuillmereProfile> quillmereProfile;
  QUILL_FIELD(quillmereProfile);
  std::optional<std::string> avatar;
  QUILL_FIELD(avatar);
  std::optional<std::string> accessToken;
  QUILL_FIELD(accessToken);
  std::optional<std::string> accessTokenExpiresAt;  // ISO-8601 UTC
  QUILL_FIELD(accessTokenExpiresAt);
  std::vector<UserProperty> userProperties;
  QUILL_FIELD(userProperties, "userProperites");  // the file's key, spelled so
  bool eligibleForMigration = false;
  QUILL_FIELD(eligibleForMigration);
  bool inForcedMigration = false;
  QUILL_FIELD(inForcedMigration);
  bool persistent = true;  // only persistent accounts are written to the file
  QUILL_FIELD(persistent);
  bool legacy = false;
  QUILL_FIELD(legacy);
  bool hasMultipleProfiles = false;
  QUILL_FIELD(hasMultipleProfiles);
};

// Every account of the launcher: the value of the store ModelData<AccountData>, which the
// accounts controller and its two parts change through write accesses and AccountsFile writes
// to launcher_accounts.json after every change. `varnokClientToken` is a secret, one per
// installation, kept in the token storage like the access tokens.
struct AccountData : reflection::ReflectedStruct, ModelData<AccountData> {
  QUILL_REFLECTED_STRUCT(AccountData);

  // Stores a copy under its localId. A new localId becomes the active account; replacing an
  // existing one leaves the active id as it was.
  Account& setActiveAccount(const Account& account);
  // The first account, in localId order, whose remoteId equals `remoteId` byte for byte.
  Account* findByRemoteId(const std::string& remoteId);
  const Account* findByRemoteId(const std::string& remoteId) const;
  // Null without an active id; null with the "Data inconsistency" Error when the id names no
  // stored account.
  Account* getActiveAccount();
  const Account* getActiveAccount() const;
  Account* findByLocalId(const std::string& localId);
  const Account* findByLocalId(const std::string& localId) const;

  std::map<std::string, Account> accounts;  // keyed by localId
  QUILL_FIELD(accounts);
  std::optional<std::string> activeAccountLocalId;
  QUILL_FIELD(activeAccountLocalId);
  std::optional<std::string> varnokClientToken;
  QUILL_FIELD(varnokClientToken);
  // Secrets of accounts that are gone which the token storage could not remove yet (it was
  // locked or did not answer): token-storage keys, and the XUIDs of Microsoft users whose
  // sign-in library data is still stored (SecretRemovals.h).
  std::vector<std::string> secretsToRemove;
  QUILL_FIELD(secretsToRemove);
  std::vector<std::string> signInUsersToRemove;
  QUILL_FIELD(signInUsersToRemove);

  // Not persisted: the connection state last reported to the page, and whether the last
  // service call of an account operation reached its service.
  bool reportedHasConnection = true;
  bool hasConnection = true;
};

}  // namespace model::accounts
