#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "launcher/core/model/quillmere_java/Users.h"

// The layouts of launcher_profiles.json that older launchers wrote, only read to convert them
// once: the oldest layout whole, and the account part of the newer one (format 2).

namespace model::quillmere_java {

// A property of a stored login of the newer layout: the same four members as a user's.
using PersistentUserProperty = UserProperty;

struct PersistentUserProfile : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(PersistentUserProfile);

  std::string displayName;
  QUILL_FIELD(displayName);
};

// One stored login of the newer layout, by account id.
struct PersistentUserData : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(PersistentUserData);

  std::optional<std::string> accessToken;  // a secret
  QUILL_FIELD(accessToken);
  std::optional<std::string> username;
  QUILL_FIELD(username);
  std::vector<PersistentUserProperty> properties;
  QUILL_FIELD(properties);
  std::map<std::string, PersistentUserProfile> profiles;  // by game-profile id
  QUILL_FIELD(profiles);
};

// The login and game profile that were selected.
struct SelectedData : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(SelectedData);

  std::string account;
  QUILL_FIELD(account);
  std::optional<std::string> profile;
  QUILL_FIELD(profile);
};

}  // namespace model::quillmere_java

namespace controller::quillmere_java {

namespace qm_java_model {

// The account part of a file in the newer layout.
struct ProfilesFileAccountData : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ProfilesFileAccountData);

  std::map<std::string, model::quillmere_java::PersistentUserData> authenticationDatabase;
  QUILL_FIELD(authenticationDatabase);
  std::optional<model::quillmere_java::SelectedData> selectedUser;
  QUILL_FIELD(selectedUser);
  std::string clientToken;  // a secret
  QUILL_FIELD(clientToken);
};

}  // namespace qm_java_model

// The launcher that wrote a file of the oldest layout.
struct LegacyLauncherVersion : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LegacyLauncherVersion);

  std::string name;
  QUILL_FIELD(name);
  int32_t format = 21;
  QUILL_FIELD(format);
  int32_t profilesFormat = 2;
  QUILL_FIELD(profilesFormat);
};

// One profile of the oldest layout.
struct LegacyQuillmereJavaConfiguration : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LegacyQuillmereJavaConfiguration);

  std::string name;
  QUILL_FIELD(name);
  std::string lastUsed;
  QUILL_FIELD(lastUsed);
  std::optional<std::string> created;
  QUILL_FIELD(created);
  std::optional<std::string> lastVersionId;
  QUILL_FIELD(lastVersionId);
  std::optional<model::quillmere_java::Resolution> resolution;
  QUILL_FIELD(resolution);
  std::optional<std::string> gameDir;
  QUILL_FIELD(gameDir);
  std::optional<std::string> javaDir;
  QUILL_FIELD(javaDir);
  std::optional<std::string> javaArgs;
  QUILL_FIELD(javaArgs);
  std::optional<std::vector<std::string>> allowedReleaseTypes;
  QUILL_FIELD(allowedReleaseTypes);
  std::optional<bool> useWexlorCrashService;
  QUILL_FIELD(useWexlorCrashService);
  std::optional<std::string> launcherVisibilityOnGameClose;
  QUILL_FIELD(launcherVisibilityOnGameClose);
};

// One stored login of the oldest layout.
struct LegacyUserData : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LegacyUserData);

  std::optional<std::string> displayName;
  QUILL_FIELD(displayName);
  std::optional<std::string> accessToken;  // a secret
  QUILL_FIELD(accessToken);
  std::optional<std::string> userid;
  QUILL_FIELD(userid);
  std::optional<std::string> uuid;
  QUILL_FIELD(uuid);
  std::optional<std::string> username;
  QUILL_FIELD(username);
};

// A whole file of the oldest layout.
struct LegacyLauncherProfilesFile : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LegacyLauncherProfilesFile);

  LegacyLauncherVersion launcherVersion;
  QUILL_FIELD(launcherVersion);
  std::string clientToken;  // a secret
  QUILL_FIELD(clientToken);
  std::optional<std::string> selectedProfile;
  QUILL_FIELD(selectedProfile);
  std::map<std::string, LegacyQuillmereJavaConfiguration> profiles;
  QUILL_FIELD(profiles);
  std::optional<std::string> selectedUser;
  QUILL_FIELD(selectedUser);
  std::map<std::string, LegacyUserData> authenticationDatabase;
  QUILL_FIELD(authenticationDatabase);
};

}  // namespace controller::quillmere_java
