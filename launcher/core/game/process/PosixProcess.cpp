#include "launcher/core/game/process/PosixProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/threading/ThreadName.h"
#include "launcher/platform/system/SpawnSignals.h"

namespace {

constexpr std::size_t kReadBytes = 4096;
// The system keeps 15 bytes of a thread's name; the log says the whole name.
constexpr const char* kOutputThreadName = "PosixProcess::output";
constexpr const char* kExitThreadName = "PosixProcess::exit_wait";
// How long the output may stay open after the child ended (a program it left behind may hold
// the pipe); reading stops then and the exit is reported.
constexpr std::chrono::seconds kOutputGrace{2};

std::string systemMessage(int error) {
  return std::system_category().message(error);
}

void closeDescriptor(int& fd, const char* name) {
  if (fd < 0)
    return;
  if (::close(fd) != 0 && errno != EINTR) {
    QUILL_LOG(Error) << "Couldn't close " << name << ": " << systemMessage(errno);
    QUILL_REPORT(Error) << "Failed to close process handle";
  }
  fd = -1;
}

// The text the system calls get: the empty path stays empty (it is "." as a path's text), so
// that a program or directory without a canonical form fails instead of meaning "here".
std::string systemText(const varnok::filesystem::path& p) {
  return p.empty() ? std::string() : p.string();
}

// The launcher's environment without the Java tool options it may have been started with: they
// are meant for the launcher's own runtime, and would reach every Java the launcher starts.
std::vector<char*> childEnvironment() {
  constexpr std::string_view kJavaToolOptions = "JAVA_TOOL_OPTIONS=";
  std::vector<char*> kept;
  for (char** variable = environ; *variable != nullptr; ++variable)
    if (std::string_view(*variable).substr(0, kJavaToolOptions.size()) != kJavaToolOptions)
      kept.push_back(*variable);
  kept.push_back(nullptr);
  return kept;
}

int exitCodeOf(int status) {
  if (WIFSIGNALED(status))
    return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Runs `body`; an exception out of a callback ends this thread's work with a log record instead
// of ending the launcher.
template <class Body>
void guarded(const char* what, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    QUILL_LOG(Error) << what << " failed: " << e.what();
  } catch (...) {
    QUILL_LOG(Error) << what << " failed";
  }
}

}  // namespace

struct PosixProcess::Shared {
  ~Shared() { closeDescriptor(stopEvent, "stop event"); }

  // Ends the output thread. Only with the mutex held, while it reads: it closes the event
  // when it ends.
  void stopReading(const std::unique_lock<std::mutex>& /*held*/) {
    const std::uint64_t one = 1;
    // Fails only when the counter would overflow, and one write per stop never gets there.
    [[maybe_unused]] const ssize_t written = ::write(stopEvent, &one, sizeof one);
  }

  std::mutex mutex;
  std::condition_variable changed;
  int stopEvent = -1;          // eventfd that ends the output thread; set by redirectOutput
  bool spawned = false;        // start() has finished its spawn, successful or not
  pid_t pid = 0;               // the child, once spawned
  bool reaped = false;         // the child's id is given back to the system
  bool killed = false;         // kill() has sent its signal
  bool outputDone = true;      // no output thread reads (any more)
  ExitCallback callback;       // the registration that has not been called yet
  bool reported = false;       // the exit has gone to a callback
  bool calling = false;        // the exit callback runs now
  bool abandoned = false;      // the object is gone: no callback runs any more
  std::thread::id exitThread;  // the thread that reports the exit
};

std::shared_ptr<Process> Process::create(varnok::filesystem::base_filesystem& filesystem,
                                         const varnok::filesystem::path& workingDirectory,
                                         const varnok::filesystem::path& executable,
                                         std::vector<std::string> arguments) {
  QUILL_LOG(Info) << "Creating process " << executable;
  std::error_code ec;
  varnok::filesystem::path canonicalExecutable = filesystem.canonical(executable, ec);
  if (ec)
    canonicalExecutable = {};
  varnok::filesystem::path canonicalDirectory = filesystem.canonical(workingDirectory, ec);
  if (ec)
    canonicalDirectory = {};
  return std::make_shared<PosixProcess>(std::move(canonicalDirectory),
                                        std::move(canonicalExecutable), std::move(arguments));
}

