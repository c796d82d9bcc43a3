#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/src/filesystem/path.h"
#include "launcher/application/CommandLine.h"
#include "launcher/application/UI.h"

namespace varnok::net {
class NetQueue;
}
namespace controller {
class LauncherController;
class ProductManager;
}
namespace io::xasync {
class TaskQueueWorker;
}
class ShutdownSignals;
class TreatmentTagFetcher;

// One run of RunLauncher, in any kind of process: the start-up sequence, the run of the user
// interface and the shutdown, with the values that live for the length of the run. Made and run
// once per process, on the thread that becomes the UI thread.
class LauncherMain {
 public:
  // Exit code of a command line the option table rejects.
  static constexpr int kBadCommandLine = 2;
  // Exit code when networking cannot start.
  static constexpr int kNoNetworking = 1;

  // `workDirectory` and `lockDirectory`: the defaults, which the options replace; `argc` and
  // `argv` are only handed on.
  LauncherMain(std::string workDirectory, std::string lockDirectory, int argc, char** argv);
  LauncherMain(const LauncherMain&) = delete;
  LauncherMain& operator=(const LauncherMain&) = delete;
  ~LauncherMain();

  // The whole run; the process exit code.
  int run();

 private:
  // The browser process's services, in the order they start. False when networking failed.
  bool startServices();
  // Creates the work directory when nothing is there; a failure is reported and the start
  // goes on.
  void createWorkDirectory();
  // Releases the services: the controller first (the product manager goes with it), then the
  // main network queue.
  void releaseServices();

  const int argc_;
  char** const argv_;
  LauncherOptions options_;
  std::vector<std::string> arguments_;
  std::string processName_ = "notset";
  bool mainProcess_ = false;
  varnok::filesystem::path workDirectory_;
  varnok::filesystem::path applicationDirectory_;
  std::optional<varnok::filesystem::path> lockDirectory_;
  std::optional<std::string> configuration_;

  std::shared_ptr<ui::UI> ui_;
  std::unique_ptr<ShutdownSignals> shutdownSignals_;
  std::shared_ptr<varnok::net::NetQueue> netQueue_;
  std::shared_ptr<io::xasync::TaskQueueWorker> taskQueueWorker_;
  std::shared_ptr<controller::ProductManager> productManager_;  // until the controller takes it
  std::shared_ptr<TreatmentTagFetcher> treatmentTagFetcher_;
  std::shared_ptr<controller::LauncherController> controller_;
};
