/*
 * Starts the browser engine for the launcher, runs its message loop and winds it down. The
 * constructor works out the process kind from the arguments, and Run goes further only in the main
 * process: it builds the main context, fills the engine settings from the launcher's models and
 * initialises the engine. RunMessageLoop comes after a successful Run. Showing and closing windows
 * are tasks posted to the UI thread, which fetch the context there; quitRequested_ carries an
 * early close request over to the loop's start. Shutdown then gives up the context that Run made.
 */
#include "launcher/cef_ui/CefUI.h"

#include <json/json.h>

#include <cstdlib>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "common/src/logging/LogStatements.h"
#include "launcher/browser/Displays.h"
#include "launcher/browser/Engine.h"
#include "launcher/browser/UiThread.h"
#include "launcher/browser/WebMessages.h"
#include "launcher/cef_ui/CachedContentProvider.h"
#include "launcher/cef_ui/ControllerCore.h"
#include "launcher/cef_ui/ControllerInterface.h"
#include "launcher/cef_ui/MainContext.h"
#include "launcher/cef_ui/RootWindowManager.h"
#include "launcher/cef_ui/WebCache.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/model/Constants.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/SystemInfo.h"

namespace ui {

namespace {

constexpr char kDeveloperVariable[] = "VOROVOZID";

// Takes the list by value and puts a program name at the front, so that the process kind and type
// name are read from a list laid out like an ordinary argv.
std::vector<std::string> withProgramName(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "quillmere-launcher");
  return arguments;
}

bool gpuDisabled() {
  bool disabled = false;
  {
    // The inner scope ends the settings access before the constants are opened, so this function
    // never holds both at once. An unset disableGPU counts as false.
    model::LauncherSettings::WriteAccess settings;
    disabled = settings.peek().disableGPU.value_or(false);
  }
  model::Constants::WriteAccess constants;
  return disabled || constants.peek().disableGPUCommandLine || constants.peek().disableGPUForced;
}

std::string workDirectory() {
  model::SystemInfo::WriteAccess info;
  return info.peek().workDir;
}

// The engine's cross-origin targets for the launcher's pages: https only, so that nobody on
// the network can feed the page that holds the bridge.
std::vector<std::string> corsAllowList() {
  std::vector<std::string> patterns = {"varnok://versions/*", "varnok://*.versions/*"};
  const std::string domains = QUILL_UI_CORS_DOMAINS;
  std::size_t start = 0;
  while (start < domains.size()) {
    // At the last entry find returns npos, which the minimum turns into the length. For "a;b" the
    // first pass takes "a" and sets start to 2; the second gets end 3, takes "b" and sets start to
    // 4, which ends the loop. Empty entries, as in "a;;b", add no pattern.
    const std::size_t end = std::min(domains.find(';', start), domains.size());
    const std::string domain = domains.substr(start, end - start);
    if (!domain.empty()) {
      patterns.push_back("https://" + domain + "/*");
      patterns.push_back("https://*." + domain + "/*");
    }
    start = end + 1;
  }
  return patterns;
}

Json::Value displaysTelemetry() {
  const auto monitors = browser::enumerateMonitors();
  Json::Value data(Json::objectValue);
  // size_t is not the same type as Json::UInt64 on every platform; the cast keeps the choice of
  // Json::Value constructor unambiguous. With no monitors the result holds just this count, 0, and
  // no "displays" key.
  data["number_of_displays"] = static_cast<Json::UInt64>(monitors.size());
  if (!monitors.empty()) {
    Json::Value displays(Json::arrayValue);
    for (const auto& m : monitors) {
      Json::Value display(Json::objectValue);
      display["width"] = m.geometry.width;
      display["height"] = m.geometry.height;
      display["dpi"] = m.dpi;
      display["isPrimary"] = m.primary;
      displays.append(display);
    }
    data["displays"] = displays;
  }
  return data;
}

}  // namespace

CefUI::CefUI(varnok::filesystem::base_filesystem& filesystem, std::vector<std::string> arguments)
    : filesystem_(filesystem),
      arguments_(withProgramName(std::move(arguments))),
      kind_(getProcessKind(arguments_)),
      typeName_(getProcessTypeName(arguments_)) {
  browser::UiThread::bind();
}

CefUI::~CefUI() { QUILL_LOG(Debug) << "Destroy CefUI object."; }

// Joins with single spaces and adds no quotes, so the arguments "a" and "b c" read as "a b c" and
// the text cannot be split back reliably.
std::string CefUI::CommandLineString() const {
  std::string line;
  for (const std::string& argument : arguments_) line.append(line.empty() ? "" : " ").append(argument);
  return line;
}

std::string CefUI::engineLogFile(const varnok::filesystem::path& workDir) {
  // Every run starts a new engine log.
  const varnok::filesystem::path file = workDir / "launcher_cef_log.txt";
  // Errors go into ec and are not looked at: a file that cannot be removed does not stop the
  // start-up. Anything at that path other than a regular file is left alone.
  std::error_code ec;
  if (filesystem_.status(file, ec).type == varnok::filesystem::file_type::regular) {
    filesystem_.remove_file(file, ec);
  }
  return file.string();
}

