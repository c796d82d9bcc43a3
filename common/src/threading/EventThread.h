#pragma once

#include <asio/io_context.hpp>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

// An asio I/O context that runs on a worker thread of its own ("EventThread::worker_thread").
// Owners post work and arm timers through `ioContext`; everything runs on the worker, one
// handler at a time, so state touched only by those handlers needs no lock.
// Made by create() with shared ownership. While the worker runs it holds a shared reference, so
// an owner that started it calls stop() before letting go. start() and stop() are callable from
// any thread except the worker itself (stop() there would wait for itself).
// A handler that throws is reported and the worker goes on with the next handler.
class EventThread : public std::enable_shared_from_this<EventThread> {
 public:
  // A new event thread whose worker is not started.
  static std::shared_ptr<EventThread> create();

  // Stops the context and destroys the handlers and timers still queued, unrun. When the last
  // reference goes on the worker itself (the context was stopped directly), the worker is let
  // go instead of waited for: it ends right after.
  ~EventThread();
  EventThread(const EventThread&) = delete;
  EventThread& operator=(const EventThread&) = delete;

  // Starts the worker unless it runs already. Work posted while stopped runs now.
  void start();

  // Stops the context and waits for the worker. Handlers still queued stay queued for the next
  // start(). Does nothing when the worker does not run.
  void stop();

  // True on the worker thread.
  bool isCurrentThread() const;

  asio::io_context ioContext;

 private:
  EventThread() = default;

  // The worker's body: runs `ioContext` until it is stopped.
  void worker_thread();
  // Waits for a worker that was told to end and marks it not running.
  void joinWorker(const std::lock_guard<std::mutex>& held);

  std::thread thread_;
  std::mutex mutex_;                       // serialises start() and stop()
  bool running_ = false;                   // Guarded by mutex_.
  std::atomic<std::thread::id> workerId_;  // set by the worker itself, cleared once it ended
};
