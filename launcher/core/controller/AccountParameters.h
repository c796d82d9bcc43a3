#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/src/reflection/ReflectedEnum.h"
#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/controller/MethodError.h"
#include "launcher/core/controller/MethodErrorCodes.h"

// The parameter and result structs of the account methods, which the accounts controller
// answers, and the records the page reads: the accounts, the migration dates and the errors of
// background sign-ins. Keys are written in member order.
namespace controller {

// The page's names for the kinds of account; same names and values as the stored ones.
QUILL_ENUM(AccountType, Xbox = 0, Varnok = 1);
// Why the page must ask a legacy account's password again.
QUILL_ENUM(RequiresInteractiveLoginSource, InvalidToken = 0, MigrationRequired = 1);

struct AccountIdParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(AccountIdParams);
  std::string id;
  QUILL_FIELD(id);
};

struct LoginWithCredentialsParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LoginWithCredentialsParams);
  std::string username;
  QUILL_FIELD(username);
  std::string password;
  QUILL_FIELD(password);
  bool keepMeLoggedIn = false;
  QUILL_FIELD(keepMeLoggedIn);
};

struct GetAccountDataParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(GetAccountDataParams);
  bool forceRefresh = false;
  QUILL_FIELD(forceRefresh);
};

struct ProfileNameParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ProfileNameParams);
  std::string name;
  QUILL_FIELD(name);
};

struct QuillmereProfileAvailability : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(QuillmereProfileAvailability);
  bool available = false;
  QUILL_FIELD(available);
};

struct SetInternetStateDataParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(SetInternetStateDataParams);
  bool online = false;
  QUILL_FIELD(online);
};

// One account as the page sees it.
struct Account : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Account);
  std::string id;
  QUILL_FIELD(id);
  AccountType type = AccountType::Varnok;
  QUILL_FIELD(type);
  std::string username;
  QUILL_FIELD(username);
  std::optional<std::string> javaProfileName;
  QUILL_FIELD(javaProfileName);
  std::string avatar;
  QUILL_FIELD(avatar);
  bool eligibleForMigration = false;
  QUILL_FIELD(eligibleForMigration);
  bool persistent = false;
  QUILL_FIELD(persistent);
  bool legacy = false;
  QUILL_FIELD(legacy);
  bool hasMultipleProfiles = false;
  QUILL_FIELD(hasMultipleProfiles);
  std::optional<RequiresInteractiveLoginSource> requiresInteractiveLogin;
  QUILL_FIELD(requiresInteractiveLogin);
};

// The dates of the move of legacy accounts to Microsoft accounts, ISO-8601 UTC texts handed on
// unparsed.
struct Migration : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Migration);
  Migration() = default;
  Migration(std::string starts, std::string forcedStarts, std::string forcedEnds)
      : migrationStarts(std::move(starts)),
        forcedMigrationStarts(std::move(forcedStarts)),
        forcedMigrationEnds(std::move(forcedEnds)) {}
  std::string migrationStarts;
  QUILL_FIELD(migrationStarts);
  std::string forcedMigrationStarts;
  QUILL_FIELD(forcedMigrationStarts);
  std::string forcedMigrationEnds;
  QUILL_FIELD(forcedMigrationEnds);
  std::string id;  // carried along unread
  QUILL_FIELD(id);
};

// accountMigration.json; "version" is read and not checked.
struct AccountMigrationFile : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(AccountMigrationFile);
  std::int32_t version = 0;
  QUILL_FIELD(version);
  Migration data;
  QUILL_FIELD(data);
};

// A MethodError in record form, so that it can travel inside a result.
struct ReflectedError : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ReflectedError);
  ReflectedError() = default;
  explicit ReflectedError(const MethodError& error)
      : errorCode(error.errorCode), message(error.errorMessage), errorData(error.errorData) {}
  MethodErrorCodes errorCode = MethodErrorCodes::UNDEFINED;
  QUILL_FIELD(errorCode);
  std::string message;
  QUILL_FIELD(message);
  std::map<std::string, std::string> errorData;
  QUILL_FIELD(errorData);
};

// The answer of "getAccountData".
struct AccountData : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(AccountData);
  std::vector<Account> accounts;
  QUILL_FIELD(accounts);
  std::optional<std::string> activeAccount;
  QUILL_FIELD(activeAccount);
  std::optional<Migration> migration;
  QUILL_FIELD(migration);
  std::optional<bool> hasConnection;
  QUILL_FIELD(hasConnection);
  std::optional<bool> hasSecureStorageAccess;
  QUILL_FIELD(hasSecureStorageAccess);
  std::vector<ReflectedError> errors;
  QUILL_FIELD(errors);
};

}  // namespace controller
