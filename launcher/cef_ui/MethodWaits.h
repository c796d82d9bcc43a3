#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace client {

// The page's calls of asynchronous methods, whose answers come through futures that may take
// minutes (an installation, a product launch): each runs on a waiting thread of its own, so
// none of them holds one of the "ClientHandler" pool's few workers and the page's other calls
// are answered meanwhile. At most kMaxWaits run at once; a call beyond that is refused, so a
// page that sends many long calls cannot make the process grow. stop() tells the running calls
// to stop waiting (their stop token) and joins their threads.
// Owned by the main context. run and stop: any thread but a waiting one.
class MethodWaits {
 public:
  static constexpr std::size_t kMaxWaits = 16;
  // Runs one call through to its answer; stops waiting for its future once `stop` is requested.
  using Call = std::function<void(const std::stop_token& stop)>;

  MethodWaits() = default;
  ~MethodWaits();  // stop()
  MethodWaits(const MethodWaits&) = delete;
  MethodWaits& operator=(const MethodWaits&) = delete;

  // Starts `call` on a waiting thread. False, and `call` is not run, when kMaxWaits calls are
  // still running, after stop(), or when no thread can be started.
  [[nodiscard]] bool run(Call call);

  // Asks every running call to stop waiting, waits until each has returned, and refuses the
  // calls that come later. Again: nothing more.
  void stop();

 private:
  struct Wait {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  // Joins the threads whose call has returned. mutex_ held.
  void joinFinished();

  std::stop_source stopSource_;
  std::mutex mutex_;
  std::vector<Wait> waits_;  // Guarded by mutex_.
  bool stopped_ = false;     // Guarded by mutex_.
};

}  // namespace client
