#include "launcher/application/ShutdownSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/src/logging/LogStatements.h"

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
constexpr unsigned char kStop = 0;  // no signal has number 0

// The pipe's write end for the handler; -1 while no instance lives.
std::atomic<int> handlerPipe{-1};
struct sigaction previous[2];

extern "C" void onShutdownSignal(int number) {
  const int saved = errno;
  const int pipe = handlerPipe.load();
  const unsigned char byte = static_cast<unsigned char>(number);
  if (pipe >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(pipe, &byte, 1);
  }
  errno = saved;
}

}  // namespace

ShutdownSignals::ShutdownSignals(std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal)) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    QUILL_LOG(Error) << "Cannot watch for SIGTERM and SIGINT: " << std::strerror(errno);
    return;
  }
  readEnd_ = ends[0];
  // A full pipe drops further signals rather than blocking the handler.
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  handlerPipe.store(ends[1]);
  watcher_ = std::thread([this] { watch(); });
  struct sigaction action {};
  action.sa_handler = onShutdownSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigset_t caught;
  sigemptyset(&caught);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &action, &previous[i]);
    sigaddset(&caught, kSignals[i]);
  }
  // Any that came while they were blocked is delivered now, to the handler.
  ::pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
}

ShutdownSignals::~ShutdownSignals() {
  if (readEnd_ < 0)
    return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    ::sigaction(kSignals[i], &previous[i], nullptr);
  const int writeEnd = handlerPipe.exchange(-1);
  // Blocking write of the stop byte: the watcher empties the pipe, so it gets through.
  ::fcntl(writeEnd, F_SETFL, 0);
  [[maybe_unused]] const ssize_t written = ::write(writeEnd, &kStop, 1);
  watcher_.join();
  ::close(writeEnd);
  ::close(readEnd_);
}

void ShutdownSignals::watch() {
  pthread_setname_np(pthread_self(), "shutdown_signals");
  for (;;) {
    unsigned char number = kStop;
    const ssize_t got = ::read(readEnd_, &number, 1);
    if (got < 0 && errno == EINTR)
      continue;
    if (got != 1 || number == kStop)
      return;
    QUILL_LOG_BREADCRUMB(Info, shutdown)
        << "Received SIG" << sigabbrev_np(number) << ": closing the launcher";
    onSignal_(number);
  }
}
