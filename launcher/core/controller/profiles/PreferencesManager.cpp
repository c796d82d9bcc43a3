/*
 * Brings the launch profiles up at start and writes them back on later changes. The constructor
 * copies the files first, then loads under one joint access to settings, accounts and profiles,
 * and only then strips tokens from the copy and subscribes the save. The load picks its path by
 * the format number: format 1 goes through the legacy import, which writes its own result, while
 * other numbers load directly and then get default and store profiles added. Helpers report
 * whether they changed something, and these answers together decide whether the file is rewritten.
 */
#include "launcher/core/controller/profiles/PreferencesManager.h"

#include <set>
#include <utility>

#include "common/src/logging/DeserializationErrors.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/JsonConversion.h"
#include "common/src/text/Iso8601.h"
#include "common/src/text/StringUtils.h"
#include "launcher/core/model/quillmere_java/LauncherProfileFileSettings.h"
#include "launcher/core/model/quillmere_java/MSStoreLauncherProfilesFile.h"
#include "launcher/core/utils/CoreFileUtils.h"
#include "launcher/core/utils/PersistentStructFiles.h"

namespace controller::quillmere_java {
namespace {

using model::quillmere_java::LauncherProfilesFile;
using model::quillmere_java::QuillmereJavaConfiguration;
using varnok::filesystem::path;

constexpr const char* kProfilesFileName = "launcher_profiles.json";
constexpr std::string_view kLatestPrefix = "latest-";

path backupOf(const path& file) { return file.parent_path() / (file.filename() + ".bak"); }

void existenceWarning(const path& file, const std::error_code& ec) {
  QUILL_LOG_BREADCRUMB(Warning, file)
      << "Unable to determine if " << file << " exists. Error: " << ec.message();
}

}  // namespace

PreferencesManager::PreferencesManager(varnok::filesystem::base_filesystem& filesystem,
                                       const path& workDir, ConfigurationManager& configurations,
                                       std::optional<std::string> selectedProfileId)
    : filesystem_(&filesystem), workDir_(&workDir), configurations_(&configurations) {
  std::string channel;
  {
    // This access ends with the block, before loadProfiles takes the same store together with the
    // two others.
    model::LauncherSettings::WriteAccess settings;
    channel = settings.peek().channel;
  }
  // Must come before loadProfiles, which may rewrite the profiles file and remove the store file;
  // afterwards there would be no earlier state left to copy.
  const bool backedUp = channel != "release" && backupProfileFiles();
  const bool loginsMoved = loadProfiles();
  // Needs both answers: without a copy made in this run there is nothing of this run to strip, and
  // without the move the tokens may not be held in the accounts store.
  if (backedUp && loginsMoved)
    removeSecretsFromBackup();
  if (selectedProfileId) {
    LauncherProfilesFile::WriteAccess access;
    auto& profiles = access.get().profiles;
    if (const auto profile = profiles.find(*selectedProfileId); profile != profiles.end()) {
      profile->second.lastUsed = varnok::text::currentTimeIso8601();
    } else {
      QUILL_LOG_BREADCRUMB(Error, game) << "Unable to find configuration " << *selectedProfileId;
      QUILL_REPORT(Error) << "Failed to find the configuration";
    }
  }
  // Subscribed last, so the write accesses above end without calling save; during the load,
  // loadProfiles and the legacy import decide themselves whether to write.
  saveSubscription_ = LauncherProfilesFile::subscribe(
      [this](const LauncherProfilesFile& file) { save(file); }, false);
}

PreferencesManager::~PreferencesManager() = default;

path PreferencesManager::profilesFile() const { return *workDir_ / kProfilesFileName; }

void PreferencesManager::save(const LauncherProfilesFile& file) {
  model::writeJsonFile(file, *filesystem_, *workDir_);
}

bool PreferencesManager::backupProfileFiles() {
  bool profilesBackedUp = false;
  // The two files are handled independently: a failure with one is logged and the other is still
  // tried.
  for (const path& file : {profilesFile(), *workDir_ / kStoreProfilesFileName}) {
    std::error_code ec;
    const bool present = filesystem_->exists(file, ec);
    if (ec) {
      existenceWarning(file, ec);
      continue;
    }
    if (!present)
      continue;
    // Read and written whole: the copy is private to the user, since the files of older
    // launchers hold their logins' tokens.
    const path backup = backupOf(file);
    std::string text;
    ec = varnok::filesystem::readWholeFile(*filesystem_, file, text);
    if (!ec)
      ec = varnok::filesystem::writeWholeFile(*filesystem_, backup, text);
    if (ec) {
      QUILL_LOG_BREADCRUMB(Warning, file) << "Unable to backup " << file << " to " << backup
                                          << ". Error: " << ec.message();
      continue;
    }
    // Only launcher_profiles.json counts for the result, as it is the file whose copy
    // removeSecretsFromBackup rewrites. A copy of the store file alone still returns false.
    profilesBackedUp = profilesBackedUp || file == profilesFile();
  }
  return profilesBackedUp;
}

bool PreferencesManager::loadProfiles() {
  // Held until the function returns, so the helpers below change the three stores as one step for
  // other threads.
  StartupAccess access;
  LauncherProfilesFile& profiles = access.get<LauncherProfilesFile>();
  model::accounts::AccountData& accounts = access.get<model::accounts::AccountData>();
  bool changed = false;
  bool loginsMoved = false;
  bool failedToLoad = false;
  const path file = profilesFile();
  std::error_code ec;
  const bool present = filesystem_->exists(file, ec);
  if (const std::optional<std::string> text = present ? readFile(*filesystem_, file) : std::nullopt) {
    Json::Value document;
    std::string errors;
    // Text that does not parse and a document without a usable format number both end as an empty
    // format, and are treated as a failed load below.
    const std::optional<int> format =
        parseStateJson(*text, document, errors) ? profilesFormatNumber(document) : std::nullopt;
    // An empty optional does not equal 1, so a failed parse does not enter the import.
    if (format == 1)
      return importLegacyProfiles(document, access);
    if (format) {
      // Reads the logins from the parsed document, before the file is loaded into the profiles
      // store. A move or a copied setting marks the file for rewriting even when no profile
      // changes.
      loginsMoved = migrateAccountData(document, accounts);
      const bool settingsCopied = migrateProfileSettings(access.get<model::LauncherSettings>());
      if (!model::loadFromFile(profiles, *filesystem_, *workDir_))
        QUILL_LOG_BREADCRUMB(Warning, file) << "Unable to load profiles file.";
      changed = loginsMoved || settingsCopied;
    } else {
      failedToLoad = true;  // not JSON, or no format number
    }
  } else {
    failedToLoad = present;  // there, but unreadable
  }
  // The call stands left of the ||, here and below, so that it runs even when `changed` is already
  // true; swapped, the defaults or the merge would be skipped.
  changed = createDefaultProfiles(profiles) || changed;
  bool storeFileKept = false;
  changed = mergeStoreProfiles(profiles, storeFileKept) || changed;
  // The file that failed to load is moved aside only when there is something to write. If it
  // cannot be moved, the write is left out. After a normal load, keepFailedFileAside is not
  // called.
  if (changed && (!failedToLoad || keepFailedFileAside()))
    model::writeJsonFile(profiles, *filesystem_, *workDir_);
  if (!storeFileKept)
    removeStoreProfilesFile();
  return loginsMoved;
}

bool PreferencesManager::keepFailedFileAside() {
  std::error_code ec;
  const path aside = varnok::filesystem::keepAside(*filesystem_, profilesFile(), ec);
  if (ec) {
    // Writing now would destroy the only copy of what failed to load.
    QUILL_LOG_BREADCRUMB(Error, file) << "Unable to keep " << profilesFile()
                                      << " aside before replacing it. Error message: "
                                      << ec.message() << ". Not saving.";
    return false;
  }
  QUILL_LOG_BREADCRUMB(Warning, file)
      << "Kept " << profilesFile() << ", which could not be loaded, as " << aside;
  return true;
}

std::optional<bool> PreferencesManager::accountsFileExists() {
  const path accounts = *workDir_ / kAccountsFileName;
  std::error_code ec;
  const bool present = filesystem_->exists(accounts, ec);
  if (ec) {
    existenceWarning(accounts, ec);
    return std::nullopt;
  }
  return present;
}

bool PreferencesManager::migrateAccountData(Json::Value& document,
                                            model::accounts::AccountData& accounts) {
  const std::optional<bool> accountsFile = accountsFileExists();
  // Not knowing counts like an existing accounts file: logins move only when the file is known to
  // be missing, so old data cannot displace accounts already saved there.
  if (!accountsFile || *accountsFile)
    return false;
  qm_java_model::ProfilesFileAccountData data;
  reflection::JsonErrors errors([] { return std::string(kProfilesFileName); });
  reflection::fromJson(data, document, errors);
  // Errors are reported but do not stop the migration, which goes on with whatever was read into
  // `data`.
  reportDeserializationErrors(errors, "AccountDataParsing");
  migrateLegacyUserData(data, accounts);
  return true;
}

bool PreferencesManager::migrateProfileSettings(model::LauncherSettings& settings) {
  LauncherProfileFileSettings view;
  if (!model::loadFromFile(view, *filesystem_, *workDir_)) {
    QUILL_LOG_BREADCRUMB(Warning, file) << "Unable to load profile settings.";
    return false;
  }
  bool copied = false;
  // Each setting is copied only when the old file has it; a missing one leaves the launcher
  // setting alone. One copied value is enough for the true result that has the profiles file
  // rewritten.
  if (view.customChannels) {
    settings.customChannels = *view.customChannels;
    copied = true;
  }
  if (view.updateStrategy) {
    settings.updateStrategy = view.updateStrategy;
    copied = true;
  }
  if (view.settings.channel) {
    settings.channel = *view.settings.channel;
    copied = true;
  }
  if (view.settings.locale) {
    settings.locale = *view.settings.locale;
    copied = true;
  }
  return copied;
}

// `file` must be the LauncherProfilesFile of a write access the caller holds: new profiles are
// created through the ConfigurationManager, which writes to the store itself, and are then looked
// up in `file`.
bool PreferencesManager::createDefaultProfiles(LauncherProfilesFile& file) {
  bool changed = false;
  std::set<std::string> present;
  for (auto& [id, profile] : file.profiles) {
    if (varnok::text::startsWith(profile.type, kLatestPrefix)) {
      // The prefix has 7 characters, so "latest-snapshot" leaves "snapshot". The word is
      // remembered to tell below which built-in profile is missing.
      const std::string word = profile.type.substr(kLatestPrefix.size());
      present.insert(word);
      // Setting the icon does not by itself count as a change, so it alone causes no rewrite.
      profile.icon = word == "release" ? "Meadow" : "Workbench";
      if (!profile.lastVersionId) {
        // For a built-in profile the version id is the type itself, such as "latest-release", in
        // place of a fixed version.
        profile.lastVersionId = profile.type;
        changed = true;
      }
    }
    if (profile.lastUsed.empty()) {
      profile.lastUsed = varnok::text::currentTimeIso8601();
      changed = true;
    }
  }
  struct Default {
    const char* word;
    const char* icon;
    const char* time;
  };
  // The release profile is dated one day after the snapshot profile, so an ordering by last use
  // puts it first, while both stay older than profiles in real use.
  for (const Default& builtIn : {Default{"release", "Meadow", "1970-01-02T00:00:00.000Z"},
                                 Default{"snapshot", "Workbench", "1970-01-01T00:00:00.000Z"}}) {
    if (present.count(builtIn.word) != 0)
      continue;
    QuillmereJavaConfiguration profile;
    profile.type = std::string(kLatestPrefix) + builtIn.word;
    profile.lastVersionId = profile.type;
    profile.icon = builtIn.icon;
    // Opens a second write access inside the one already held, which ConfigurationManager allows.
    const ConfigurationInfo created = configurations_->createConfiguration(profile);
    QuillmereJavaConfiguration& stored = file.profiles.at(created.id);
    // createConfiguration has just stamped the profile with the current time; both times are
    // replaced here, as a built-in profile that was never played would otherwise look like the
    // latest one.
    stored.created = builtIn.time;
    stored.lastUsed = builtIn.time;
    changed = true;
  }
  return changed;
}

bool PreferencesManager::mergeStoreProfiles(LauncherProfilesFile& file, bool& storeFileKept) {
  const path storeFile = *workDir_ / kStoreProfilesFileName;
  std::error_code ec;
  const bool present = filesystem_->exists(storeFile, ec);
  if (ec) {
    existenceWarning(storeFile, ec);
    // A failed check is treated like a file that did not load, so the caller does not remove
    // something that may be there.
    storeFileKept = true;
    return false;
  }
  if (!present)
    return false;
  model::quillmere_java::MSStoreLauncherProfilesFile store;
  if (!model::loadFromFile(store, *filesystem_, *workDir_)) {
    // Kept for a later start or a look by hand: removing it would lose its profiles.
    QUILL_LOG_BREADCRUMB(Warning, file) << "Unable to load " << storeFile;
    storeFileKept = true;
    return false;
  }
  bool merged = false;
  for (const auto& [id, profile] : store.profiles) {
    // The store file's built-in profiles are left out, since createDefaultProfiles has already
    // made sure that both exist here.
    if (profile.type == "latest-release" || profile.type == "latest-snapshot")
      continue;
    merged = true;
    const auto existing = file.profiles.find(id);
    if (existing == file.profiles.end()) {
      file.profiles.emplace(id, profile);
      continue;
    }
    // When both files use an id, both profiles survive: one holds the id and the other moves to a
    // second entry. For id "abc" that entry has "abc_copy" as its id and its name.
    const std::string copyId = id + "_copy";
    QuillmereJavaConfiguration copy;
    if (profile.lastVersionId.value_or("") > existing->second.lastVersionId.value_or("")) {
      // The existing profile has to be copied out before its entry is overwritten, or it would be
      // lost.
      copy = existing->second;
      existing->second = profile;
    } else {
      copy = profile;
    }
    copy.name = copyId;
    // An entry already stored under the copy's id is replaced.
    file.profiles.insert_or_assign(copyId, std::move(copy));
  }
  return merged;
}

void PreferencesManager::removeStoreProfilesFile() {
  const path storeFile = *workDir_ / kStoreProfilesFileName;
  std::error_code ec;
  if (!filesystem_->remove(storeFile, ec) || ec) {
    QUILL_LOG_BREADCRUMB(Warning, file) << "Unable to remove \"" << storeFile
                                        << "\". Error: " << ec.message();
    return;
  }
  QUILL_LOG(Info) << "Removed " << storeFile;
}

bool PreferencesManager::importLegacyProfiles(Json::Value& document, StartupAccess& access) {
  LegacyLauncherProfilesFile legacy;
  reflection::JsonErrors errors([] { return std::string(kProfilesFileName); });
  reflection::fromJson(legacy, document, errors);
  reportDeserializationErrors(errors, "LegacyProfilesParse");
  bool loginsMoved = false;
  // Follows the rule of migrateAccountData: only a definite "missing" lets the logins move. The
  // result is then true even if the old file held no logins.
  if (const std::optional<bool> accountsFile = accountsFileExists(); accountsFile && !*accountsFile) {
    migrateLegacyUserData(convertLegacyUsers(legacy), access.get<model::accounts::AccountData>());
    loginsMoved = true;
  }
  LauncherProfilesFile& profiles = access.get<LauncherProfilesFile>();
  convertLegacyProfiles(legacy, profiles, formatTicksIso8601(std::chrono::system_clock::now()));
  // Written here because loadProfiles returns straight after the import and save is not yet
  // subscribed. A failed write is only logged; the converted profiles stay in the store for this
  // run.
  if (!model::writeJsonFile(profiles, *filesystem_, *workDir_))
    QUILL_LOG_BREADCRUMB(Warning, file) << "Unable to save profiles file.";
  return loginsMoved;
}

void PreferencesManager::removeSecretsFromBackup() {
  const path backup = backupOf(profilesFile());
  std::string text;
  Json::Value document;
  std::string errors;
  // readWholeFile returns an error code, which is true on failure. A backup that cannot be read or
  // parsed is left as it is.
  if (varnok::filesystem::readWholeFile(*filesystem_, backup, text) ||
      !parseStateJson(text, document, errors) || !document.isObject())
    return;
  Json::Value dropped;
  bool removed = document.removeMember("clientToken", &dropped);
  // getMemberNames needs an object or null, so another kind of value under this key is passed
  // over.
  if (document.isMember("authenticationDatabase") && document["authenticationDatabase"].isObject()) {
    Json::Value& logins = document["authenticationDatabase"];
    for (const std::string& key : logins.getMemberNames()) {
      if (logins[key].isObject())
        removed = logins[key].removeMember("accessToken", &dropped) || removed;
    }
  }
  // With nothing taken out, the backup keeps its exact original text; a rewrite would also change
  // its formatting.
  if (!removed)
    return;
  if (const std::error_code ec = varnok::filesystem::writeWholeFile(
          *filesystem_, backup, document.toStyledString()))
    QUILL_LOG_BREADCRUMB(Warning, file) << "Unable to remove the tokens from " << backup << ". Error: "
                                        << ec.message();
}

}  // namespace controller::quillmere_java
