#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/src/filesystem/path.h"
#include "launcher/core/game/process/Process.h"

// Process on Linux: posix_spawn, a close-on-exec pipe for standard output and error, one output
// thread that reads the pipe to its end, and one exit thread per child that waits for that
// child only (never for any child) and reaps it, also after the object is gone.
//
// The parent's copy of the pipe's write end is closed right after the spawn, so the pipe ends
// when the child and whatever inherited the pipe from it have gone.
class PosixProcess final : public Process {
 public:
  PosixProcess(varnok::filesystem::path workingDirectory,
               varnok::filesystem::path executable,
               std::vector<std::string> arguments);
  // Logs "Exiting process "; stops and joins the output thread (with a Warning when it was
  // still reading); drops the exit callback, waiting for a running one unless it runs on the
  // calling thread. The child is not killed.
  ~PosixProcess() override;
  PosixProcess(const PosixProcess&) = delete;
  PosixProcess& operator=(const PosixProcess&) = delete;

  // Process overrides:
  bool start(std::string& error) override;
  std::uint64_t processId() const override;
  bool setExitCallback(ExitCallback callback, std::string& error) override;
  bool redirectOutput(std::string& error, OutputCallback callback) override;
  bool kill() override;
  varnok::filesystem::path executablePath() const override;

 private:
  // What the output and exit threads share with the object; it outlives the object while the
  // exit thread waits for the child.
  struct Shared;

  static void readOutput(std::shared_ptr<Shared> shared, int fd, OutputCallback callback);
  static void waitForExit(std::shared_ptr<Shared> shared);

  varnok::filesystem::path executable_;
  std::vector<std::string> arguments_;
  varnok::filesystem::path workingDirectory_;
  OutputCallback outputCallback_;
  int outputRead_ = -1;   // owned by the output thread once it runs
  int outputWrite_ = -1;  // closed right after the spawn
  pid_t pid_ = 0;
  std::thread outputThread_;
  std::shared_ptr<Shared> shared_;
};
