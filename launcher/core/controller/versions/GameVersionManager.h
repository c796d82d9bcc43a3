#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "launcher/core/controller/MethodResult.h"
#include "launcher/core/game/launch/JavaLaunchConfiguration.h"
#include "launcher/core/model/quillmere_java/GameVersions.h"

namespace varnok::net {
class NetQueue;
}

namespace controller::quillmere_java {

// Keeps the model "gameVersions": the versions installed below the work directory's
// "versions", those the launch profiles name and those the metadata service's version manifest
// offers, each with its status and issues, and the newest version per type. The manifest's last
// good download is cached as versions/version_manifest_v2.json.
//
// Threads: the construction leaves the initial load to a thread of the manager's own, so that
// a start waits neither for the version files nor for the metadata service; the model fills
// as the load goes. Every other operation runs on its caller's thread and blocks it; downloads
// run on the network queue's worker while the caller waits. Each operation holds the
// gameVersions store's write access (a recursive lock) for its whole run, the downloads of a
// details request included, so concurrent requests for one version download it once; the
// in-memory manifest is replaced only under that lock. A caller must not hold that lock while
// it calls an operation that waits for the initial load. Owned by the controller through a
// shared pointer; destroying the manager waits for its initial load.
class GameVersionManager {
 public:
  class Private;

  // Starts the initial load on the manager's thread: the profile versions, the cached manifest
  // and the installed versions, then the manifest download, the merge and the refresh of
  // out-of-date versions. Nothing of it fails the construction.
  GameVersionManager(varnok::filesystem::base_filesystem& filesystem,
                     const varnok::filesystem::path& workDir,
                     std::weak_ptr<varnok::net::NetQueue> netQueue);
  ~GameVersionManager();
  GameVersionManager(const GameVersionManager&) = delete;
  GameVersionManager& operator=(const GameVersionManager&) = delete;

  // Returns once the initial load, its manifest download included, has finished. The
  // operations below, but setVersionInfo and computeStatus, wait for it first, so that they
  // answer as after a start that had waited for the manifest.
  void waitForInitialLoad() const;

  // Downloads the manifest again, merges it and refreshes; failures are only logged.
  MethodResult<void> fetchRemoteVersions();

  // Computes the record's status and issues, then stores a copy under its id. Neither waits:
  // the initial load itself uses them.
  void setVersionInfo(model::quillmere_java::GameVersionInfo& record);
  // Status and issues of one record against the in-memory manifest.
  void computeStatus(model::quillmere_java::GameVersionInfo& record);

  // The full record of a version ("latest-<type>" names the newest of that type), its version
  // file downloaded when it is out of date or missing. A download is used only when its SHA-1
  // matches the manifest's.
  MethodResult<model::quillmere_java::GameVersionInfo> requestVersionDetails(const std::string& id);
  // requestVersionDetails for every ancestor; ends with CIRCULAR_DEPENDENCY when the chain
  // returns to a version already walked.
  std::optional<MethodError> fetchParentVersions(
      const model::quillmere_java::GameVersionInfo& version);
  // The launch configuration of the version merged with its ancestors, root first; downloads
  // nothing.
  MethodResult<JavaLaunchConfiguration> resolveInheritedVersion(const std::string& id);
  // The version id a profile of this type and last version id plays.
  MethodResult<std::string> resolveVersionID(const std::string& type,
                                             const std::optional<std::string>& lastVersionId);

 private:
  std::unique_ptr<Private> d;
};

// The launcher's version-file level: a version that needs more cannot be launched.
inline constexpr int kLauncherVersionFileLevel = 21;

}  // namespace controller::quillmere_java
