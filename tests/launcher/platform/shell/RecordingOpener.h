#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/platform/shell/ShellOpen.h"

// Puts a script in place of the shell opener for the length of a test. The script records the
// arguments of its last call, NUL-separated, and exits with the status chosen, or stays until
// released.
class RecordingOpener {
 public:
  explicit RecordingOpener(std::filesystem::path directory)
      : directory_(std::move(directory)),
        record_(directory_ / "opener-record"),
        release_(directory_ / "opener-release"),
        done_(directory_ / "opener-done") {
    previous_ = platform::setShellOpenProgramForTesting(script(0));
  }
  RecordingOpener(const RecordingOpener&) = delete;
  RecordingOpener& operator=(const RecordingOpener&) = delete;
  ~RecordingOpener() {
    release();
    platform::setShellOpenProgramForTesting(previous_);
  }

  // Makes the opener exit with `status` from now on.
  void exitWith(int status) { platform::setShellOpenProgramForTesting(script(status)); }

  // Makes the opener stay until release() (or the end of the test), then exit with status 1.
  void holdUntilReleased() {
    held_ = true;
    platform::setShellOpenProgramForTesting(script(1, true));
  }

  // Lets a held opener go and waits until it has finished (at most 30 seconds).
  void release() {
    std::ofstream{release_};
    for (int i = 0; held_ && ran() && !std::filesystem::exists(done_) && i < 3000; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The arguments of the last call; empty when the opener never ran.
  std::vector<std::string> arguments() const {
    std::ifstream in(record_, std::ios::binary);
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(in, argument, '\0');)
      arguments.push_back(argument);
    return arguments;
  }

  bool ran() const { return std::filesystem::exists(record_); }

 private:
  std::string script(int status, bool hold = false) const {
    const auto path = directory_ / ("opener-" + std::to_string(status) + (hold ? "-held" : ""));
    std::ofstream out(path);
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" << record_.string()
        << "'\n";
    if (hold) {
      out << "while [ ! -e '" << release_.string() << "' ]; do sleep 0.05; done\n: > '"
          << done_.string() << "'\n";
    }
    out << "exit " << status << "\n";
    out.close();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  std::filesystem::path directory_;
  std::filesystem::path record_;
  std::filesystem::path release_;
  std::filesystem::path done_;
  bool held_ = false;
  std::string previous_;
};
