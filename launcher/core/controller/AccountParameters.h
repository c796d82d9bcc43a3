#pragma once

#include <string>

#include "common/src/reflection/ReflectedField.h"

// The parameter and result structs of the account methods, which the account controller
// answers. The two result records get their fields with the account controller; until then the
// methods answer that they are not available, and the records stay empty.
namespace controller {

struct AccountIdParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(AccountIdParams);
  std::string id;
  QUILL_FIELD(id, "id");
};

struct LoginWithCredentialsParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LoginWithCredentialsParams);
  std::string username;
  QUILL_FIELD(username, "username");
  std::string password;
  QUILL_FIELD(password, "password");
  bool keepMeLoggedIn = false;
  QUILL_FIELD(keepMeLoggedIn, "keepMeLoggedIn");
};

struct GetAccountDataParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(GetAccountDataParams);
  bool forceRefresh = false;
  QUILL_FIELD(forceRefresh, "forceRefresh");
};

struct ProfileNameParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ProfileNameParams);
  std::string name;
  QUILL_FIELD(name, "name");
};

struct QuillmereProfileAvailability : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(QuillmereProfileAvailability);
  bool available = false;
  QUILL_FIELD(available, "available");
};

struct SetInternetStateDataParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(SetInternetStateDataParams);
  bool online = false;
  QUILL_FIELD(online, "online");
};

struct Account : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Account);
};

struct AccountData : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(AccountData);
};

}  // namespace controller
