#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <json/value.h>

#include "common/src/build/BuildInfo.h"
#include "common/src/build/Constants.h"
#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/net/ContentHosts.h"
#include "launcher/cef_ui/MainContext.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/io/xasync/TaskQueueWorker.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "tests/fakes/RawSocketServer.h"
#include "tests/launcher/cef_ui/bridge/LocalGameServices.h"
#include "tools/devservices/DevServices.h"

namespace e2e {

// The launcher as a user runs it, against the local services: tools/devservices hosted in this
// process on ports the system picks, the launcher's service settings pointed at them, and, once
// started, the real launcher controller with the UI host's main context (no display, so no
// windows: the main window's hide and show requests are counted, and the close check, which
// with no window would end the launcher after a game, is left out). Play goes through the
// page's "downloadConfiguration" and the UI host's own start-game callback. The caller owns
// the temporary home and the UI thread (bound here). Restores the settings when it goes.
class LocalLauncher {
 public:
  explicit LocalLauncher(std::filesystem::path workDirectory);
  ~LocalLauncher();
  LocalLauncher(const LocalLauncher&) = delete;
  LocalLauncher& operator=(const LocalLauncher&) = delete;

  // Starts the controller and the UI host's core (once; the first look at the release profile
  // does it too).
  void start();
  bool started() const { return context_ != nullptr; }
  // The built-in profile that follows the newest release; empty when none came in `patience`.
  std::string releaseProfileId(std::chrono::milliseconds patience);
  void editReleaseProfile(const std::function<void(model::quillmere_java::QuillmereJavaConfiguration&)>& edit,
                          std::chrono::milliseconds patience);
  // Signs the local legacy account of the services in through the page's method: its answer.
  client::MethodAnswer signInLegacyAccount();
  // Presses Play on the release profile: the method's answer.
  client::MethodAnswer pressPlay(std::chrono::milliseconds patience);
  // The text of the root release "1.0" as the metadata service serves it (empty when it cannot
  // be read), and a version offered in its place under `id`. Before start(), which reads the
  // manifest.
  Json::Value releaseVersion();
  void offerVersion(const std::string& id, const Json::Value& version);
  // Points the Java runtimes' manifest at a port that refuses connections (offline).
  void takeRuntimeServiceOffline();

  devservices::DevServices& services() { return services_->services(); }
  client::MainContext& context() { return *context_; }
  int mainWindowShown() const { return mainWindowShown_; }
  int mainWindowHidden() const { return mainWindowHidden_; }

 private:
  std::filesystem::path workDirectory_;
  varnok::filesystem::posix_filesystem fs_;
  std::unique_ptr<LocalGameServices> services_;
  std::unique_ptr<fakes::RefusingPort> offline_;
  std::shared_ptr<io::xasync::TaskQueueWorker> worker_;
  std::shared_ptr<controller::LauncherController> controller_;
  std::shared_ptr<client::MainContext> context_;
  std::string releaseProfile_;
  std::atomic<int> mainWindowShown_{0};
  std::atomic<int> mainWindowHidden_{0};
};

}  // namespace e2e
