#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/ModelData.h"

namespace model::quillmere_java {

// One named property of an account.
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
};

// Account data of a user.
struct UserData : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(UserData);

  std::string id;
  QUILL_FIELD(id);
  std::string username;
  QUILL_FIELD(username);
  std::vector<UserProperty> properties;
  QUILL_FIELD(properties);
};

// One game profile of a user.
struct UserProfile : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(UserProfile);

  std::string id;
  QUILL_FIELD(id);
  std::string name;
  QUILL_FIELD(name);
};

// One locally known user of the older account scheme.
struct User : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(User);

  std::string accessToken;
  QUILL_FIELD(accessToken);
  std::vector<UserProfile> userProfiles;
  QUILL_FIELD(userProfiles);
  UserData userData;
  QUILL_FIELD(userData);
  std::string selectedProfileId;
  QUILL_FIELD(selectedProfileId);
  std::string lastUsed;
  QUILL_FIELD(lastUsed);
  bool keepLoggedIn = false;
  QUILL_FIELD(keepLoggedIn);
};

// The model "users". Nothing in the browser process writes it; the page receives the default.
struct Users : reflection::ReflectedStruct, ModelData<Users> {
  QUILL_REFLECTED_STRUCT(Users);

  std::map<std::string, User> userMap;  // by user id
  QUILL_FIELD(userMap);
  std::string selectedUserId;
  QUILL_FIELD(selectedUserId);
  std::string clientToken;
  QUILL_FIELD(clientToken);
  bool offline = true;
  QUILL_FIELD(offline);
};

}  // namespace model::quillmere_java
