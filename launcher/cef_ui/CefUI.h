#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/src/filesystem/path.h"
#include "launcher/application/UI.h"
#include "launcher/cef_ui/MainContext.h"
#include "launcher/cef_ui/ProcessKind.h"

namespace ui {

// The launcher's user interface with windows: the browser engine, the main context and the
// message loop. Made once per process by the start-up sequence. The engine runs its helper
// processes itself, so a process started with the "type" switch has nothing to run here.
// Threads: as ui::UI (the constructor binds the UI thread to its calling thread);
// ShowMainWindow and CloseAllWindows post themselves to the UI thread.
class CefUI : public UI {
 public:
  // What Run answers in a process started as a sub-process.
  static constexpr int kSubprocessExitCode = 0;
  // What Run answers when the engine cannot start.
  static constexpr int kEngineFailed = 1;

  // `arguments`: the process's command line without the program name.
  CefUI(varnok::filesystem::base_filesystem& filesystem, std::vector<std::string> arguments);
  ~CefUI() override;

  std::string ProcessName() const override { return typeName_; }
  bool IsSubprocess() const override { return kind_ != ProcessKind::Browser; }
  std::string CommandLineString() const override;
  int Run(std::shared_ptr<controller::LauncherController> controller) override;
  void RunMessageLoop() override;
  void ShowMainWindow() override;
  void CloseAllWindows() override;
  void Shutdown() override;

  // The web cache for `workDir` (see prepareWebCache).
  std::string PrepareWebCache(const varnok::filesystem::path& workDir);

  // work directory / "launcher_cef_log.txt", an earlier one removed.
  std::string engineLogFile(const varnok::filesystem::path& workDir);

  // Whether `value` of the developer variable admits developer mode: only an exact match of a
  // pass phrase that is set. Pure.
  static bool isDeveloperMode(const char* value, const std::string& passPhrase);

 private:
  varnok::filesystem::base_filesystem& filesystem_;
  const std::vector<std::string> arguments_;  // program name first
  const ProcessKind kind_;
  const std::string typeName_;
  std::shared_ptr<client::MainContext> mainContext_;
  std::atomic<bool> quitRequested_{false};
};

}  // namespace ui
