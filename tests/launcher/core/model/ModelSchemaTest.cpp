/*
 * Compares the reflected descriptions of the model records with tables written out by hand. A row
 * gives a field's JSON key, its kind and its value in a default-constructed record; enum rows give
 * a name and its number. Derived records list their own keys, and expectBase checks the link to
 * the record that holds the rest. A change to a key, kind, default or enum number must be made
 * both in the record and here, which guards the JSON that files and other readers depend on.
 */
#include <gtest/gtest.h>

#include "launcher/core/model/Constants.h"
#include "launcher/core/model/Credits.h"
#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/LaunchError.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/MSIPatch.h"
#include "launcher/core/model/ModelInfo.h"
#include "launcher/core/model/PersistentProductStates.h"
#include "launcher/core/model/ProductInfo.h"
#include "common/src/lanyte/SelectionStrategy.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/core/model/TreatmentTags.h"
#include "launcher/core/model/Versions.h"
#include "launcher/core/model/Volumes.h"
#include "launcher/core/model/quillmere_java/AssetIndexFile.h"
#include "launcher/core/model/quillmere_java/GameVersionManifest.h"
#include "launcher/core/model/quillmere_java/GameVersions.h"
#include "launcher/core/model/quillmere_java/LauncherProfileFileSettings.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "launcher/core/model/quillmere_java/MSStoreLauncherProfilesFile.h"
#include "launcher/core/model/quillmere_java/RuleDescriptor.h"
#include "launcher/core/model/quillmere_java/Skins.h"
#include "launcher/core/model/quillmere_java/ToplevelManifestFile.h"
#include "launcher/core/model/quillmere_java/Users.h"
#include "tests/launcher/core/model/SchemaTable.h"