PosixProcess::PosixProcess(varnok::filesystem::path workingDirectory,
                           varnok::filesystem::path executable,
                           std::vector<std::string> arguments)
    : executable_(std::move(executable)),
      arguments_(std::move(arguments)),
      workingDirectory_(std::move(workingDirectory)),
      shared_(std::make_shared<Shared>()) {}

PosixProcess::~PosixProcess() {
  QUILL_LOG(Info) << "Exiting process " << executable_;
  if (outputThread_.joinable()) {
    QUILL_LOG(Info) << "Joining stdout thread";
    {
      std::unique_lock lock(shared_->mutex);
      if (!shared_->outputDone) {
        QUILL_LOG(Warning) << "The io_service is still running work so signal it to stop..";
        shared_->stopReading(lock);
      }
    }
    // The last owner may let go inside the output callback: that thread cannot wait for itself.
    if (outputThread_.get_id() == std::this_thread::get_id())
      outputThread_.detach();
    else
      outputThread_.join();
    QUILL_LOG(Info) << "Joined!";
  }
  {
    std::unique_lock lock(shared_->mutex);
    shared_->abandoned = true;
    shared_->callback = nullptr;
    shared_->changed.notify_all();
    // Likewise inside the exit callback, which runs on the exit thread.
    if (shared_->exitThread != std::this_thread::get_id())
      shared_->changed.wait(lock, [this] { return !shared_->calling; });
  }
  closeDescriptor(outputRead_, "stdout_read_");
  closeDescriptor(outputWrite_, "stdout_write_");
}

bool PosixProcess::redirectOutput(std::string& error, OutputCallback callback) {
  if (pid_ != 0 || outputWrite_ >= 0) {
    error = systemMessage(EALREADY);
    return false;
  }
  const std::uint32_t number = takePipeNumber();
  std::array<int, 2> ends{-1, -1};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    error = systemMessage(errno);
    return false;
  }
  const int stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopEvent < 0) {
    error = systemMessage(errno);
    closeDescriptor(ends[1], "stdout_write_");
    closeDescriptor(ends[0], "stdout_read_");
    return false;
  }
  QUILL_LOG(Info) << "Output pipe " << pipeName(number);
  shared_->stopEvent = stopEvent;
  outputRead_ = ends[0];
  outputWrite_ = ends[1];
  outputCallback_ = std::move(callback);
  error.clear();
  return true;
}

bool PosixProcess::start(std::string& error) {
  QUILL_LOG(Info) << "Starting process " << executable_;
  if (pid_ != 0 || shared_->spawned) {
    error = systemMessage(EALREADY);
    return false;
  }
  // Both threads exist before the child does, so a child is never left without its waiter.
  try {
    std::thread exitThread(waitForExit, shared_);
    {
      std::lock_guard lock(shared_->mutex);
      shared_->exitThread = exitThread.get_id();
    }
    exitThread.detach();
  } catch (const std::system_error& e) {
    error = e.code().message();
    return false;
  }
  if (outputRead_ >= 0) {
    try {
      {
        std::lock_guard lock(shared_->mutex);
        shared_->outputDone = false;
      }
      outputThread_ = std::thread(readOutput, shared_, outputRead_, outputCallback_);
      // The output thread reads from outputRead_ and closes it.
      outputRead_ = -1;
      QUILL_LOG(Info) << "Read thread is " << outputThread_.get_id() << " (" << kOutputThreadName
                      << ")";
    } catch (const std::system_error& e) {
      error = e.code().message();
      std::lock_guard lock(shared_->mutex);
      shared_->outputDone = true;
      shared_->spawned = true;
      shared_->changed.notify_all();
      return false;
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (outputWrite_ >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outputWrite_, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputWrite_, STDERR_FILENO);
  }
  const std::string directory = systemText(workingDirectory_);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

  const std::string program = systemText(executable_);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  // An empty argument is left out: the game's Java would take it for the main class.
  for (const std::string& argument : arguments_)
    if (!argument.empty())
      argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  std::vector<char*> environment = childEnvironment();
  const platform::SpawnSignals signals;
  const int result = signals.get() == nullptr
                         ? ENOMEM
                         : ::posix_spawn(&pid, program.c_str(), &actions, signals.get(),
                                         argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  // Only the child keeps the write end, so the pipe ends when the child's side has gone.
  closeDescriptor(outputWrite_, "stdout_write_");

  std::unique_lock lock(shared_->mutex);
  shared_->spawned = true;
  shared_->changed.notify_all();
  if (result != 0) {
    if (!shared_->outputDone)
      shared_->stopReading(lock);
    error = systemMessage(result);
    return false;
  }
  shared_->pid = pid;
  pid_ = pid;
  error.clear();
  return true;
}

std::uint64_t PosixProcess::processId() const {
  return static_cast<std::uint64_t>(pid_);
}

bool PosixProcess::setExitCallback(ExitCallback callback, std::string& error) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->pid == 0) {
    error = systemMessage(ESRCH);
    return false;
  }
  if (shared_->reported) {
    error = "The exit of the process has been reported already";
    return false;
  }
  shared_->callback = std::move(callback);
  shared_->changed.notify_all();
  error.clear();
  return true;
}

