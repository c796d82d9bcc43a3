// The details of one version, its ancestors, their merge and the version of a launch profile.
#include <future>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "common/src/hash/SHA1.h"
#include "common/src/lanyte/ReleaseChecks.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/text/StringUtils.h"
#include "launcher/core/controller/versions/GameVersionManager.h"
#include "launcher/core/controller/versions/GameVersionManagerPrivate.h"
#include "launcher/core/controller/versions/MetadataDownload.h"
#include "launcher/core/controller/versions/VersionReading.h"
#include "launcher/core/game/launch/PathComponent.h"
#include "launcher/core/utils/CoreFileUtils.h"

namespace controller::quillmere_java {

using model::quillmere_java::GameVersionInfo;
using model::quillmere_java::GameVersions;
using model::quillmere_java::GameVersionStatus;

namespace {

// Seven characters; what follows them is the key into the store's latest map, so "latest-release"
// looks up "release".
constexpr std::string_view kLatestPrefix = "latest-";

// The manifest's SHA-1 of a version file, when it has the form of one (given, or taken from
// the entry's address): the download must then have it.
std::optional<std::string> expectedSha1(const model::quillmere_java::ToplevelVersion& entry) {
  if (!entry.sha1)
    return std::nullopt;
  // The result is compared as text with the computed hash, so capital hex digits must not make a
  // difference.
  const std::string lower = varnok::text::toLower(*entry.sha1);
  if (!lanyte::isContentSha1(lower))
    return std::nullopt;
  return lower;
}

}  // namespace

MethodResult<GameVersionInfo> GameVersionManager::requestVersionDetails(const std::string& name) {
  // This wait is all that the public form adds. The load thread calls versionDetails directly, as
  // it cannot wait for itself.
  waitForInitialLoad();
  return d->versionDetails(*this, name);
}

// Each pass looks the version up under the store's lock and then returns it, waits for a download
// another thread has started, or downloads it itself with no lock held. Only the passes that
// waited go round again.
MethodResult<GameVersionInfo> GameVersionManager::Private::versionDetails(
    GameVersionManager& manager, const std::string& name) {
  for (;;) {
    // Starts from the requested name each time, because a "latest-" name may stand for another
    // version after a wait.
    std::string id = name;
    model::quillmere_java::ToplevelVersion offered;
    std::shared_future<void> running;
    std::promise<void> fetched;
    {
      // Only the look-up holds the versions: the download may take a minute, and the UI
      // thread reads the versions to show them.
      GameVersions::WriteAccess access;
      access.lock();
      // With "1.5" as the latest release, "latest-release" becomes "1.5". An unknown type keeps
      // its name and normally fails the look-up below with NO_SUCH_VERSION.
      if (varnok::text::startsWith(id, kLatestPrefix)) {
        const auto latest = access.peek().latest.find(id.substr(kLatestPrefix.size()));
        if (latest != access.peek().latest.end())
          id = latest->second;
      }
      QUILL_LOG(Info) << "Request version details for: " << id;
      const auto known = access.peek().versions.find(id);
      if (known == access.peek().versions.end() || !isSafePathComponent(id))
        return MethodError(MethodErrorCodes::NO_SUCH_VERSION, "No such version");
      // Ready needs no download, and LocalOnly has no manifest entry to download from. The record
      // is copied, since the reference is good only while the lock is held.
      if (known->second.status == GameVersionStatus::Ready ||
          known->second.status == GameVersionStatus::LocalOnly)
        return GameVersionInfo(known->second);
      const auto& manifest = remoteManifest;
      if (!manifest || manifest->versions.count(id) == 0)
        return MethodError(MethodErrorCodes::VERSION_INFO_MISSING, "Version information missing");
      // Copied because remoteManifest may be replaced as soon as the lock is released.
      offered = manifest->versions.at(id);
      // Looking for a running download and registering this one happen under one hold of the
      // mutex; otherwise two requests could both find none and both download. The mutex is taken
      // inside the store's lock, and nothing takes them in the opposite order.
      std::lock_guard<std::mutex> held(fetchesMutex);
      if (const auto other = fetches.find(id); other != fetches.end())
        running = other->second;
      else
        fetches.emplace(id, fetched.get_future().share());
    }
    // One download per version at a time: a second request looks again once the first ended,
    // and finds the version ready, or tries itself after a failure.
    if (running.valid()) {
      // Waits with both locks released, as the downloading thread needs them to store its record
      // and to remove its entry.
      running.wait();
      continue;
    }
    MethodResult<GameVersionInfo> result = fetchVersionFile(manager, id, offered);
    {
      // The entry goes before the promise is set. In the other order a woken request could find
      // the old entry again, whose future is already done, and circle until it was removed.
      std::lock_guard<std::mutex> held(fetchesMutex);
      fetches.erase(id);
    }
    fetched.set_value();
    return result;
  }
}

// The body passes the parse and the SHA-1 comparison before the store or the disk sees it, so a
// refused download leaves the old record and file in place. versionDetails calls this for one
// request per id at a time.
MethodResult<GameVersionInfo> GameVersionManager::Private::fetchVersionFile(
    GameVersionManager& manager, const std::string& id,
    const model::quillmere_java::ToplevelVersion& offered) {
  // At most 16 << 20 = 16777216 bytes and 60000 ms. This blocks the calling thread, so the caller
  // must not hold the store's lock.
  MetadataDownload download =
      downloadMetadata(netQueue, offered.url, kVersionFileTimeoutMs, kMaxVersionFileBytes);
  if (download.outcome == MetadataDownload::Outcome::NoQueue) {
    QUILL_LOG(Error) << "Unable to fetch remote manifest, no available Netqueue";
    return MethodError(MethodErrorCodes::FAILED_TO_FIND_MANIFEST_RELEASE,
                       "Failed to get game version manifest");
  }
  if (download.outcome == MetadataDownload::Outcome::Failed) {
    QUILL_LOG(Error) << "Failed to get game version manifest from " << offered.url;
    QUILL_LOG_REPORT(Error) << "Failed to get game version manifest";
    return MethodError(MethodErrorCodes::MANIFEST_MISSING, "Failed to get game version manifest");
  }
  QUILL_LOG(Info) << "Got game version " << id << " manifest from " << offered.url;
  const auto invalid = [] {
    QUILL_LOG_REPORT(Error) << "Downloaded invalid manifest";
    return MethodError(MethodErrorCodes::MANIFEST_INVALID, "Downloaded invalid manifest");
  };
  const auto file = readVersionFile(download.body, offered.url, UnknownKeyLevel::Debug);
  if (!file)
    return invalid();
  // Hashes the body as received. The same text is written below, so the scan of the next start
  // computes the same value and can find the version Ready.
  const std::string hash = varnok::hash::sha1OfString(download.body);
  // The version file names the main class, the JVM options and every library address: a text
  // the manifest does not vouch for is not used.
  if (const auto expected = expectedSha1(offered); expected && *expected != hash) {
    QUILL_LOG(Error) << "Version file of " << id << " from " << offered.url << " has SHA-1 "
                     << hash << ", the manifest gives " << *expected;
    return invalid();
  }
  GameVersionInfo record;
  static_cast<model::quillmere_java::GameVersionManifest&>(record) = *file;
  record.manifestHash = hash;
  record.hasManifest = true;
  // Done before the file is written: a full disk costs only the copy for the next start, not this
  // run's use of the version. It also sets the status and issues of the record returned at the
  // end.
  manager.setVersionInfo(record);

  const varnok::filesystem::path target = versionFile(id);
  const varnok::filesystem::path directory = target.parent_path();
  std::error_code ec;
  if (!filesystem.create_directories(directory, ec) || ec) {
    QUILL_LOG(Error) << "Unable to create folder for version file " << directory << " : "
                     << errorText(ec);
    QUILL_LOG_REPORT(Error) << "Unable to create folder for version file";
  } else if (const std::error_code writeError =
                 varnok::filesystem::writeWholeFile(filesystem, target, download.body)) {
    QUILL_LOG(Error) << "Unable to write version file " << target << " : " << errorText(writeError);
    QUILL_LOG_REPORT(Error) << "Unable to write version file";
  }
  return record;
}

// Brings the ancestors into the store, which resolveInheritedVersion needs, as it downloads
// nothing. An empty result means success; an error stops the walk, and ancestors fetched before it
// stay stored.
std::optional<MethodError> GameVersionManager::fetchParentVersions(const GameVersionInfo& version) {
  // A chain that returns to a version already walked would otherwise never end.
  std::set<std::string> walked = {version.id};
  std::optional<std::string> parent = version.inheritsFrom;
  while (parent) {
    // If A inherits from B and B from A, walked starts as {A}, takes B, and then refuses A, which
    // ends the walk with the error.
    if (!walked.insert(*parent).second) {
      QUILL_LOG(Error) << "Circular version dependency: " << *parent << " while resolving "
                       << version.id;
      QUILL_LOG_REPORT(Error) << "Circular version dependency found";
      return MethodError(MethodErrorCodes::CIRCULAR_DEPENDENCY,
                         "start.warning.circular_dependency");
    }
    MethodResult<GameVersionInfo> details = requestVersionDetails(*parent);
    if (!details.ok())
      return details.error;
    // A parent may be given as a "latest-" name, so the id it led to is noted as well; a later
    // return under either name is then noticed.
    walked.insert(details.value->id);
    parent = details.value->inheritsFrom;
  }
  return std::nullopt;
}

// Follows inheritsFrom through the stored records from the requested version up to the root, then
// applies them in the opposite direction. An ancestor that is not stored is an error here, so
// fetchParentVersions should have run before.
MethodResult<JavaLaunchConfiguration> GameVersionManager::resolveInheritedVersion(
    const std::string& id) {
  waitForInitialLoad();
  GameVersions::WriteAccess access;
  const GameVersions& versions = access.peek();
  const auto start = versions.versions.find(id);
  if (start == versions.versions.end())
    return MethodError(MethodErrorCodes::VERSION_INFO_MISSING, "start.warning.unknown_version");
  // The pointers lead into the store's map, so access has to live until the last applyVersion.
  std::vector<const GameVersionInfo*> chain;  // root first
  std::set<const GameVersionInfo*> inChain;
  const GameVersionInfo* current = &start->second;
  while (true) {
    // Comparing addresses is enough: the map has one record per id, so meeting an address again
    // means meeting the version again.
    if (!inChain.insert(current).second) {
      QUILL_LOG(Error) << "Circular version dependency: " << current->id << " while resolving "
                       << id;
      QUILL_LOG_REPORT(Error) << "Circular version dependency found";
      return MethodError(MethodErrorCodes::CIRCULAR_DEPENDENCY,
                         "start.warning.circular_dependency");
    }
    // Tested for every ancestor as well as the version itself: level 21 passes, 22 does not.
    if (current->minimumLauncherVersion > kLauncherVersionFileLevel)
      return MethodError(MethodErrorCodes::OBSOLETE, "start.warning.launcher_is_old");
    // Inserting at the front turns the walk round: a version "mod" that inherits from "1.5" gives
    // the chain 1.5, mod.
    chain.insert(chain.begin(), current);
    if (!current->inheritsFrom)
      break;
    const auto parent = versions.versions.find(*current->inheritsFrom);
    if (parent == versions.versions.end()) {
      QUILL_LOG(Error) << "Version " << *current->inheritsFrom << " inherited from version "
                       << current->id << " does not exist while resolving " << id;
      QUILL_LOG_REPORT(Error) << "Version has unknown parent";
      return MethodError(MethodErrorCodes::VERSION_INFO_MISSING, "start.warning.unknown_parent");
    }
    current = &parent->second;
  }
  JavaLaunchConfiguration configuration;
  // Root first, so each version is applied on top of those it inherits from.
  for (const GameVersionInfo* version : chain)
    configuration.applyVersion(*version);
  return configuration;
}

// Only chooses an id and checks that it is known. The version may still lack its file, which
// requestVersionDetails is there to download.
MethodResult<std::string> GameVersionManager::resolveVersionID(
    const std::string& type, const std::optional<std::string>& lastVersionId) {
  waitForInitialLoad();
  GameVersions::WriteAccess access;
  const GameVersions& versions = access.peek();
  // Used in log lines only; "NULL" never takes part in the choice.
  const std::string last = lastVersionId.value_or("NULL");
  // A "latest-" type wins over the last version id: type "latest-snapshot" with "1.5" plays the
  // latest snapshot. Another type plays its last version id, or the latest release if it has none.
  std::string id = varnok::text::startsWith(type, kLatestPrefix) ? type
                   : lastVersionId                                ? *lastVersionId
                                                                  : std::string("latest-release");
  // Tests the chosen id and not the type, as a profile's last version id may itself be a "latest-"
  // name.
  if (varnok::text::startsWith(id, kLatestPrefix)) {
    const std::string latestType = id.substr(kLatestPrefix.size());
    const auto latest = versions.latest.find(latestType);
    if (latest == versions.latest.end()) {
      QUILL_LOG(Error) << "resolveVersionID: " << "Unknown latest version for type: " << latestType;
      QUILL_LOG_REPORT(Error) << "resolveVersionID: " << "Unknown latest version for type";
      return MethodError(MethodErrorCodes::NO_SUCH_VERSION, "Invalid version type");
    }
    id = latest->second;
  }
  // Also covers an id taken from the latest map, which is separate from the map of records.
  if (versions.versions.count(id) == 0) {
    QUILL_LOG(Error) << "resolveVersionID: " << "Failed to find version " << id
                     << " while resolving " << type << ":" << last;
    QUILL_LOG_REPORT(Error) << "resolveVersionID: " << "Failed to find version";
    return MethodError(MethodErrorCodes::NO_SUCH_VERSION, "No such version");
  }
  QUILL_LOG(Info) << "resolveVersionID: " << "Resolved " << type << ":" << last << " to " << id;
  return id;
}

}  // namespace controller::quillmere_java
