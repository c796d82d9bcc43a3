#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/src/filesystem/path.h"

namespace varnok::filesystem {
class base_filesystem;
}

// A program the launcher starts (the game, the Java check, an installer), whose standard output
// and standard error arrive as chunks of bytes and whose end is reported once with its exit
// code. Made by create(), which starts nothing; a caller then connects the output
// (redirectOutput), starts the program (start) and subscribes to its end (setExitCallback), in
// that order, each once.
//
// Threads: the calls are made from one thread at a time. The output callback runs on the
// process's output thread, the exit callback on its exit thread; every chunk of output has been
// delivered before the exit callback runs. The last owner may let the object go inside either
// callback. Destroying the object does not end the program: it keeps running without its output,
// no exit callback runs any more, and it is still reaped when it ends.
class Process {
 public:
  using OutputCallback = std::function<void(const std::string& chunk)>;
  // The exit status, or minus the signal number for a program killed by a signal.
  using ExitCallback = std::function<void(int exitCode)>;

  // Logs "Creating process " and the executable. Both paths are made canonical; one that has no
  // canonical form (a missing file) becomes the empty path, and start() then fails with the
  // system's message.
  static std::shared_ptr<Process> create(varnok::filesystem::base_filesystem& filesystem,
                                         const varnok::filesystem::path& workingDirectory,
                                         const varnok::filesystem::path& executable,
                                         std::vector<std::string> arguments);

  virtual ~Process() = default;

  // Starts the program in its working directory with the launcher's environment (less
  // JAVA_TOOL_OPTIONS, meant for the launcher's own runtime only), standard input
  // on /dev/null and, when redirected, standard output and error on the output pipe. Empty
  // arguments are left out. False with the system's message in `error` when it cannot start.
  [[nodiscard]] virtual bool start(std::string& error) = 0;

  // The program's process id after a successful start, 0 before.
  [[nodiscard]] virtual std::uint64_t processId() const = 0;

  // Replaces an earlier exit callback; `callback` is called once, after the last chunk of
  // output, when the program has ended (at once if it has ended already). The output is read
  // to its end first, but for at most 2 s after the program ended, since a program the child
  // left behind may keep the pipe open. False, with the reason in `error`, before a successful
  // start or once the exit has been reported.
  [[nodiscard]] virtual bool setExitCallback(ExitCallback callback, std::string& error) = 0;

  // Ends the program with SIGKILL while it is still this object's child: never before the start
  // nor once it has been reaped (its id may then name another process), and at most once. True
  // when the signal was sent.
  virtual bool kill() = 0;

  // Makes the output pipe; only before start(). False, with the system's message in `error`,
  // when it cannot be made; then nothing of it stays open.
  [[nodiscard]] virtual bool redirectOutput(std::string& error, OutputCallback callback) = 0;

  // The canonical executable (empty when it had none), for launch errors.
  [[nodiscard]] virtual varnok::filesystem::path executablePath() const = 0;

  // The diagnostic name of the n-th output pipe of this launcher process, as logs show it.
  [[nodiscard]] static std::string pipeName(std::uint32_t number);
  // Takes the next pipe number: 0 for the first pipe of the launcher process, then 1 more for
  // each further pipe, whatever process it serves. Any thread.
  [[nodiscard]] static std::uint32_t takePipeNumber();
};