// The null test must come first, because comparing a std::string with a null pointer is undefined
// and getenv returns null for an unset variable.
bool CefUI::isDeveloperMode(const char* value, const std::string& passPhrase) {
  return value && !passPhrase.empty() && passPhrase == value;
}

std::string CefUI::PrepareWebCache(const varnok::filesystem::path& workDir) {
  return prepareWebCache(filesystem_, workDir, browser::Engine::versionText());
}

// Returns 0 both for a sub-process and for a successful start, so a caller tells the two apart
// with IsSubprocess, not by the result.
int CefUI::Run(std::shared_ptr<controller::LauncherController> controller) {
  if (IsSubprocess()) {
    QUILL_LOG(Debug) << "CefExecuteProcess returned exit code " << kSubprocessExitCode;
    return kSubprocessExitCode;
  }
  mainContext_ = std::make_shared<client::MainContext>(client::coreOfController(controller),
                                                       filesystem_);

  browser::Engine::Settings settings;
  const std::string workDir = workDirectory();
  // An empty work directory is allowed: the context then gets none, the data directory stays empty
  // and no engine log file is set.
  if (!workDir.empty()) mainContext_->SetWorkDirectory(varnok::filesystem::path(workDir));
  settings.dataDirectory = workDir.empty() ? "" : PrepareWebCache(varnok::filesystem::path(workDir));
  if (!workDir.empty()) settings.engineLogFile = engineLogFile(varnok::filesystem::path(workDir));
  settings.extensionDirectory = browser::Engine::defaultExtensionDirectory();
  // These values are handed to the engine's extension. Without a controller the method table is
  // encoded from an empty list, so the key is present either way.
  settings.extensionData = {
      {browser::kBridgeOriginKey, browser::Value("varnok://launcher/")},
      {"workDir", browser::Value(workDir)},
      {ui::kMethodTableKey,
       ui::encodeMethodTable(controller ? client::ControllerInterface(controller).methodTable()
                                        : std::vector<ui::BridgeMethod>{})},
  };
  settings.scheme = "varnok";
  settings.contentBaseUrl = CachedContentProvider::defaultBaseUrl();
  settings.corsAllowList = corsAllowList();
  if (gpuDisabled()) {
    QUILL_LOG(Info) << "Disable hardware acceleration.";
    settings.hardwareAcceleration = false;
  }
  settings.developerExtras =
      isDeveloperMode(std::getenv(kDeveloperVariable), QUILL_DEVELOPER_PASS_PHRASE);

  // The settings must be complete by this point. On failure mainContext_ stays set until Shutdown
  // or the destructor releases it.
  if (!mainContext_->Initialize(settings)) return kEngineFailed;

  // The telemetry callback is optional; when the core has none, both start-up events are skipped
  // and the start still succeeds.
  if (const auto& post = mainContext_->core().postTelemetryEvent) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    post("resolution", client::LauncherCore::kSystemMetadata,
         Json::writeString(writer, displaysTelemetry()));
    post("core_dll_startup_ends", client::LauncherCore::kSupportData, "null");
  }
  return 0;
}

void CefUI::RunMessageLoop() {
  // A close asked before the loop runs waits in it as a task: the loop must still run, or the
  // ordered shutdown that task starts would never happen.
  if (!quitRequested_) ShowMainWindow();
  browser::UiThread::run();
}

void CefUI::ShowMainWindow() {
  // The manager is looked up on the UI thread, where the shutdown releases it.
  browser::UiThread::post([] {
    auto context = client::MainContext::Get();
    auto manager = context ? context->GetRootWindowManager() : nullptr;
    if (manager) {
      manager->ShowMainWindow();
    } else {
      QUILL_LOG_BREADCRUMB(Warning, startup)
          << "Request to open main window ignored due to missing window manager";
    }
  });
}

void CefUI::CloseAllWindows() {
  // Set before the task is posted, so a RunMessageLoop that begins later sees it and does not open
  // a window only to close it.
  quitRequested_ = true;
  browser::UiThread::post([] {
    auto context = client::MainContext::Get();
    auto manager = context ? context->GetRootWindowManager() : nullptr;
    if (context) context->RequestQuit();
    // Three ways to end: open windows are told to close, a manager without windows leads straight
    // to the context's shutdown, and with no manager the loop itself is told to quit. In the
    // second case context cannot be null, since the manager came from it.
    if (manager && !manager->HasNoWindows()) {
      manager->CloseAllWindows(true);
    } else if (manager) {
      context->Shutdown();
    } else {
      browser::UiThread::quit();
    }
  });
}

// Drops this object's share of the context; the context is destroyed here only if nobody else
// still holds it. In a sub-process the pointer was never set and this does nothing.
void CefUI::Shutdown() { mainContext_.reset(); }

}  // namespace ui
