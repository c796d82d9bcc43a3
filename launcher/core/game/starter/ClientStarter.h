#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "launcher/core/game/LogEntry.h"
#include "launcher/core/game/starter/GameFiles.h"
#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/LaunchError.h"

class AssetIndex;
#include "launcher/core/game/Downloadable.h"
class Process;
namespace controller {
class LauncherController;
}
namespace varnok::net {
class NetQueue;
}
namespace io::quillmereservices {
class QuillmereServicesApi;
}

namespace quillmere_java {

class GameCallbacks;
class JREInstaller;
struct QuillmereInstance;

// The launch error for an exception that escaped a phase of a launch: INTERNAL_ERROR, with the
// exception's text as details when it is a std::exception.
model::LaunchError internalLaunchError(const std::exception_ptr& failure);

// Turns one launch record into a running game process, in two phases. Prepare (on the
// controller's thread): game directory, asset index, the download entry, the Java runtime's
// selection, the check of every file and the size to fetch, then the hand-over through the
// callbacks. Start (a task on its own thread): downloads, the Java runtime's installation,
// natives, the log configuration, legacy asset folders, the command line and the process.
// Progress lines go to the game's log window, failures once to the callbacks' OnLaunchFailed; an
// exception out of a start stage is such a failure too.
//
// Owned by the launch record, which keeps it until the start task has ended (the task refers
// to it by plain pointer). Has its own network queue, so its downloads neither wait behind nor
// delay the launcher's other traffic.
class ClientStarter {
 public:
  using Result = std::pair<std::shared_ptr<GameCallbacks>, std::shared_ptr<Process>>;
  // One natives archive: the library and its file.
  struct Natives {
    GameLibrary library;
    std::shared_ptr<Downloadable> file;
  };

  // Progress reports of every stage come this often.
  static constexpr std::int64_t kProgressIntervalMs = 200;

  ClientStarter(std::shared_ptr<controller::LauncherController> controller,
                QuillmereInstance* instance, std::shared_ptr<GameCallbacks> callbacks,
                varnok::filesystem::base_filesystem* filesystem);
  ~ClientStarter();
  ClientStarter(const ClientStarter&) = delete;
  ClientStarter& operator=(const ClientStarter&) = delete;

  void Prepare();
  // Runs the start task; the empty pair means the launch failed and was reported.
  std::future<Result> Start();

  // Preparation steps.
  bool EnsureGameDirectory();
  // The launch's entry in the download queue, whose id downloadId() keeps.
  std::string RegisterDownload(std::uint32_t gameInstanceId);
  std::optional<model::LaunchError> PrepareAssetIndex();
  std::optional<model::LaunchError> PrepareJavaRuntime();
  bool PrepareFiles();
  bool TallyDownloadSize();

  // Start stages; each true when the start may go on.
  bool DownloadFiles();
  bool InstallJavaRuntime();
  bool ExtractNatives();
  bool AnnounceLogConfiguration();
  bool ReconstructAssets();
  bool CopyAssetObjects(const varnok::filesystem::path& target, bool removeStale);
  bool CheckJavaVersion(bool customExecutable, const varnok::filesystem::path& executable);
  Result LaunchProcess();
  void FinishStart(model::DownloadState result);

  // The command line's templates.
  std::string ExpandArgument(const std::string& text) const;
  std::string PlaceholderValue(const std::string& name) const;
  std::vector<std::string> BuildArguments() const;

  // Hands a progress line to the callbacks while they exist.
  void ForwardLogEntry(LogEntry entry);
  Downloadable::LogFunction LogSink();

  const std::vector<std::shared_ptr<Downloadable>>& downloads() const { return downloads_; }
  const std::vector<Natives>& natives() const { return natives_; }
  const std::string& classpath() const { return classpath_; }
  const std::string& downloadId() const { return downloadId_; }
  const varnok::filesystem::path& nativesDirectory() const { return nativesDirectory_; }
  std::uint64_t totalBytes() const { return totalBytes_; }
  const std::optional<varnok::filesystem::path>& javaExecutable() const { return javaExecutable_; }
  const std::shared_ptr<JREInstaller>& javaInstaller() const { return javaInstaller_; }

 private:
  void addLog(LogEntry::Level level, std::string message);
  void reportFailure(model::LaunchError error);

  std::shared_ptr<controller::LauncherController> controller_;
  QuillmereInstance* instance_;  // Owns this starter.
  std::shared_ptr<GameCallbacks> callbacks_;
  varnok::filesystem::base_filesystem* filesystem_;  // Not owned.
  std::vector<Natives> natives_;
  std::vector<std::shared_ptr<Downloadable>> downloads_;
  std::shared_ptr<JREInstaller> javaInstaller_;
  std::optional<varnok::filesystem::path> javaExecutable_;
  std::uint64_t totalBytes_ = 0;
  varnok::filesystem::path nativesDirectory_;
  std::string classpath_;
  std::shared_ptr<varnok::net::NetQueue> netQueue_;
  std::shared_ptr<io::quillmereservices::QuillmereServicesApi> servicesApi_;
  std::string downloadId_;
  std::string javaVersionName_;
};

}  // namespace quillmere_java
