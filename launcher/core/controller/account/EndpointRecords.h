#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/src/reflection/ReflectedField.h"

// The bodies exchanged with the legacy account server: the request records the client writes
// and the answer of authenticate and refresh. Plain values; the first construction of each type
// registers its fields (any thread).
namespace endpoint {
namespace request {

// The game an account is used for.
struct Agent : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Agent);

  std::string name = "Quillmere";
  QUILL_FIELD(name);
  std::string version = "1";  // a JSON string
  QUILL_FIELD(version);
};

// The body of "/authenticate".
struct Credentials : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Credentials);

  Agent agent;
  QUILL_FIELD(agent);
  std::string username;
  QUILL_FIELD(username);
  std::string password;
  QUILL_FIELD(password);
  std::optional<std::string> clientToken;  // left out when absent
  QUILL_FIELD(clientToken);
  std::string requestUser = "true";  // the JSON string "true"
  QUILL_FIELD(requestUser);
};

// The body of "/refresh".
struct Refresh : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Refresh);

  std::string accessToken;
  QUILL_FIELD(accessToken);
  std::string clientToken;
  QUILL_FIELD(clientToken);
  std::string requestUser = "true";
  QUILL_FIELD(requestUser);
};

// The body of "/validate": the same fields as Refresh.
struct Validate : Refresh {
  QUILL_REFLECTED_STRUCT(Validate, Refresh);
};

// The body of "/invalidate": both tokens, no "requestUser".
struct Invalidate : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Invalidate);

  std::string accessToken;
  QUILL_FIELD(accessToken);
  std::string clientToken;
  QUILL_FIELD(clientToken);
};

}  // namespace request

// One game profile of a legacy account.
struct UserProfile : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(UserProfile);

  std::string agent;
  QUILL_FIELD(agent);
  std::string id;
  QUILL_FIELD(id);
  std::string name;
  QUILL_FIELD(name);
  std::string userId;
  QUILL_FIELD(userId);
  std::uint64_t createdAt = 0;
  QUILL_FIELD(createdAt);
  bool legacyProfile = false;
  QUILL_FIELD(legacyProfile);
  bool suspended = false;
  QUILL_FIELD(suspended);
  std::string tokenId;
  QUILL_FIELD(tokenId);
  bool paid = false;
  QUILL_FIELD(paid);
  bool migrated = false;
  QUILL_FIELD(migrated);
  bool legacy = false;
  QUILL_FIELD(legacy);
};

// One property of the user.
struct UserProperty : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(UserProperty);

  std::string userId;
  QUILL_FIELD(userId);
  std::string profileId;
  QUILL_FIELD(profileId);
  std::string name;
  QUILL_FIELD(name);
  std::string value;
  QUILL_FIELD(value);
  std::optional<std::string> languageCode;
  QUILL_FIELD(languageCode);
};

// The "user" object of an answer.
struct UserData : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(UserData);

  std::string id;
  QUILL_FIELD(id);
  std::string email;
  QUILL_FIELD(email);
  std::string username;
  QUILL_FIELD(username);
  std::string registerIp;
  QUILL_FIELD(registerIp);
  bool suspended = false;
  QUILL_FIELD(suspended);
  bool blocked = false;
  QUILL_FIELD(blocked);
  bool secured = false;
  QUILL_FIELD(secured);
  bool migrated = false;
  QUILL_FIELD(migrated);
  bool emailVerified = false;
  QUILL_FIELD(emailVerified);
  bool legacyUser = false;
  QUILL_FIELD(legacyUser);
  std::vector<UserProperty> properties;
  QUILL_FIELD(properties);
  bool verifiedByParent = false;
  QUILL_FIELD(verifiedByParent);
  bool hashed = false;
  QUILL_FIELD(hashed);
  bool fromMigratedUser = false;
  QUILL_FIELD(fromMigratedUser);
};

// The answer of authenticate and refresh. `selectedProfile` keeps its defaults when the answer
// has none.
struct User : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(User);

  std::string accessToken;
  QUILL_FIELD(accessToken);
  std::string clientToken;
  QUILL_FIELD(clientToken);
  UserProfile selectedProfile;
  QUILL_FIELD(selectedProfile);
  std::vector<UserProfile> availableProfiles;
  QUILL_FIELD(availableProfiles);
  UserData user;
  QUILL_FIELD(user);
};

// Start-up step: registers the record types by building one of each.
void registerModelTypes();

}  // namespace endpoint
