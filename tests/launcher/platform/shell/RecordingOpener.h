#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/platform/shell/ShellOpen.h"

// Puts a script in place of the shell opener for the length of a test. The script records the
// arguments of its last call, NUL-separated, and exits with the status chosen.
class RecordingOpener {
 public:
  explicit RecordingOpener(std::filesystem::path directory)
      : directory_(std::move(directory)), record_(directory_ / "opener-record") {
    previous_ = platform::setShellOpenProgramForTesting(script(0));
  }
  RecordingOpener(const RecordingOpener&) = delete;
  RecordingOpener& operator=(const RecordingOpener&) = delete;
  ~RecordingOpener() { platform::setShellOpenProgramForTesting(previous_); }

  // Makes the opener exit with `status` from now on.
  void exitWith(int status) { platform::setShellOpenProgramForTesting(script(status)); }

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
  std::string script(int status) const {
    const auto path = directory_ / ("opener-" + std::to_string(status));
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '"
                        << record_.string() << "'\nexit " << status << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  std::filesystem::path directory_;
  std::filesystem::path record_;
  std::string previous_;
};
