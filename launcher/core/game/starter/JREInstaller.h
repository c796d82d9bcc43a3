#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "launcher/core/lanyte/LanyteInstaller.h"

class EventThread;

namespace quillmere_java {

class GameCallbacks;
class JREInstallerProgressContext;

// Where one Java runtime lives below a base directory B, for platform P and component C: the
// install directory B/runtime/C/P/C, its hash cache beside it, the staging directory
// B/runtime/C/(P + "_staging") and the executable inside the install directory.
struct JavaRuntimePaths {
  JavaRuntimePaths() = default;
  JavaRuntimePaths(const varnok::filesystem::path& base, std::string platform, std::string component);

  std::string platform;
  std::string component;
  varnok::filesystem::path componentDir;
  varnok::filesystem::path platformDir;
  varnok::filesystem::path stagingDir;
  varnok::filesystem::path hashCacheFile;
  varnok::filesystem::path executable;
};

// Where the launcher keeps its Java runtimes: its data directory, $XDG_DATA_HOME/quillmere-launcher
// (a system install cannot write its application directory).
varnok::filesystem::path javaRuntimeBase();

// The runtime platform key of this system: "<os>-x86" on 32-bit x86, "<os>-x64" otherwise.
std::string javaRuntimePlatform();

// Installs one Java runtime of the delivery service's "java-runtime" product and shows the
// installation as the 0.7 to 0.9 part of the game's download entry; its errors end the launch
// through the game's callbacks. Made with shared ownership; run on the start task's thread.
class JREInstaller : public lanyte::LanyteInstaller {
 public:
  JREInstaller(std::shared_ptr<GameCallbacks> callbacks, std::shared_ptr<EventThread> eventThread,
               std::string downloadId, const std::string& component, lanyte::release target,
               const std::string& versionName, varnok::filesystem::base_filesystem* filesystem,
               const JavaRuntimePaths& paths, std::weak_ptr<varnok::net::NetQueue> queue);
  ~JREInstaller() override;

  // The state the download entry shows in a phase of the base installer; none for phases
  // without one.
  static std::optional<model::DownloadState> progressStage(std::int32_t phase, bool errorRecorded);
  // How far `done` of `total` is through a phase; a total of 0 is the start of the phase, so no
  // NaN reaches the page.
  static double phaseFraction(std::uint64_t done, std::uint64_t total);

  const std::string& versionName() const { return versionName_; }
  const std::string& component() const { return component_; }

 protected:
  std::optional<model::LaunchError> resolveDependencies() override { return std::nullopt; }
  void onStart() override;
  void onStop() override;
  void reportProgress(double fraction, bool force) override;
  void reportStageProgress(std::uint64_t current, std::uint64_t total, bool force) override;
  void onError(const model::LaunchError& error) override;
  bool adjustUpdateSolution(std::optional<lanyte::UpdateSolution>& solution) override;

 private:
  void report(double fraction, std::optional<std::uint64_t> done, std::optional<std::uint64_t> total);

  std::shared_ptr<GameCallbacks> callbacks_;
  std::mutex errorLock_;
  std::optional<model::LaunchError> recordedError_;  // Guarded by errorLock_.
  std::shared_ptr<JREInstallerProgressContext> progress_;
  const std::string component_;
  const std::string versionName_;
};

}  // namespace quillmere_java
