#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "launcher/application/UI.h"

namespace ui {

// A user interface without windows, for the launcher before the browser layer exists and for
// tests that need no display. Its "main window" is a state: shown, raised again on reopen or at
// the controller's request, closed by CloseAllWindows or the controller's close request. In the
// browser process Run starts the controller and the end of the message loop shuts it down. A
// sub-process has nothing to run and ends at once with kSubprocessExitCode.
// Made with shared ownership (the controller's callbacks hold it weakly).
// Threads: as ui::UI; the window state is guarded by a mutex.
class HeadlessUI : public UI, public std::enable_shared_from_this<HeadlessUI> {
 public:
  // What Run answers in a browser sub-process.
  static constexpr int kSubprocessExitCode = 0;

  // `arguments`: the process's command line without the program name.
  explicit HeadlessUI(std::vector<std::string> arguments);

  // The UI of a launcher that has no display: logs that it runs without windows.
  static std::shared_ptr<HeadlessUI> withoutDisplay(std::vector<std::string> arguments);

  // UI overrides:
  std::string ProcessName() const override;
  bool IsSubprocess() const override;
  std::string CommandLineString() const override;
  int Run(std::shared_ptr<controller::LauncherController> controller) override;
  void RunMessageLoop() override;
  void ShowMainWindow() override;
  void CloseAllWindows() override;
  void Shutdown() override;

  // How often the main window has been shown (first show and every reopen).
  int mainWindowShownCount() const;

 private:
  const std::vector<std::string> arguments_;
  const std::optional<std::string> type_;  // the "type" switch's value
  std::shared_ptr<controller::LauncherController> controller_;  // UI thread only

  mutable std::mutex mutex_;
  std::condition_variable closed_;
  bool windowsReady_ = false;  // Guarded by mutex_. Set by Run in the browser process.
  bool closing_ = false;       // Guarded by mutex_. Set by CloseAllWindows.
  int shownCount_ = 0;         // Guarded by mutex_.
};

}  // namespace ui
