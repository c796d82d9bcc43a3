#pragma once

#include <json/value.h>

#include <memory>
#include <optional>
#include <string>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "launcher/core/controller/account/AccountData.h"
#include "launcher/core/controller/profiles/ConfigurationManager.h"
#include "launcher/core/model/JointWriteAccess.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/Subscription.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "launcher/core/model/quillmere_java/LegacyProfilesLayouts.h"

namespace controller::quillmere_java {

// Keeps the launch profiles in launcher_profiles.json in the work directory. The constructor
// backs both profiles files up (off the "release" channel, as private ".bak" copies), loads
// launcher_profiles.json into the LauncherProfilesFile store, converts the oldest layout once,
// moves the logins of older launchers into the accounts store (unless launcher_accounts.json
// exists) and four older settings into the launcher settings, guarantees the two built-in
// profiles, folds in launcher_profiles_microsoft_store.json and removes it. From then on every
// change of the store is saved. A file that exists but does not load is kept aside under a new
// name before anything is written over it; a ".bak" made this run loses the logins' tokens once
// they are in the accounts store.
//
// Threads: the constructor runs on the start-up thread and holds the settings, accounts and
// profiles stores together while it loads; the save runs on whichever thread ends a write
// access of the profiles store, under its lock.
class PreferencesManager {
 public:
  PreferencesManager(varnok::filesystem::base_filesystem& filesystem,
                     const varnok::filesystem::path& workDir, ConfigurationManager& configurations,
                     std::optional<std::string> selectedProfileId);
  ~PreferencesManager();
  PreferencesManager(const PreferencesManager&) = delete;
  PreferencesManager& operator=(const PreferencesManager&) = delete;

  static constexpr const char* kStoreProfilesFileName = "launcher_profiles_microsoft_store.json";
  static constexpr const char* kAccountsFileName = "launcher_accounts.json";

 private:
  using StartupAccess = model::MultiWriteAccess<model::LauncherSettings, model::accounts::AccountData,
                                                model::quillmere_java::LauncherProfilesFile>;

  // True when launcher_profiles.json was copied to its ".bak".
  bool backupProfileFiles();
  // True when logins were moved into the accounts store.
  bool loadProfiles();
  bool migrateAccountData(Json::Value& document, model::accounts::AccountData& accounts);
  bool migrateProfileSettings(model::LauncherSettings& settings);
  bool createDefaultProfiles(model::quillmere_java::LauncherProfilesFile& file);
  // Merged: true; `storeFileKept` is set when the file exists but did not load.
  bool mergeStoreProfiles(model::quillmere_java::LauncherProfilesFile& file, bool& storeFileKept);
  void removeStoreProfilesFile();
  bool importLegacyProfiles(Json::Value& document, StartupAccess& access);
  // Whether the accounts file exists; nothing when the question failed (logged).
  std::optional<bool> accountsFileExists();
  // Renames a launcher_profiles.json that did not load; false when it could not be kept.
  bool keepFailedFileAside();
  // Rewrites the ".bak" of launcher_profiles.json without the logins' tokens.
  void removeSecretsFromBackup();
  void save(const model::quillmere_java::LauncherProfilesFile& file);

  [[nodiscard]] varnok::filesystem::path profilesFile() const;

  varnok::filesystem::base_filesystem* filesystem_;
  const varnok::filesystem::path* workDir_;
  ConfigurationManager* configurations_;
  model::Subscription saveSubscription_;
};

// The logins of the oldest layout as account data of the newer layout, by account id.
[[nodiscard]] qm_java_model::ProfilesFileAccountData convertLegacyUsers(
    const LegacyLauncherProfilesFile& legacy);
// The profiles of the oldest layout as "custom" profiles with the converted times, and the
// settings their options imply; `now` is the conversion time (seven fractional digits).
void convertLegacyProfiles(const LegacyLauncherProfilesFile& legacy,
                           model::quillmere_java::LauncherProfilesFile& file,
                           const std::string& now);
// Stores the logins as legacy-service accounts, their secrets on the crash reporter's scrub
// list, and selects the account that was selected.
void migrateLegacyUserData(const qm_java_model::ProfilesFileAccountData& data,
                           model::accounts::AccountData& accounts);
// The format of a parsed launcher_profiles.json: "version" when present and not null, else
// "launcherVersion"."profilesFormat", 1 when either is missing. Nothing when one of them is not
// an integer, or "launcherVersion" is not an object.
[[nodiscard]] std::optional<int> profilesFormatNumber(const Json::Value& document);
// UTC "%FT%TZ" with seven fractional digits (100-nanosecond units), as converted profiles carry.
[[nodiscard]] std::string formatTicksIso8601(std::chrono::system_clock::time_point time);

}  // namespace controller::quillmere_java
