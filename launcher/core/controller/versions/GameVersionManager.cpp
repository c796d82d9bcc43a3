/*
 * Fills the gameVersions store from the launch profiles, the version files on disk and a version
 * manifest, and gives each record a status by comparing the SHA-1 of its version file with the
 * manifest's. The constructor starts initialLoad on its own thread: profile ids, cached manifest,
 * disk scan, then fetchAndMerge, which fetchRemoteVersions later repeats on the caller's thread.
 * The steps share the store and remoteManifest, both used under the store's lock, while the
 * downloads run without it. The order matters, because a later step overwrites or judges what an
 * earlier one left.
 */
#include "launcher/core/controller/versions/GameVersionManager.h"

#include <algorithm>
#include <future>
#include <utility>
#include <vector>

#include "common/src/build/Constants.h"
#include "common/src/hash/SHA1.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/text/Iso8601.h"
#include "common/src/text/StringUtils.h"
#include "launcher/core/controller/versions/GameVersionManagerPrivate.h"
#include "launcher/core/controller/versions/MetadataDownload.h"
#include "launcher/core/controller/versions/VersionReading.h"
#include "launcher/core/game/launch/PathComponent.h"
#include "launcher/core/model/JointWriteAccess.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "launcher/core/utils/CoreFileUtils.h"

