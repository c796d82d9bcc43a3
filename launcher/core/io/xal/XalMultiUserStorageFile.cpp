// The credentials file of the sign-in library's storage: loading, the legacy file and the merge
// of the game's credentials.
#include <system_error>

#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/JsonConversion.h"
#include "launcher/core/io/xal/XalMultiUserStorage.h"
#include "launcher/core/utils/CoreFileUtils.h"

namespace io {
namespace {

constexpr const char* kCredentialsFile = "launcher_msa_credentials.bin";
constexpr const char* kGameCredentialsSuffix = ".torvanel";
constexpr const char* kLegacyFile = "launcher_msa_credentials.json";
constexpr const char* kUnknownKey = "Unknown key";

// Each problem as a breadcrumb: unknown members are warnings, the rest errors. True when an
// error was seen.
bool reportJsonErrors(const reflection::JsonErrors& errors) {
  // Only errors make the result true, so a file with members this build does not know still loads,
  // with a warning for each.
  bool failed = false;
  for (const auto& [path, message] : errors.errors()) {
    if (message == kUnknownKey) {
      QUILL_LOG_BREADCRUMB(Warning, xboxlive) << path << ": " << message;
    } else {
      QUILL_LOG_BREADCRUMB(Error, xboxlive) << path << ": " << message;
      failed = true;
    }
  }
  return failed;
}

}  // namespace

bool XalMultiUserStorage::parseStorageData(Json::Value& json, XalStorageData& target) {
  // A null document counts as parsed and leaves target as it was.
  if (json.isNull())
    return true;
  reflection::JsonErrors errors([] { return std::string(kCredentialsFile); });
  reflection::fromJson(target, json, errors);
  if (reportJsonErrors(errors)) {
    QUILL_LOG_REPORT(Error) << "Failed to parse XAL storage JSON to data structure";
    return false;
  }
  return true;
}

bool XalMultiUserStorage::loadFromFile() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  std::optional<Json::Value> json = fileSaver.load();
  if (!json)
    return false;
  QUILL_BREADCRUMB(Info, xboxlive) << "Parsing content from MSA File";
  if (!parseStorageData(*json, data)) {
    fileSaver.keepLoadedFileAside();
    return false;
  }
  return true;
}

void XalMultiUserStorage::deleteLegacyFile() {
  const varnok::filesystem::path legacy = directory / kLegacyFile;
  std::error_code error;
  if (filesystem->remove(legacy, error)) {
    QUILL_LOG(Debug) << "Deleted or was already deleted '" << legacy << "'";
  } else {
    QUILL_LOG_REPORT(Warning) << "Failed to remove '" << legacy << "' - " << error.message();
  }
}

void XalMultiUserStorage::onGameClosed() {
  QUILL_BREADCRUMB(Info, xboxlive) << "Game closed, merging game credentials into main storage";
  mergeGameCredentialsFile();
}

void XalMultiUserStorage::mergeGameCredentialsFile() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // The game's file sits beside the launcher's own, as launcher_msa_credentials.bin.torvanel.
  const varnok::filesystem::path gameFile =
      directory / (std::string(kCredentialsFile) + kGameCredentialsSuffix);
  std::string text;
  if (const std::error_code error =
          varnok::filesystem::readWholeFileProtected(*filesystem, gameFile, text)) {
    // A missing file is the normal case and passes without a log entry. Any read error returns
    // here, before the removal at the end, so a file that could not be read is still there for the
    // next merge.
    if (error != std::errc::no_such_file_or_directory) {
      QUILL_BREADCRUMB(Error, file) << "Failed to read " << gameFile
                                    << ". Error: " << error.message();
    }
    return;
  }
  QUILL_BREADCRUMB(Info, xboxlive) << "Merging Torvanel credentials file...";
  XalStorageData gameData;
  bool parsed = true;
  // An empty file skips parsing and counts as parsed: nothing is merged, and the file is still
  // removed below.
  if (!text.empty()) {
    reflection::JsonErrors syntax([] { return std::string(kCredentialsFile); });
    Json::Value json = reflection::parseJson(text.data(), text.size(), syntax);
    parsed = parseStorageData(json, gameData);
    if (!parsed)
      QUILL_LOG_REPORT(Error) << "Failed to parse contents from Torvanel credentials file";
  }
  bool merged = false;
  if (parsed) {
    // Only the credentials are taken over; the active user and deviceId in the game's file are
    // ignored. Where both sides hold a key, the game's value replaces the launcher's.
    for (const auto& [userMapKey, entries] : gameData.credentials) {
      for (const auto& [key, content] : entries) {
        // Device-wide keys, and all keys when there is no secure storage, go straight into the
        // file layer: "ClockSkew" under "common" lands in data.credentials["common"]["ClockSkew"].
        // Another key of user 123 is stored securely as "123|<key>" first and mirrored afterwards.
        if (!secureStorage || isAgnosticKey(key)) {
          data.credentials[userMapKey][key] = content;
          merged = true;
        } else if (secureStorage->addOrUpdate(makeUserTokenKey(userMapKey, key), content)) {
          // Kept out of the file when it failed, so the file never claims a lost value.
          merged |= mirror(userMapKey, key, content);
        }
      }
    }
  }
  // One save covers the whole merge, and it comes before the game's file is removed.
  if (merged)
    fileSaver.saveNow(reflection::toJson(data));
  std::error_code ignored;
  // This also runs after a failed parse, so a malformed file is not reported again at every game
  // close.
  filesystem->remove(gameFile, ignored);
}

}  // namespace io