bool PosixProcess::kill() {
  std::lock_guard lock(shared_->mutex);
  // The exit thread reaps only with this mutex held, so the id is still this child's here.
  if (shared_->pid == 0 || shared_->reaped || shared_->killed)
    return false;
  shared_->killed = true;
  return ::kill(shared_->pid, SIGKILL) == 0;
}

varnok::filesystem::path PosixProcess::executablePath() const {
  return executable_;
}

void PosixProcess::readOutput(std::shared_ptr<Shared> shared, int fd, OutputCallback callback) {
  threading::setCurrentThreadName(kOutputThreadName);
  std::array<pollfd, 2> watched{};
  watched[0] = {fd, POLLIN, 0};
  watched[1] = {shared->stopEvent, POLLIN, 0};
  std::string chunk(kReadBytes, '\0');
  guarded("Reading process output", [&] {
    while (true) {
      if (::poll(watched.data(), watched.size(), -1) < 0) {
        if (errno == EINTR)
          continue;
        return;
      }
      if (watched[1].revents != 0)
        return;
      if (watched[0].revents == 0)
        continue;
      const ssize_t count = ::read(fd, chunk.data(), kReadBytes);
      if (count < 0 && errno == EINTR)
        continue;
      if (count <= 0)
        return;
      callback(chunk.substr(0, static_cast<std::size_t>(count)));
    }
  });
  ::close(fd);
  std::lock_guard lock(shared->mutex);
  // Every descriptor of this child is closed before its exit is reported.
  closeDescriptor(shared->stopEvent, "stop event");
  shared->outputDone = true;
  shared->changed.notify_all();
}

void PosixProcess::waitForExit(std::shared_ptr<Shared> shared) {
  threading::setCurrentThreadName(kExitThreadName);
  std::unique_lock lock(shared->mutex);
  shared->changed.wait(lock, [&] { return shared->spawned || shared->abandoned; });
  const pid_t pid = shared->pid;
  if (pid == 0)
    return;
  lock.unlock();

  // Only this child: a wait for any child would take the exits of other callers' children. The
  // wait leaves the child unreaped, so that kill() can never reach a process that took its id;
  // it is reaped under the mutex.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  int status = 0;
  int exitCode = -1;
  lock.lock();
  while (true) {
    if (::waitpid(pid, &status, 0) == pid) {
      exitCode = exitCodeOf(status);
      break;
    }
    if (errno != EINTR) {
      QUILL_LOG(Error) << "Couldn't wait for process " << pid << ": " << systemMessage(errno);
      break;
    }
  }
  shared->reaped = true;

  // Without an owner nobody hears of the exit, and nothing is logged after the owner's end.
  if (shared->abandoned)
    return;
  QUILL_LOG(Info) << "Finish any outstanding read/writes to the stdout stream";
  if (!shared->changed.wait_for(lock, kOutputGrace, [&] { return shared->outputDone; })) {
    QUILL_LOG(Warning) << "The output of process " << pid << " is still open "
                       << kOutputGrace.count() << " s after it ended; reading stops";
    shared->stopReading(lock);
    shared->changed.wait(lock, [&] { return shared->outputDone; });
  }
  // The exit goes to the registration current when it is known, or to the first one made later.
  shared->changed.wait(lock, [&] { return shared->abandoned || shared->callback; });
  if (shared->abandoned)
    return;
  ExitCallback callback = std::move(shared->callback);
  shared->callback = nullptr;
  shared->reported = true;
  shared->calling = true;
  lock.unlock();
  guarded("Reporting the process exit", [&] { callback(exitCode); });
  // The callback's captures go before the object may be told the call has ended.
  callback = nullptr;
  lock.lock();
  shared->calling = false;
  shared->changed.notify_all();
}
