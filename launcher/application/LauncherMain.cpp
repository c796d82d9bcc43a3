#include "launcher/application/LauncherMain.h"

#include <algorithm>
#include <iostream>
#include <system_error>

#include "common/src/build/BuildInfo.h"
#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/logging/LogSystem.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "common/src/utils/RegistryReader.h"
#include "common/src/utils/SentryAPI.h"
#include "common/src/utils/SentryPoster.h"
#include "launcher/application/ModelInitialisation.h"
#include "launcher/application/ProcessState.h"
#include "launcher/core/io/telemetry/LauncherStart.h"
#include "launcher/application/ReopenEvent.h"
#include "launcher/application/ShutdownSignals.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/controller/ProductManager.h"
#include "launcher/core/controller/accounts/ActiveXuid.h"
#include "launcher/core/controller/products/ProductInstanceFactory.h"
#include "launcher/core/io/NetworkAwareness.h"
#include "launcher/core/io/SystemUtils.h"
#include "launcher/core/io/treatmenttags/TreatmentTagFetcher.h"
#include "launcher/core/io/xasync/TaskQueueWorker.h"
#include "launcher/core/model/TreatmentTags.h"
#include "launcher/platform/registry/RegistryFile.h"

namespace fs = varnok::filesystem;

namespace {

// The filesystem every service of the process is given.
fs::base_filesystem& launcherFilesystem() {
  static fs::posix_filesystem filesystem;
  return filesystem;
}

// Puts both forms of `directory` on the crash reporter's scrub list.
void scrubDirectory(const fs::path& directory) {
  SentryAPI::addToLoggingBlacklist(directory.string());
  SentryAPI::addToLoggingBlacklist(directory.generic_string());
}

// The experiment tag that moves the network queues to the newer content hosts.
constexpr const char* kPreferLanyteHostsTag = "rvtod483";

}  // namespace

LauncherMain::LauncherMain(std::string workDirectory,
                           std::string lockDirectory,
                           int argc,
                           char** argv)
    : argc_(argc), argv_(argv) {
  options_.workDirectory = std::move(workDirectory);
  options_.lockDirectory = std::move(lockDirectory);
}

LauncherMain::~LauncherMain() {
  releaseServices();
  // The channel's socket file goes with the run however it ended, as the named event it stands
  // in for goes with the process; this also keeps its listener from outliving the UI state.
  if (mainProcess_)
    unregisterReopenEvent();
}

int LauncherMain::run() {
  // Telemetry's uptime counts from here.
  io::quillmereservices::markLauncherStart();
  // Asked to quit (SIGTERM, SIGINT): end as closing the window would, at whatever moment of the
  // start-up the signal comes.
  shutdownSignals_ = std::make_unique<ShutdownSignals>([this](int) {
    quitAsked_ = true;
    if (std::shared_ptr<ui::UI> ui = lockCurrentUI())
      ui->CloseAllWindows();
  });
  initModelTypes();
  // Standard output and error are inherited from the parent: there is no console to attach.
  arguments_ = getCommandLineArguments(argc_, argv_);
  ui_ = ui::createUI(launcherFilesystem(), argc_, argv_);
  setCurrentUI(ui_);
  if (quitAsked_)
    ui_->CloseAllWindows();

  if (const std::optional<int> exitCode = readLauncherOptionsOrExitCode(options_, arguments_))
    return *exitCode;
  processName_ = ui_->ProcessName();
  mainProcess_ = !ui_->IsSubprocess();
  // A browser sub-process ends as the signal's default says.
  if (!mainProcess_)
    shutdownSignals_.reset();
  if (mainProcess_)
    QUILL_LOG_BREADCRUMB(Info, startup) << "Initiated app arguments";

  applicationDirectory_ = getExecutableDirectory();
  // Made absolute once, here: a relative one would mean another folder to every program the
  // launcher starts in a directory of its own (the game, with its class path).
  workDirectory_ =
      fs::path(absoluteWorkDirectory(options_.workDirectory, buildInfo().workDirectorySuffix()));
  if (!options_.lockDirectory.empty()) {
    lockDirectory_ = fs::path(options_.lockDirectory);
    QUILL_LOG(Info) << "lockDir: " << *lockDirectory_;
  }
  if (mainProcess_)
    QUILL_LOG_BREADCRUMB(Info, startup) << "Initiated directories";
  if (!options_.configuration.empty()) {
    configuration_ = options_.configuration;
    std::cout << "Using config: " << *configuration_ << std::endl;
    QUILL_LOG(Info) << "configStr: " << *configuration_;
  }

  if (mainProcess_ && !startServices())
    return kNoNetworking;

  // In a browser sub-process the services are null and the controller stays inactive.
  controller_ = std::make_shared<controller::LauncherController>(
      launcherFilesystem(), workDirectory_, lockDirectory_, configuration_,
      std::move(productManager_), netQueue_, taskQueueWorker_,
      /*gamecoreApi=*/nullptr, mainProcess_);
  controller_->registerMethods();

  QUILL_LOG(Debug) << "Process name: " << processName_;
  QUILL_LOG(Debug) << "Command line string: " << ui_->CommandLineString();

  const int exitCode = ui_->Run(controller_);
  if (exitCode != 0) {
    if (mainProcess_) {
      QUILL_LOG_BREADCRUMB(Error, startup)
          << "Launcher UI initialization failed (exitCode " << exitCode << ")";
      QUILL_REPORT(Error) << "Launcher UI initialization failed";
    }
    QUILL_LOG(Debug) << "Process ended: " << processName_;
    releaseServices();
    return exitCode;
  }

  if (mainProcess_) {
    ui_->RunMessageLoop();
    QUILL_LOG(Debug) << "CEF message loop ended.";
  }
  releaseServices();
  configuration_.reset();
  lockDirectory_.reset();
  arguments_.clear();
  if (mainProcess_) {
    unregisterReopenEvent();
    QUILL_LOG(Debug) << "CefShutdown.";
    ui_->Shutdown();
    QUILL_LOG(Debug) << "CefShutdown returned.";
  }
  ui_.reset();
  QUILL_LOG(Debug) << "Process ended: " << processName_;
  return 0;
}