namespace controller::quillmere_java {

using model::quillmere_java::GameVersionInfo;
using model::quillmere_java::GameVersionIssue;
using model::quillmere_java::GameVersions;
using model::quillmere_java::GameVersionStatus;
using model::quillmere_java::RemoteVersionManifest;
using varnok::filesystem::path;

namespace {

// Whether `file`, installed as the latest of its type so far being `current`, takes its place.
bool becomesLatest(const GameVersions& versions, const std::string& current,
                   const model::quillmere_java::GameVersionManifestFile& file) {
  // The caller reads the current latest with operator[], which makes an empty string for a type
  // not met before, so empty means that the first file of a type wins, even one that inherits.
  if (current.empty())
    return true;
  if (file.inheritsFrom)
    return false;
  // The times are compared through the stored record. With release times in June and November the
  // November file wins in either scan order; on equal or unreadable times the current one stays.
  const auto known = versions.versions.find(current);
  if (known == versions.versions.end())
    return false;
  const auto currentTime = varnok::text::parseIso8601(known->second.releaseTime);
  const auto fileTime = varnok::text::parseIso8601(file.releaseTime);
  return currentTime && fileTime && *currentTime < *fileTime;
}

}  // namespace

// The file system is kept by reference and used by the load thread, so it must outlive the
// manager.
GameVersionManager::Private::Private(varnok::filesystem::base_filesystem& fs, path work,
                                     std::weak_ptr<varnok::net::NetQueue> queue)
    : filesystem(fs), workDir(std::move(work)), netQueue(std::move(queue)) {}

// Id "1.5" gives versions/1.5/1.5.json. The id is not checked here: versionDetails tests
// isSafePathComponent first, and the scan passes names it has just listed.
path GameVersionManager::Private::versionFile(const std::string& id) const {
  return workDir / "versions" / path::from_generic_string(id) /
         path::from_generic_string(id + ".json");
}

// Lies in the directory that scanInstalledVersions lists; the scan passes over it because it is no
// directory.
path GameVersionManager::Private::manifestCacheFile() const {
  return workDir / "versions" / "version_manifest_v2.json";
}

// Profile ids go first because addProfileVersions sets Unavailable on whatever record it meets,
// and would undo the status of a scanned version. The cached manifest must be in place before the
// scan, since setVersionInfo judges each installed file against it. A step that fails logs and
// returns, so the next one still runs.
void GameVersionManager::Private::initialLoad(GameVersionManager& manager) {
  QUILL_LOG(Debug) << "Reading local versions ...";
  addProfileVersions();
  readCachedVersionManifest();
  scanInstalledVersions(manager);
  QUILL_LOG(Debug) << "Loading local versions done.";
  fetchAndMerge(manager);
}

// The merge and the refresh run even when the download failed. They then work with the manifest
// already in memory, which is the cached one, one from an earlier successful fetch, or none.
void GameVersionManager::Private::fetchAndMerge(GameVersionManager& manager) {
  QUILL_LOG(Debug) << "Fetching remote versions ...";
  fetchVersionManifest();
  mergeRemoteVersions(manager);
  refreshAfterFetch(manager);
  QUILL_LOG(Debug) << "Fetching remote versions done.";
}

void GameVersionManager::Private::addProfileVersions() {
  model::JointWriteAccess<model::quillmere_java::LauncherProfilesFile, GameVersions> access;
  GameVersions& versions = access.get<GameVersions>();
  for (const auto& [key, profile] :
       access.peek<model::quillmere_java::LauncherProfilesFile>().profiles) {
    // "latest-release" and its like stand for a changing version and would make a record under a
    // name that is no id; resolveVersionID translates them when they are needed.
    if (!profile.lastVersionId || varnok::text::startsWith(*profile.lastVersionId, "latest-"))
      continue;
    const std::string& id = *profile.lastVersionId;
    // The id would name a directory; a profile naming something else plays nothing.
    if (!isSafePathComponent(id))
      continue;
    // Profiles that name the same version share one record. Unavailable is provisional: the scan
    // replaces the record if the version is installed, and the merge computes the status anew.
    GameVersionInfo& record = versions.versions[id];
    record.id = id;
    record.status = GameVersionStatus::Unavailable;
    QUILL_LOG(Debug) << "Found version " << id << " from configuration " << key;
  }
}

void GameVersionManager::Private::readCachedVersionManifest() {
  const path file = manifestCacheFile();
  std::string text;
  // Logged as Info only, as a first start has no cache yet. remoteManifest then stays empty and
  // the scan marks what it finds LocalOnly.
  if (const std::error_code ec = varnok::filesystem::readWholeFile(filesystem, file, text)) {
    QUILL_LOG(Info) << "Couldn't read local cache of the Varnok versions manifest: "
                    << errorText(ec);
    return;
  }
  QUILL_LOG(Info) << "Reading local cache of the Varnok versions manifest (" << file.filename()
                  << ")...";
  auto manifest = readVersionManifest(text, file.filename());
  if (!manifest) {
    QUILL_LOG_REPORT(Error) << "Available versions manifest could not be parsed!";
    return;
  }
  GameVersions::WriteAccess access;
  access.lock();
  // The true marks the manifest as cached: computeStatus uses it like a fresh one, but
  // mergeRemoteVersions adds no versions from it and refreshAfterFetch downloads nothing because
  // of it.
  remoteManifest = RemoteVersionManifest::fromFile(*manifest, true);
}

void GameVersionManager::Private::scanInstalledVersions(GameVersionManager& manager) {
  const path dir = workDir / "versions";
  const auto cantRead = [&](const std::error_code& ec) {
    QUILL_LOG(Error) << "Can't read directory " << dir << ": " << ec.message();
    QUILL_LOG_REPORT(Error) << "Cant read directory";
  };
  std::error_code ec;
  const std::unique_ptr<varnok::filesystem::base_directory> listing =
      filesystem.open_directory(dir, ec);
  if (!listing || ec) {
    cantRead(ec);
    return;
  }
  QUILL_LOG(Info) << "Looking for installed versions in " << dir;
  // Made at the first subdirectory and kept until the scan returns. setVersionInfo locks the store
  // again inside it, which works because the lock is recursive.
  std::optional<GameVersions::WriteAccess> access;
  std::string name;
  while (true) {
    // next returns false both at the end of the listing and on an error; only ec tells them apart.
    if (!listing->next(ec, name)) {
      if (ec)
        cantRead(ec);
      return;
    }
    if (filesystem.status(dir / path::from_generic_string(name), ec).type !=
        varnok::filesystem::file_type::directory)
      continue;
    if (!access)
      access.emplace();
    const path file = versionFile(name);
    const auto type = filesystem.status(file, ec).type;
    // A folder without its json file is skipped, not removed from the store: a record that a
    // profile made for that name stays.
    if (type != varnok::filesystem::file_type::regular) {
      QUILL_LOG(Warning) << "Path is not a regular file but of type " << static_cast<int>(type);
      QUILL_LOG(Warning) << "Version " << name << " doesn't have a json file.";
      continue;
    }
    std::string text;
    if (const std::error_code readError = varnok::filesystem::readWholeFile(filesystem, file, text)) {
      QUILL_LOG(Error) << "Couldn't open version " << name << ": " << readError.message();
      continue;
    }
    if (text.empty()) {
      QUILL_LOG(Warning) << "Version " << name << " is empty?";
      continue;
    }
    QUILL_LOG(Info) << "Parsing version " << name;
    auto parsed = readVersionFile(text, name + ".json", UnknownKeyLevel::Warning);
    if (!parsed)
      continue;
    GameVersions& versions = access->get();
    // Decided before the new record is stored, so the file is compared with the previous latest,
    // whose record an earlier pass has stored.
    if (becomesLatest(versions, versions.latest[parsed->type], *parsed))
      versions.latest[parsed->type] = parsed->id;
    GameVersionInfo record;
    // Copies only the manifest part of the record; status and issues are filled in by
    // setVersionInfo below.
    static_cast<model::quillmere_java::GameVersionManifest&>(record) = *parsed;
    // Taken over the text as read, not over the parsed form, because computeStatus compares it
    // with the SHA-1 the manifest gives for the file.
    record.manifestHash = varnok::hash::sha1OfString(text);
    record.hasManifest = true;
    // Stores under the id inside the file, not under the directory's name, and replaces a record
    // made from a profile.
    manager.setVersionInfo(record);
  }
}

void GameVersionManager::Private::fetchVersionManifest() {
  // The time in "_t" changes every second, so a cache that goes by the address has no older answer
  // for it.
  const std::string url = serviceAddresses().gameMetadataBaseUrl + "/qm" + "/game/" +
                          "version_manifest_v2.json" + "?_t=" +
                          varnok::text::currentTimeIso8601Seconds();
  MetadataDownload download = downloadMetadata(netQueue, url, kManifestTimeoutMs, kMaxManifestBytes);
  if (download.outcome == MetadataDownload::Outcome::NoQueue) {
    QUILL_LOG(Error) << "Unable to fetch remote manifest, no available Netqueue";
    return;
  }
  if (download.outcome == MetadataDownload::Outcome::Failed) {
    QUILL_LOG(Error) << "Failed to get available versions manifest from " << url;
    QUILL_LOG_REPORT(Error) << "Failed to get available versions manifest";
    return;
  }
  QUILL_LOG(Info) << "Got available versions manifest from " << url;
  // Parsed before anything is replaced: an unreadable answer leaves both the manifest in memory
  // and the cache file as they were.
  auto manifest = readVersionManifest(download.body, url);
  if (!manifest) {
    QUILL_LOG_REPORT(Error) << "Remote versions manifest could not be parsed!";
    return;
  }
  {
    // The lock covers only the replacement; the cache file is written after its release. If that
    // write fails, the new manifest still serves this run.
    GameVersions::WriteAccess access;
    access.lock();
    remoteManifest = RemoteVersionManifest::fromFile(*manifest, false);
  }
  const path file = manifestCacheFile();
  const path directory = file.parent_path();
  std::error_code ec;
  if (!filesystem.create_directories(directory, ec) || ec) {
    QUILL_LOG(Error) << "create folder for main version manifest file " << directory << " : "
                     << errorText(ec);
    QUILL_LOG_REPORT(Error) << "Unable to create folder for main version manifest file";
    return;
  }
  // Writes the body as received, so that the next start parses the same text.
  if (const std::error_code writeError =
          varnok::filesystem::writeWholeFile(filesystem, file, download.body)) {
    QUILL_LOG(Error) << "Unable to write main version manifest file " << file << " : "
                     << errorText(writeError);
    QUILL_LOG_REPORT(Error) << "Unable to write main version manifest file";
  }
}

void GameVersionManager::Private::mergeRemoteVersions(GameVersionManager& manager) {
  GameVersions::WriteAccess access;
  GameVersions& versions = access.get();
  if (remoteManifest && !remoteManifest->fromCache) {
    for (const auto& [id, entry] : remoteManifest->versions) {
      // Existing records are kept, since they may hold the contents of an installed file, which a
      // manifest entry lacks.
      if (versions.versions.count(id) == 0)
        versions.versions.emplace(id, model::quillmere_java::makeVersionInfo(entry));
    }
  }
  // Runs over all records, with a cached manifest or none too, because the statuses from the scan
  // were judged against the manifest of that moment.
  for (auto& [id, record] : versions.versions)
    manager.computeStatus(record);
}

void GameVersionManager::Private::refreshAfterFetch(GameVersionManager& manager) {
  // The versions to fetch are chosen under the lock and fetched without it: each fetch is a
  // download, and the UI thread reads the versions meanwhile.
  std::vector<std::string> toFetch;
  {
    GameVersions::WriteAccess access;
    access.lock();
    // Only a downloaded manifest starts downloads.
    if (!remoteManifest || remoteManifest->fromCache)
      return;
    const RemoteVersionManifest& manifest = *remoteManifest;
    for (const auto& [id, entry] : manifest.versions) {
      const auto record = access.peek().versions.find(id);
      if (record != access.peek().versions.end() &&
          record->second.status == GameVersionStatus::OutOfDate)
        toFetch.push_back(id);
    }
    // The manifest's word replaces the latest version that the scan chose by release time. A type
    // whose latest is unchanged queues nothing here.
    for (const auto& [type, id] : manifest.latest) {
      GameVersions& versions = access.get();
      const auto current = versions.latest.find(type);
      if (current != versions.latest.end() && current->second == id)
        continue;
      versions.latest[type] = id;
      GameVersionInfo& record = versions.versions[id];
      if (record.id.empty())
        record.id = id;
      // Two types may name one version: if release and snapshot both give "1.5" and it has no
      // file, the first queues it and the second finds it queued.
      if (!record.hasManifest && std::find(toFetch.begin(), toFetch.end(), id) == toFetch.end())
        toFetch.push_back(id);
    }
  }
  // Calls versionDetails, not requestVersionDetails: this may run on the load thread, where
  // waiting for the initial load would never end. A failure is dropped, so the remaining versions
  // still get their turn.
  for (const std::string& id : toFetch)
    (void)versionDetails(manager, id);
}

// Reads remoteManifest, so the caller must hold the store's lock.
void GameVersionManager::Private::computeStatus(GameVersionInfo& record) const {
  // Records are judged repeatedly; without this, issues from an earlier manifest would remain.
  record.issues.clear();
  // With nothing to compare against, the version counts as local and gets no issue, not even
  // modded.
  if (!remoteManifest) {
    record.status = GameVersionStatus::LocalOnly;
    return;
  }
  const auto entry = remoteManifest->versions.find(record.id);
  if (entry == remoteManifest->versions.end()) {
    record.status = GameVersionStatus::LocalOnly;
    record.issues.insert(GameVersionIssue::modded);
    return;
  }
  // For a listed version: no file gives Unavailable, a file whose SHA-1 equals the entry's gives
  // Ready, and a file with another one gives OutOfDate, which refreshAfterFetch then queues.
  if (!record.hasManifest) {
    record.status = GameVersionStatus::Unavailable;
  } else if (entry->second.sha1 && *entry->second.sha1 == record.manifestHash) {
    record.status = GameVersionStatus::Ready;
  } else {
    record.status = GameVersionStatus::OutOfDate;
    record.issues.insert(GameVersionIssue::needs_download);
  }
  if (!entry->second.complianceLevel || *entry->second.complianceLevel < 1)
    record.issues.insert(GameVersionIssue::not_compliant);
}

GameVersionManager::GameVersionManager(varnok::filesystem::base_filesystem& filesystem,
                                       const path& workDir,
                                       std::weak_ptr<varnok::net::NetQueue> netQueue)
    : d(std::make_unique<Private>(filesystem, workDir, std::move(netQueue))) {
  // Started in the body, once d exists, because the new thread uses it at once. That thread must
  // not touch initialLoadDone, which is still being assigned here.
  d->initialLoadDone = std::async(std::launch::async, [this] { d->initialLoad(*this); });
}

// The load thread uses this object and d, so neither may go before it has ended.
GameVersionManager::~GameVersionManager() { waitForInitialLoad(); }

// Calls wait and not get, so an exception that ended the load is not rethrown here.
void GameVersionManager::waitForInitialLoad() const { d->initialLoadDone.wait(); }

MethodResult<void> GameVersionManager::fetchRemoteVersions() {
  waitForInitialLoad();
  d->fetchAndMerge(*this);
  return {};
}

// One lock spans both steps, so the stored status belongs to the manifest then in memory. The
// caller's record is updated too, and fetchVersionFile returns it with its status.
void GameVersionManager::setVersionInfo(GameVersionInfo& record) {
  GameVersions::WriteAccess access;
  access.lock();
  computeStatus(record);
  access.get().versions.insert_or_assign(record.id, record);
}

// The lock protects remoteManifest; a record that lies in the store needs the caller's own access,
// as mergeRemoteVersions has.
void GameVersionManager::computeStatus(GameVersionInfo& record) {
  GameVersions::WriteAccess access;
  access.lock();
  d->computeStatus(record);
}

}  // namespace controller::quillmere_java
