#pragma once

// `tail -f` of a file shown in xterm on the current display, and a way to see when a given line
// has reached the terminal. Header only; used by the log-window benchmark on its main thread.
//
// How the end is seen: the last line written ends with the terminal's set-title escape
// (OSC 2). xterm sets its window's title when it parses that escape, which is after it has put
// every byte before it on its screen, so the title changing to the marker is the moment the last
// line is shown. The benchmark waits for the X server's PropertyNotify on the window's title
// rather than polling: no process is started and nothing runs while the terminal works.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace bench {

class TerminalTail {
 public:
  // Starts xterm running `tail -f` on `file` (from its first line) and waits for its window;
  // `scratch` is a directory for the window id the terminal reports.
  TerminalTail(const std::filesystem::path& file, const std::filesystem::path& scratch) {
    const std::filesystem::path id = scratch / "xterm-window";
    const std::string shell = "printf '%s\\n' \"$WINDOWID\" > '" + id.string() +
                              "' && exec tail -n +1 -f '" + file.string() + "'";
    const char* argv[] = {"xterm", "-geometry", "160x48", "-fa", "Monospace", "-fs", "10",
                          "-xrm", "XTerm*allowTitleOps: true", "-T", "following", "-e",
                          "sh", "-c", shell.c_str(), nullptr};
    if (posix_spawnp(&pid_, "xterm", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = 0;
      return;
    }
    display_ = XOpenDisplay(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    unsigned long window = 0;
    while (display_ && !window && std::chrono::steady_clock::now() < deadline) {
      std::ifstream(id) >> window;
      if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!window) return;
    // The title belongs to xterm's top-level window: the first one up from the terminal's own
    // that has a name (a window manager's frame, if any, lies above it).
    for (Window at = window; at && !top_;) {
      if (!titleOf(at).empty()) top_ = at;
      Window root = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display_, at, &root, &parent, &children, &count)) break;
      if (children) XFree(children);
      at = parent == root ? 0 : parent;
    }
    if (!top_) return;
    XSelectInput(display_, top_, PropertyChangeMask);
    XSync(display_, False);
  }
  ~TerminalTail() {
    if (display_) XCloseDisplay(display_);
    if (pid_) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  TerminalTail(const TerminalTail&) = delete;
  TerminalTail& operator=(const TerminalTail&) = delete;

  bool started() const { return top_ != 0; }

  // The escape that, at the end of a line, makes the terminal's title `marker`.
  static std::string titleEscape(const std::string& marker) { return "\033]2;" + marker + "\007"; }

  // Waits until the terminal's title is `marker`; false after `bound`.
  bool waitForTitle(const std::string& marker, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (titleOf(top_) != marker) {
      while (!XPending(display_)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd x{ConnectionNumber(display_), POLLIN, 0};
        poll(&x, 1, static_cast<int>(left.count()));
      }
      XEvent event;
      XNextEvent(display_, &event);
    }
    return true;
  }

 private:
  std::string titleOf(Window window) const {
    char* name = nullptr;
    std::string shown;
    if (XFetchName(display_, window, &name) && name) {
      shown = name;
      XFree(name);
    }
    return shown;
  }

  pid_t pid_ = 0;
  Display* display_ = nullptr;
  Window top_ = 0;
};

}  // namespace bench
