#pragma once

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "launcher/core/controller/versions/GameVersionManager.h"
#include "launcher/core/model/quillmere_java/RemoteVersionManifest.h"

namespace controller::quillmere_java {

// The state and steps of GameVersionManager. remoteManifest is read and replaced only under
// the gameVersions store's lock.
class GameVersionManager::Private {
 public:
  Private(varnok::filesystem::base_filesystem& filesystem, varnok::filesystem::path workDir,
          std::weak_ptr<varnok::net::NetQueue> netQueue);

  // The local state, then the remote one; on initialLoadDone's thread.
  void initialLoad(GameVersionManager& manager);
  void fetchAndMerge(GameVersionManager& manager);
  // requestVersionDetails without waiting for the initial load, which calls it.
  MethodResult<model::quillmere_java::GameVersionInfo> versionDetails(GameVersionManager& manager,
                                                                      const std::string& name);
  // Downloads the offered version file and stores it; holds no lock while it downloads.
  MethodResult<model::quillmere_java::GameVersionInfo> fetchVersionFile(
      GameVersionManager& manager, const std::string& id,
      const model::quillmere_java::ToplevelVersion& offered);

  void addProfileVersions();
  void readCachedVersionManifest();
  void scanInstalledVersions(GameVersionManager& manager);
  void fetchVersionManifest();
  void mergeRemoteVersions(GameVersionManager& manager);
  void refreshAfterFetch(GameVersionManager& manager);
  void computeStatus(model::quillmere_java::GameVersionInfo& record) const;

  // versions/<id>/<id>.json below the work directory.
  [[nodiscard]] varnok::filesystem::path versionFile(const std::string& id) const;
  [[nodiscard]] varnok::filesystem::path manifestCacheFile() const;

  varnok::filesystem::base_filesystem& filesystem;
  const varnok::filesystem::path workDir;
  const std::weak_ptr<varnok::net::NetQueue> netQueue;
  std::optional<model::quillmere_java::RemoteVersionManifest> remoteManifest;
  // The version files being downloaded, each ended when its download has; taken inside the
  // gameVersions store's lock, never the other way round.
  std::mutex fetchesMutex;
  std::map<std::string, std::shared_future<void>> fetches;  // Guarded by fetchesMutex.
  // The initial load; set once by the construction, then only waited on.
  std::shared_future<void> initialLoadDone;
};

// An error's category name and value, as the messages of failed cache and version-file
// writes show them.
inline std::string errorText(const std::error_code& ec) {
  return std::string(ec.category().name()) + ":" + std::to_string(ec.value());
}

// Addresses and limits of the metadata service.
inline constexpr std::int32_t kManifestTimeoutMs = 5000;
// A person waits on a version file: the transfer has a deadline besides the low-speed limit.
inline constexpr std::int32_t kVersionFileTimeoutMs = 60000;
inline constexpr std::size_t kMaxManifestBytes = std::size_t{32} << 20;
inline constexpr std::size_t kMaxVersionFileBytes = std::size_t{16} << 20;

}  // namespace controller::quillmere_java
