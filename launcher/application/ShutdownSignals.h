#pragma once

#include <functional>
#include <thread>

// Turns SIGTERM and SIGINT into an orderly end of the launcher, as if its window had been
// closed. While the object lives, both signals are caught (not blocked, so processes started
// meanwhile inherit nothing unusual): the handler only writes the signal's number to a pipe,
// and a watcher thread of its own logs it and calls `onSignal` with it, once per signal.
// One instance at a time per process, owned by the start-up sequence. Destroying it puts the
// previous handlers back and joins the watcher (waiting for a call that is running).
class ShutdownSignals {
 public:
  explicit ShutdownSignals(std::function<void(int signal)> onSignal);
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;
  ~ShutdownSignals();

 private:
  void watch();

  const std::function<void(int)> onSignal_;
  int readEnd_ = -1;
  std::thread watcher_;
};
