/*
 * Runs an asio context on one worker thread that can be stopped and started again. start() and
 * stop() hold the mutex from beginning to end, including the wait for the old worker. The worker
 * takes a shared reference from a weak one and keeps it while it runs, so the last reference can
 * go on the worker itself.
 */
#include "common/src/threading/EventThread.h"

#include <asio/executor_work_guard.hpp>
#include <cassert>
#include <exception>

#include "common/src/logging/LogStatements.h"
#include "common/src/threading/ThreadName.h"

std::shared_ptr<EventThread> EventThread::create() {
  return std::shared_ptr<EventThread>(new EventThread());
}

EventThread::~EventThread() {
  ioContext.stop();
  if (!thread_.joinable())
    return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // our own worker dropped the last reference; it returns right after this
  } else {
    thread_.join();
  }
}

void EventThread::start() {
  assert(!isCurrentThread());
  std::lock_guard lock(mutex_);
  // A worker whose context an owner stopped directly is ending: it counts as not running.
  if (running_ && !ioContext.stopped()) {
    QUILL_LOG(Debug) << "Did not Start Event Thread";
    return;
  }
  QUILL_LOG(Debug) << "Starting Event Thread";
  // Assigning to a thread object that is still joinable would terminate the process.
  joinWorker(lock);
  // After a stop, run() would return at once without this.
  ioContext.restart();
  thread_ = std::thread([weak = weak_from_this()] {
    if (auto self = weak.lock())
      self->worker_thread();
  });
  running_ = true;
}

void EventThread::stop() {
  assert(!isCurrentThread());
  std::lock_guard lock(mutex_);
  if (!running_)
    return;
  ioContext.stop();
  joinWorker(lock);
}

void EventThread::joinWorker(const std::lock_guard<std::mutex>& held) {
  (void)held;
  if (thread_.joinable())
    thread_.join();
  // The system may reuse the id of an ended thread, which must not pass for the worker.
  workerId_ = std::thread::id();
  running_ = false;
}

bool EventThread::isCurrentThread() const {
  return std::this_thread::get_id() == workerId_;
}

void EventThread::worker_thread() {
  workerId_ = std::this_thread::get_id();
  QUILL_LOG(Debug) << "Welp, we got into the eventThread";
  threading::setCurrentThreadName("EventThread::worker_thread");
  // Keeps run() from returning while nothing is queued.
  auto guard = asio::make_work_guard(ioContext);
  for (;;) {
    try {
      ioContext.run();
      return;  // stopped
    } catch (const std::exception& e) {
      QUILL_LOG_REPORT(Error) << "Event thread handler threw: " << e.what();
    } catch (...) {
      QUILL_LOG_REPORT(Error) << "Event thread handler threw an unknown exception";
    }
  }
}