bool LauncherMain::startServices() {
  if (!varnok::net::CurlApi::load()) {
    showMessageBox(
        "Failed to initialize networking (no usable libcurl found), the program will exit.",
        "Fatal Error");
    QUILL_LOG(Error) << "Failed to initialize network";
    return false;
  }
  QUILL_LOG_BREADCRUMB(Info, startup) << "Initialized network";

  const BuildInfo& build = buildInfo();
  SentryAPI::initialize(build.crashReportReleaseName(), build.crashReportHost,
                        build.crashReportProjectId, build.crashReportPublicKey,
                        {getWindowsProductName(), getOSVersionString(), getArchitectureName()},
                        SentryPoster::factory());
  SentryAPI::setTag("application_type", "QuillmereLauncher");
  PathAliases::instance().setAlias(getUserProfilePath(), userProfileAlias());
  QUILL_LOG(Info) << "Initialized Sentry";

  scrubDirectory(workDirectory_.parent_path());
  QUILL_LOG_BREADCRUMB(Info, startup) << "workDir: " << workDirectory_;
  if (!applicationDirectory_.parent_path().empty())
    scrubDirectory(applicationDirectory_.parent_path());
  QUILL_LOG_BREADCRUMB(Info, startup) << "appDir: " << applicationDirectory_;

  RegistryReader::setCurrent(platform::RegistryFile::userRegistry());
  createWorkDirectory();
  registerReopenEvent(workDirectory_.string());
  initializeModels(launcherFilesystem(), workDirectory_, applicationDirectory_,
                   options_.disableGPU, options_.debugGPU);
  clearJavaEnvironment();
  attachCrashReportContexts();
  if (!isExternalLoggerSet())
    openLogFile(launcherFilesystem(), workDirectory_ / "launcher_log.txt", false);
  QUILL_LOG_BREADCRUMB(Info, startup)
      << "Launcher core version: " << build.version << " (" << build.commitHash << ")";
  QUILL_LOG_BREADCRUMB(Info, startup) << "Main process: true";

  netQueue_ = std::make_shared<varnok::net::NetQueue>(
      buildUserAgent("QuillmereLauncher", build.version), &isNetworkAlive);
  taskQueueWorker_ = std::make_shared<io::xasync::TaskQueueWorker>();
  taskQueueWorker_->start();
  // The product thread reads the active account's XUID from the accounts controller's copy,
  // never from the account store, whose lock a sign-in holds until its window closes.
  productManager_ = std::make_shared<controller::ProductManager>(
      launcherFilesystem(), netQueue_, /*gamecoreApi=*/nullptr, workDirectory_,
      controller::makeProductInstanceFactory(launcherFilesystem(), netQueue_,
                                             &controller::activeAccountXuid));
  // Loads the persisted tags into the store before its first request is sent.
  treatmentTagFetcher_ = std::make_shared<TreatmentTagFetcher>(
      launcherFilesystem(), workDirectory_, std::chrono::seconds(900), netQueue_, std::nullopt,
      std::nullopt, TreatmentTagFetcher::Headers{});
  treatmentTagFetcher_->start();

  model::TreatmentTags::WriteAccess tags;
  const std::vector<std::string>& assigned = tags.peek().tags;
  if (std::find(assigned.begin(), assigned.end(), kPreferLanyteHostsTag) != assigned.end())
    varnok::net::NetQueue::setPreferLanyteHosts(true);
  return true;
}

void LauncherMain::createWorkDirectory() {
  std::error_code error;
  const fs::file_type type = launcherFilesystem().status(workDirectory_, error).type;
  if (type != fs::file_type::none && type != fs::file_type::not_found)
    return;
  // The work directory holds the user's tokens and logs: only the user may enter it.
  if (launcherFilesystem().create_directory(workDirectory_, fs::creation_mode::owner_only, error))
    return;
  QUILL_LOG_BREADCRUMB(Error, startup)
      << "Failed to create workDir (" << workDirectory_ << "). Error: " << error.message();
  QUILL_REPORT(Error) << "Failed to create work dir";
}

void LauncherMain::releaseServices() {
  controller_.reset();
  productManager_.reset();
  treatmentTagFetcher_.reset();
  if (taskQueueWorker_)
    taskQueueWorker_->shutdown();
  taskQueueWorker_.reset();
  netQueue_.reset();
}
