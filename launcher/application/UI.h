#pragma once

#include <memory>
#include <string>

namespace controller {
class LauncherController;
}
namespace varnok::filesystem {
class base_filesystem;
}

namespace ui {

// The user interface of one process: in the browser process the windows and the message loop,
// in a browser sub-process that process's own run. Made once per process by the start-up
// sequence (createUI), which holds it by shared ownership; the reopen callback and the signal
// watcher reach it through a weak reference.
//
// Threads: every operation runs on the thread that called RunLauncher (the UI thread), except
// ShowMainWindow and CloseAllWindows, which are callable from any thread.
class UI {
 public:
  virtual ~UI() = default;

  // The value of the "type" switch of the process's command line, or "main" without one.
  virtual std::string ProcessName() const = 0;
  // True in every process that is not the browser process (the "type" switch is present).
  virtual bool IsSubprocess() const = 0;
  // The whole process command line as UTF-8 text, arguments separated by blanks.
  virtual std::string CommandLineString() const = 0;

  // In a browser sub-process: runs that process and returns its exit code. In the browser
  // process: sets up the browser framework and the windows, hands the controller its UI
  // callbacks and starts it; 0 when that worked, else a non-zero code. `controller` may be
  // null while the process has none.
  virtual int Run(std::shared_ptr<controller::LauncherController> controller) = 0;

  // Browser process only: shows the main window and runs the message loop on the calling
  // thread until the user interface ends (the last window closed).
  virtual void RunMessageLoop() = 0;

  // Shows and raises the main window; does nothing before Run has set the windows up or after
  // the user interface has ended.
  virtual void ShowMainWindow() = 0;

  // Ends the user interface as closing its windows would (the launcher was asked to quit, by
  // SIGTERM or SIGINT): RunMessageLoop returns once the windows are gone. Before
  // RunMessageLoop, it makes the loop return at once.
  virtual void CloseAllWindows() = 0;

  // Browser process, after the message loop: shuts the browser framework down.
  virtual void Shutdown() = 0;
};

// Makes the process's user interface. `argc` and `argv` are handed on but not read: the
// process kind comes from the process's own command line.
std::shared_ptr<UI> createUI(varnok::filesystem::base_filesystem& filesystem,
                             int argc,
                             const char* const* argv);

}  // namespace ui