// Every record's keys, kinds and defaults, and every model enum's names and values, as the
// records' specification lists them.
namespace {

namespace qj = model::quillmere_java;
using model_test::expectBase;
using model_test::expectEnum;
using model_test::expectSchema;

// The default of ModelInfo is not empty, so the expected JSON is built here from the names instead
// of being typed into the table.
TEST(ModelSchemaTest, ModelCatalogue) {
  // The order counts, because modelNames is compared as a JSON array. A new model must be put at
  // the same place in this list and in the record.
  const char* const names[] = {"modelInfo",   "downloads",   "gameVersions",  "gameInstances",
                               "versions",    "credits",     "constants",     "configurationData",
                               "users",       "launcherSettings", "systemInfo", "productInfo",
                               "skins",       "volumes",     "msiPatch",      "treatmentTags"};
  Json::Value modelNames(Json::arrayValue);
  Json::Value modelEventMap(Json::objectValue);
  for (const char* name : names) {
    modelNames.append(name);
    modelEventMap[name] = std::string("coreEvent.") + name;
  }
  // The rows take bare char pointers into temporary strings. The temporaries live until the end of
  // the full expression, so the pointers stay valid during the call; rows kept in a variable would
  // outlive them.
  expectSchema<model::ModelInfo>({
      {"modelNames", "list of string", json_test::canonical(modelNames).c_str()},
      {"modelEventMap", "map of string", json_test::canonical(modelEventMap).c_str()},
  });
}

TEST(ModelSchemaTest, LauncherSettings) {
  // In the last column, "absent" marks a field without a value in the default record, while other
  // entries are JSON text. A string default therefore carries its own quotes, as in "release".
  // formatVersion starts at 0 and is separate from the file version 1, which currentVersion
  // returns.
  expectSchema<model::LauncherSettings>({
      {"formatVersion", "int32", "0"},
      {"deviceId", "optional uint64", "absent"},
      {"locale", "string", R"("")"},
      {"channel", "string", R"("release")"},
      {"customChannels", "list of string", "[]"},
      {"updateStrategy", "optional SelectionStrategy", "absent"},
      {"productLibraryDir", "string", R"("")"},
      {"quillmereServicesEnvironment", "optional string", "absent"},
      {"varnokApiEnvironment", "optional string", "absent"},
      {"franchiseServicesEnvironment", "optional string", "absent"},
      {"torvanelSettings", "optional TorvanelSettings", "absent"},
      {"debugGPU", "optional bool", "absent"},
      {"disableGPU", "optional bool", "absent"},
      {"useArm64JreIfSupported", "bool", "false"},
  });
  // torvanelSettings is absent by default. Once it is created, both of its fields still start
  // absent, so the record can be present and hold nothing.
  expectSchema<model::TorvanelSettings>({
      {"channelId", "optional string", "absent"},
      {"customBuildType", "optional string", "absent"},
  });
}

TEST(ModelSchemaTest, ProfilesFiles) {
  // A star stands for a nested record whose rows are checked in a table of its own, here the one
  // for ProfilesFileSettings. An empty map counts as absent, whereas an empty list is expected as
  // [].
  expectSchema<qj::LauncherProfilesFile>({
      {"settings", "ProfilesFileSettings", "*"},
      {"profiles", "map of QuillmereJavaConfiguration", "absent"},
  });
  // Three switches start as true: enableAnalytics, crashAssistance and enableReleases. They need
  // explicit initializers in the record, since a zeroed bool would be false.
  expectSchema<qj::ProfilesFileSettings>({
      {"profileSorting", "ConfigurationSortMode", R"("ByLastPlayed")"},
      {"showMenu", "bool", "false"},
      {"enableAnalytics", "bool", "true"},
      {"crashAssistance", "bool", "true"},
      {"keepLauncherOpen", "bool", "false"},
      {"showGameLog", "bool", "false"},
      {"enableAdvanced", "bool", "false"},
      {"enableSnapshots", "bool", "false"},
      {"enableReleases", "bool", "true"},
      {"enableHistorical", "bool", "false"},
      {"soundOn", "bool", "false"},
      {"locale", "optional string", "absent"},
      {"channel", "optional string", "absent"},
  });
  // name, lastUsed and type are plain strings and start empty. The optional fields start without a
  // value, so a setting that was not given can be told from one given as an empty text.
  expectSchema<qj::QuillmereJavaConfiguration>({
      {"name", "string", R"("")"},
      {"lastUsed", "string", R"("")"},
      {"created", "optional string", "absent"},
      {"lastVersionId", "optional string", "absent"},
      {"resolution", "optional Resolution", "absent"},
      {"gameDir", "optional string", "absent"},
      {"javaDir", "optional string", "absent"},
      {"javaArgs", "optional string", "absent"},
      {"type", "string", R"("")"},
      {"icon", "optional string", "absent"},
      {"logConfig", "optional string", "absent"},
      {"logConfigIsXML", "optional bool", "absent"},
  });
  // These defaults apply as soon as a resolution is created. Setting just the width to 1280 gives
  // 1280 by 480, not a height of 0.
  expectSchema<qj::Resolution>({{"width", "uint32", "854"}, {"height", "uint32", "480"}});
  // This file has the same kind of profiles map as LauncherProfilesFile but no settings block.
  expectSchema<qj::MSStoreLauncherProfilesFile>({
      {"profiles", "map of QuillmereJavaConfiguration", "absent"},
  });
  // A partial view of a profiles file: it has no profiles key, so reading a full file through it
  // reports that key as unknown. customChannels is optional here but a plain list in
  // LauncherSettings, so the view can tell a missing list from an empty one.
  expectSchema<controller::quillmere_java::LauncherProfileFileSettings>({
      {"settings", "ProfilesFileSettings", "*"},
      {"customChannels", "optional list of string", "absent"},
      {"updateStrategy", "optional SelectionStrategy", "absent"},
  });
}

// The version is written into the file under "version", so raising it in a record changes the
// file's content and needs a new number in this table.
TEST(ModelSchemaTest, PersistedVersionsAndFileNames) {
  struct Persisted {
    // A reference to the abstract base, so records of different types fit into one table. The
    // records must outlive the loop, which is why they are named locals below.
    const model::PersistentReflectedStruct& record;
    const char* fileName;
    int32_t version;
  };
  const model::LauncherSettings settings;
  const model::TreatmentTags tags;
  const qj::LauncherProfilesFile profiles;
  const qj::MSStoreLauncherProfilesFile storeProfiles;
  const controller::quillmere_java::LauncherProfileFileSettings profileSettings;
  const model::PersistentProductStates productStates;
  // Two records name launcher_profiles.json, with versions 3 and 0. Writing the settings view
  // under its own name would therefore target the same file as the full profiles record.
  for (const Persisted& persisted : {
           Persisted{settings, "launcher_settings.json", 1},
           Persisted{tags, "treatment_tags.json", 2},
           Persisted{profiles, "launcher_profiles.json", 3},
           Persisted{storeProfiles, "launcher_profiles_microsoft_store.json", 0},
           Persisted{profileSettings, "launcher_profiles.json", 0},
           Persisted{productStates, "launcher_product_state.json", 0},
       }) {
    EXPECT_EQ(persisted.record.fileName(), persisted.fileName);
    // The file name is added to the failure message to show which row failed. For
    // launcher_profiles.json the expected version tells the two rows apart.
    EXPECT_EQ(persisted.record.currentVersion(), persisted.version) << persisted.fileName;
  }
}

TEST(ModelSchemaTest, TreatmentTagsAndProductStates) {
  expectSchema<model::TreatmentTags>({
      {"tags", "list of string", "[]"},
      {"entityTag", "string", R"("")"},
  });
  // The map is keyed by product, for example "java", and is absent until a product has an entry.
  expectSchema<model::PersistentProductStates>({
      {"products", "map of PersistentProductState", "absent"},
  });
  // The value is signed and optional: a stored 0 or a negative number is a real value, distinct
  // from no value at all.
  expectSchema<model::PersistentProductState>({
      {"lastEpochTimeUpdateCheck", "optional int64", "absent"},
  });
}

TEST(ModelSchemaTest, DownloadsGameInstancesAndPatch) {
  // pool holds the entries, keyed by download id. The other three are lists of strings, which keep
  // their order, something a map sorted by key can't do.
  expectSchema<model::DownloadQueue>({
      {"pool", "map of DownloadQueueEntry", "absent"},
      {"current", "list of string", "[]"},
      {"queued", "list of string", "[]"},
      {"completed", "list of string", "[]"},
  });
  // The byte counts are strings, so their default is a quoted "0", not the number 0. updateEntry
  // writes them as full decimal text. gameInstanceId starts at 0, which is not an id that
  // createInstance gives out.
  expectSchema<model::DownloadQueueEntry>({
      {"id", "string", R"("")"},
      {"gameInstanceId", "uint32", "0"},
      {"progress", "double", "0"},
      {"currentBytes", "string", R"("0")"},
      {"totalBytes", "string", R"("0")"},
      {"state", "DownloadState", R"("Idle")"},
      {"intent", "DownloadIntent", R"("Install")"},
  });
  expectSchema<model::GameInstances>({{"instances", "list of GameInstance", "[]"}});
  // A new instance starts as Waiting and without a downloadId. Until that is set, updateEntry
  // can't place the instance's progress in the queue.
  expectSchema<model::GameInstance>({
      {"id", "uint32", "0"},
      {"userId", "optional string", "absent"},
      {"directory", "optional string", "absent"},
      {"downloadId", "optional string", "absent"},
      {"productId", "optional string", "absent"},
      {"state", "GameInstanceState", R"("Waiting")"},
      {"errors", "list of LaunchError", "[]"},
      {"crash", "optional CrashData", "absent"},
  });
  // exitCode is signed and starts at 0, so a default CrashData looks like a normal exit code.
  // Whether there was a crash shows in the optional crash field being present.
  expectSchema<model::CrashData>({
      {"versionId", "string", R"("")"},
      {"exitCode", "int32", "0"},
      {"crashReport", "string", R"("")"},
      {"crashReportFile", "string", R"("")"},
  });
  // The byte counts here are signed 64-bit numbers, unlike the decimal strings of
  // DownloadQueueEntry. Code that serves both must convert.
  expectSchema<model::MSIPatch>({
      {"patchPath", "string", R"("")"},
      {"bytesExpected", "int64", "0"},
      {"bytesReceived", "int64", "0"},
      {"readyToInstall", "bool", "false"},
  });
}

TEST(ModelSchemaTest, LaunchError) {
  // The default error is the enumerator with value 0, which is also a real error. A
  // default-constructed LaunchError can't be recognised as unset by this field alone.
  expectSchema<model::LaunchError>({
      {"error", "LaunchErrors", R"("CANT_READ_ASSET_INDEX")"},
      {"file", "optional LaunchErrorFileInfo", "absent"},
      {"url", "optional string", "absent"},
      {"details", "optional string", "absent"},
      {"name", "optional string", "absent"},
      {"data", "optional map of string", "absent"},
  });
  // exists is an enum despite its name. Its default, File, has value 0, and Nonexistent has value
  // 4, so testing it like a bool would give the reverse of what is meant.
  expectSchema<model::LaunchErrorFileInfo>({
      {"path", "string", R"("")"},
      {"filename", "string", R"("")"},
      {"exists", "LaunchErrorFileState", R"("File")"},
  });
}

TEST(ModelSchemaTest, Products) {
  expectSchema<model::ProductInfo>({{"products", "map of Product", "absent"}});
  // pendingUpdate is absent unless there is an update record, so its presence can be tested
  // without looking at the sizes inside.
  expectSchema<model::Product>({
      {"productId", "string", R"("")"},
      {"hasPlatformSupport", "bool", "false"},
      {"platformSupport", "list of string", "[]"},
      {"productTitle", "string", R"("")"},
      {"isInstalled", "bool", "false"},
      {"pendingUpdate", "optional ProductUpdate", "absent"},
      {"state", "ProductState", R"("Idle")"},
      {"productType", "ProductType", R"("Lanyte")"},
  });
  // storageDelta is signed because an update can free space, while the other sizes are unsigned.
  // The sizes are optional, so an unknown size is not mistaken for 0 bytes; isRepair always has a
  // value.
  expectSchema<model::ProductUpdate>({
      {"storageUsedNow", "optional uint64", "absent"},
      {"isRepair", "bool", "false"},
      {"storageRequiredForAction", "optional uint64", "absent"},
      {"downloadRequiredForAction", "optional uint64", "absent"},
      {"storageUsedAfter", "optional uint64", "absent"},
      {"storageDelta", "optional int64", "absent"},
  });
}

TEST(ModelSchemaTest, SkinsUsersAndVolumes) {
  // Both maps hold the same Skin record, so a skin doesn't say by its type which of the two it
  // belongs to.
  expectSchema<qj::Skins>({
      {"defaultSkins", "map of Skin", "absent"},
      {"customSkins", "map of Skin", "absent"},
  });
  // id, skinImage, created and updated are plain strings that start empty, while textureId,
  // modelImage, name and capeId may be missing altogether.
  expectSchema<qj::Skin>({
      {"id", "string", R"("")"},
      {"textureId", "optional string", "absent"},
      {"skinImage", "string", R"("")"},
      {"modelImage", "optional string", "absent"},
      {"name", "optional string", "absent"},
      {"slim", "bool", "false"},
      {"capeId", "optional string", "absent"},
      {"created", "string", R"("")"},
      {"updated", "string", R"("")"},
  });
  // offline starts as true, so a fresh record counts as offline until something sets it otherwise.
  // selectedUserId is a plain string: no selection is the empty text, not a missing key.
  expectSchema<qj::Users>({
      {"userMap", "map of User", "absent"},
      {"selectedUserId", "string", R"("")"},
      {"clientToken", "string", R"("")"},
      {"offline", "bool", "true"},
  });
  // userData is a nested record and not optional, so it exists for a user even before anything is
  // filled in. Its rows are checked further down.
  expectSchema<qj::User>({
      {"accessToken", "string", R"("")"},
      {"userProfiles", "list of UserProfile", "[]"},
      {"userData", "UserData", "*"},
      {"selectedProfileId", "string", R"("")"},
      {"lastUsed", "string", R"("")"},
      {"keepLoggedIn", "bool", "false"},
  });
  expectSchema<qj::UserProfile>({{"id", "string", R"("")"}, {"name", "string", R"("")"}});
  expectSchema<qj::UserData>({
      {"id", "string", R"("")"},
      {"username", "string", R"("")"},
      {"properties", "list of UserProperty", "[]"},
  });
  // The four fields are plain strings, so a property without a profile has an empty profileId and
  // still writes the key.
  expectSchema<qj::UserProperty>({
      {"userId", "string", R"("")"},
      {"profileId", "string", R"("")"},
      {"name", "string", R"("")"},
      {"value", "string", R"("")"},
  });
  // The selected name is empty by default and stays separate from the list. selectVolume changes
  // it just when the name is listed.
  expectSchema<model::Volumes>({
      {"volumes", "list of Volume", "[]"},
      {"selectedVolumeName", "string", R"("")"},
  });
  expectSchema<model::Volume>({
      {"isDefault", "bool", "false"},
      {"name", "string", R"("")"},
      {"mountPoint", "string", R"("")"},
  });
}

TEST(ModelSchemaTest, SystemConstantsVersionsAndCredits) {
  // capabilities is the one nested record here; the other fields are texts that start empty and
  // one list of languages.
  expectSchema<model::SystemInfo>({
      {"arch", "string", R"("")"},
      {"capabilities", "SystemCapabilities", "*"},
      {"languages", "list of string", "[]"},
      {"name", "string", R"("")"},
      {"updateMethod", "string", R"("")"},
      {"version", "string", R"("")"},
      {"workDir", "string", R"("")"},
      {"appDir", "string", R"("")"},
      {"clientId", "string", R"("")"},
      {"platform", "string", R"("")"},
      {"displayName", "string", R"("")"},
      {"kernel", "string", R"("")"},
  });
  expectSchema<model::SystemCapabilities>({
      {"clipboard", "bool", "false"},
      {"fileDialogs", "bool", "false"},
  });
  // debugGPU is a plain bool here but an optional one in LauncherSettings. There a missing value
  // differs from false, here it can't.
  expectSchema<model::Constants>({
      {"defaultJVMArguments", "string", R"("")"},
      {"defaultGameDirectory", "string", R"("")"},
      {"defaultJavaExecutable", "string", R"("")"},
      {"isGamecoreClient", "bool", "false"},
      {"debugGPU", "bool", "false"},
      {"disableGPUCommandLine", "bool", "false"},
      {"disableGPUForced", "bool", "false"},
  });
  // The same VersionInfo record is used twice: core is part of the record from the start, while
  // bootstrap may be missing.
  expectSchema<model::Versions>({
      {"core", "VersionInfo", "*"},
      {"bootstrap", "optional VersionInfo", "absent"},
      {"availableChannels", "list of string", "[]"},
  });
  expectSchema<model::VersionInfo>({
      {"name", "string", R"("")"},
      {"commit", "string", R"("")"},
      {"time", "string", R"("")"},
      {"updateAvailable", "bool", "false"},
      {"upstreamVersion", "optional string", "absent"},
  });
  // Credits and LicenseInfo are named without the model namespace, unlike the records around them.
  expectSchema<Credits>({{"libraries", "list of LicenseInfo", "[]"}});
  expectSchema<LicenseInfo>({
      {"name", "string", R"("")"},
      {"version", "string", R"("")"},
      {"url", "string", R"("")"},
      {"license", "string", R"("")"},
  });
}

TEST(ModelSchemaTest, VersionManifestRecords) {
  expectSchema<qj::ToplevelManifestFile>({
      {"latest", "map of string", "absent"},
      {"versions", "list of ToplevelVersion", "[]"},
  });
  // sha1 is optional because a manifest entry may lack it. RemoteVersionManifest then takes it
  // from the URL, so "h/cccc/1.0.json" gives "cccc". id, time, releaseTime and type are the
  // record's own fields here, not inherited from GameVersionDescriptor.
  expectSchema<qj::ToplevelVersion>({
      {"id", "string", R"("")"},
      {"time", "string", R"("")"},
      {"releaseTime", "string", R"("")"},
      {"type", "string", R"("")"},
      {"url", "string", R"("")"},
      {"sha1", "optional string", "absent"},
      {"complianceLevel", "optional int32", "absent"},
  });
  // expectSchema lists a record's own keys, so without this check a lost or changed base would go
  // unnoticed. The file form adds just complianceLevel to the manifest.
  expectBase<qj::GameVersionManifestFile, qj::GameVersionManifest>();
  expectSchema<qj::GameVersionManifestFile>({{"complianceLevel", "optional int32", "absent"}});
  expectBase<qj::GameVersionInfo, qj::GameVersionManifest>();
  // status starts as Unavailable, which has value 3. A zeroed enum would be LocalOnly, so the
  // record has to set this default itself. The empty set of issues is expected as [], like a list.
  expectSchema<qj::GameVersionInfo>({
      {"status", "GameVersionStatus", R"("Unavailable")"},
      {"hasManifest", "bool", "false"},
      {"manifestHash", "string", R"("")"},
      {"issues", "set of GameVersionIssue", "[]"},
  });
  expectSchema<qj::GameVersions>({
      {"versions", "map of GameVersionInfo", "absent"},
      {"latest", "map of string", "absent"},
  });
}

TEST(ModelSchemaTest, VersionFileRecords) {
  expectSchema<qj::GameVersionDescriptor>({
      {"id", "string", R"("")"},
      {"time", "string", R"("")"},
      {"releaseTime", "string", R"("")"},
      {"type", "string", R"("")"},
  });
  // The descriptor's four keys, such as id and type, belong to the manifest as well, although the
  // table below leaves them out.
  expectBase<qj::GameVersionManifest, qj::GameVersionDescriptor>();
  // downloads and logging are optional maps while libraries and rules are plain lists. By default
  // the maps are absent and the lists are []. minimumLauncherVersion is a number here, yet a file
  // that gives it as the text "21" is also read as 21.
  expectSchema<qj::GameVersionManifest>({
      {"arguments", "ArgumentsDescriptor", "*"},
      {"quillmereArguments", "optional string", "absent"},
      {"assets", "optional string", "absent"},
      {"assetIndex", "optional AssetIndexDescriptor", "absent"},
      {"downloads", "optional map of Downloadable", "absent"},
      {"libraries", "list of LibraryDescriptor", "[]"},
      {"logging", "optional map of LoggingDescriptor", "absent"},
      {"mainClass", "string", R"("")"},
      {"minimumLauncherVersion", "int32", "0"},
      {"inheritsFrom", "optional string", "absent"},
      {"jar", "optional string", "absent"},
      {"rules", "list of RuleDescriptor", "[]"},
      {"javaVersion", "optional JavaVersionDescriptor", "absent"},
  });
  expectSchema<qj::ArgumentsDescriptor>({
      {"game", "list of ArgumentDescriptor", "[]"},
      {"jvm", "list of ArgumentDescriptor", "[]"},
  });
  // value is a list, but a file may hold a single string: an argument with "--demo" as its value
  // reads without an error.
  expectSchema<qj::ArgumentDescriptor>({
      {"rules", "list of RuleDescriptor", "[]"},
      {"value", "list of string", "[]"},
  });
  // os is expected as {} and not as absent: it is a nested record that is always there, and its
  // three optional fields have no value by default. The action starts as Allow, the enumerator
  // with value 0.
  expectSchema<qj::RuleDescriptor>({
      {"action", "RuleAction", R"("Allow")"},
      {"os", "OSRuleDescriptor", "{}"},
      {"features", "map of bool", "absent"},
  });
  expectSchema<qj::OSRuleDescriptor>({
      {"name", "optional string", "absent"},
      {"version", "optional string", "absent"},
      {"arch", "optional string", "absent"},
  });
  // natives is a plain map and downloads an optional record. Both are absent by default, so the
  // kind column is what keeps them apart.
  expectSchema<qj::LibraryDescriptor>({
      {"name", "string", R"("")"},
      {"downloads", "optional LibraryDownloads", "absent"},
      {"natives", "map of string", "absent"},
      {"extract", "optional LibraryExtractionInfo", "absent"},
      {"rules", "list of RuleDescriptor", "[]"},
      {"url", "optional string", "absent"},
  });
  // artifact is not optional: once downloads exists it holds a LibraryDownload, which may still
  // have an empty path and size 0. Its presence alone doesn't prove that there is something to
  // fetch.
  expectSchema<qj::LibraryDownloads>({
      {"artifact", "LibraryDownload", "*"},
      {"classifiers", "optional map of LibraryDownload", "absent"},
  });
  // With the base, a LibraryDownload has four keys: sha1, size and url from Downloadable and its
  // own path.
  expectBase<qj::LibraryDownload, lanyte::Downloadable>();
  expectSchema<qj::LibraryDownload>({{"path", "string", R"("")"}});
  expectSchema<qj::LibraryExtractionInfo>({{"exclude", "list of string", "[]"}});
  expectSchema<lanyte::Downloadable>({
      {"sha1", "string", R"("")"},
      {"size", "uint64", "0"},
      {"url", "string", R"("")"},
  });
  expectBase<qj::GameFileDownloadable, lanyte::Downloadable>();
  expectSchema<qj::GameFileDownloadable>({{"id", "string", R"("")"}});
  // The chain has two steps: totalSize is added to the id of GameFileDownloadable and to the sha1,
  // size and url of Downloadable, five keys in all. size and totalSize are separate values and
  // must not be mixed up.
  expectBase<qj::AssetIndexDescriptor, qj::GameFileDownloadable>();
  expectSchema<qj::AssetIndexDescriptor>({{"totalSize", "uint64", "0"}});
  // file is optional, so a logging entry can have an argument and a type without a file to
  // download.
  expectSchema<qj::LoggingDescriptor>({
      {"argument", "string", R"("")"},
      {"file", "optional GameFileDownloadable", "absent"},
      {"type", "string", R"("")"},
  });
  expectSchema<qj::JavaVersionDescriptor>({
      {"component", "string", R"("")"},
      {"majorVersion", "uint32", "0"},
  });
}

TEST(ModelSchemaTest, AssetIndexFile) {
  // virtual is a C++ keyword, so the member behind this key must have another name. The table
  // checks the JSON key, which a rename of the member must not change.
  expectSchema<qj::AssetIndexFile>({
      {"objects", "map of AssetData", "absent"},
      {"virtual", "bool", "false"},
      {"map_to_resources", "bool", "false"},
  });
  expectSchema<qj::AssetData>({{"hash", "string", R"("")"}, {"size", "uint64", "0"}});
}

// Enum defaults in the tables above are expected as names, so renaming an enumerator changes the
// JSON text, while moving one changes its number. Both are pinned here.
TEST(ModelSchemaTest, Enums) {
  expectEnum<model::DownloadIntent>("DownloadIntent", {{"Install", 0}, {"Update", 1}, {"Repair", 2}});
  expectEnum<model::DownloadState>(
      "DownloadState", {{"Idle", 0}, {"Preparing", 1}, {"Downloading", 2}, {"Paused", 3},
                        {"Finalizing", 4}, {"CheckingDependencies", 5}, {"Succeeded", 6},
                        {"Errored", 7}, {"Cancelled", 8}});
  // Several names also occur in DownloadState with other numbers: Downloading is 1 here and 2
  // there, Paused is 10 and 3, Cancelled is 9 and 8. A state must be mapped by name, not cast from
  // one enum to the other.
  expectEnum<model::GameInstanceState>(
      "GameInstanceState",
      {{"Waiting", 0}, {"Downloading", 1}, {"LaunchFailed", 2}, {"Ready", 3}, {"Running", 4},
       {"Ended", 5}, {"Crashed", 6}, {"InstallFailed", 7}, {"UpdateFailed", 8}, {"Cancelled", 9},
       {"Paused", 10}});
  // The numbers jump from 1 to 3, so a value can't be used as an index into the list of names:
  // InstallProduct has value 3 but is the third entry, at index 2.
  expectEnum<model::ProductState>(
      "ProductState",
      {{"Idle", 0}, {"UpdateProductInfo", 1}, {"InstallProduct", 3}, {"PauseInstall", 4},
       {"ResumeInstall", 5}, {"CancelInstall", 6}, {"LaunchProduct", 7}, {"RepairProduct", 8},
       {"RemoveProduct", 9}, {"RemoveProductAndSave", 10}, {"ToggleUiUpdate", 11},
       {"NoAction", 12}});
  expectEnum<model::ProductType>("ProductType", {{"Lanyte", 0}, {"Uwp", 1}, {"LanyteAndUwp", 2}});
  // Ready is 2 and Unavailable is 3, so the numbers don't rise with how usable a version is.
  // Comparing them by size would be misleading.
  expectEnum<qj::GameVersionStatus>(
      "GameVersionStatus", {{"LocalOnly", 0}, {"OutOfDate", 1}, {"Ready", 2}, {"Unavailable", 3}});
  // These names are lower case with underscores, unlike the other enums here, and the spelling is
  // part of the expected text.
  expectEnum<qj::GameVersionIssue>("GameVersionIssue", {{"needs_download", 0},
                                                        {"modded", 1},
                                                        {"not_compliant", 2},
                                                        {"system_incompatible", 3}});
  expectEnum<qj::RuleAction>("RuleAction", {{"Allow", 0}, {"Disallow", 1}});
  expectEnum<qj::ConfigurationSortMode>("ConfigurationSortMode",
                                        {{"ByLastPlayed", 0}, {"ByName", 1}});
  expectEnum<lanyte::SelectionStrategy>(
      "SelectionStrategy", {{"STABLE_VERSIONS", 0}, {"SNAPSHOTS", 1}, {"CONTROLLED_EXPERIMENT", 2}});
  // Unknown and Nonexistent are separate results: a path whose type isn't known is not the same as
  // one that isn't there.
  expectEnum<model::LaunchErrorFileState>(
      "LaunchErrorFileState",
      {{"File", 0}, {"Directory", 1}, {"Symlink", 2}, {"Unknown", 3}, {"Nonexistent", 4}});
  // The 38 errors run from 0 to 37 without a gap. Adding one at the end keeps the existing
  // numbers; adding one in the middle shifts those after it and fails this table.
  expectEnum<model::LaunchErrors>(
      "LaunchErrors",
      {{"CANT_READ_ASSET_INDEX", 0},         {"CORRUPT_ASSET_INDEX", 1},
       {"CANT_CREATE_DIRECTORY", 2},         {"FAILED_TO_INSTALL_VERSION", 3},
       {"FAILED_TO_MOVE_DOWNLOAD", 4},       {"CANT_EXTRACT_NATIVES", 5},
       {"INVALID_LIBRARY_ZIP", 6},           {"CANT_COPY_FILE", 7},
       {"GAME_MISSING", 8},                  {"JAVA_MISSING", 9},
       {"CANT_MONITOR_GAME_OUTPUT", 10},     {"CANT_RUN_JAVA", 11},
       {"CANT_MONITOR_GAME", 12},            {"FAILED_TO_DOWNLOAD", 13},
       {"FAILED_TO_START_DOWNLOAD", 14},     {"CANT_DELETE_CORRUPT_FILE", 15},
       {"CANT_ACCESS_FILE", 16},             {"INTERNAL_ERROR", 17},
       {"CANT_CREATE_TEMP_DIR", 18},         {"CORRUPT_VERSION", 19},
       {"LOG_CONFIG_NOT_A_FILE", 20},        {"LOG_CONFIG_NOT_SUPPORTED", 21},
       {"INVALID_GAME_DIR", 22},             {"DOWNLOAD_HASH_MISMATCH", 23},
       {"MISSING_FILES_OFFLINE", 24},        {"INVALID_MANIFEST", 25},
       {"UNSUPPORTED_COMPRESSION", 26},      {"CANT_SET_PERMISSIONS", 27},
       {"CANT_MOVE_FILE", 28},               {"CANT_DELETE_FILE", 29},
       {"CANT_CREATE_SYMLINK", 30},          {"CANT_DECOMPRESS", 31},
       {"CANT_RUN_PROGRAM", 32},             {"CANT_WRITE_FILE", 33},
       {"FAILED_TO_RESOLVE_DEPENDENCIES", 34}, {"NOT_ENOUGH_SPACE_FOR_OPERATION", 35},
       {"CANT_WRITE_ON_PRODUCT_DIR", 36},    {"JAVA_VERSION_REQ_NOT_MET", 37}});
}

}  // namespace
