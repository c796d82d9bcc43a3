#include "launcher/browser/UiThread.h"

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace browser {

namespace {

struct Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;  // Guarded by mutex.
  bool wakeupPending = false;               // Guarded by mutex.
  std::atomic<std::thread::id> owner{};
  GMainLoop* loop = nullptr;                // Only touched on the UI thread and by quit().
  std::atomic<bool> quitRequested{false};
};

Queue& queue() {
  static Queue* q = new Queue;  // never destroyed: posts may come late from other threads
  return *q;
}

gboolean drain(gpointer) {
  Queue& q = queue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q.mutex);
    batch.swap(q.tasks);
    q.wakeupPending = false;
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

}  // namespace

void UiThread::bind() { queue().owner = std::this_thread::get_id(); }

bool UiThread::isCurrent() { return queue().owner.load() == std::this_thread::get_id(); }

void UiThread::post(std::function<void()> task) {
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  q.tasks.push_back(std::move(task));
  if (q.wakeupPending) return;
  q.wakeupPending = true;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, drain, nullptr, nullptr);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void UiThread::run() {
  Queue& q = queue();
  if (q.quitRequested.exchange(false)) return;
  q.loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(q.loop);
  g_main_loop_unref(q.loop);
  q.loop = nullptr;
}

void UiThread::quit() {
  // The loop is only read on the UI thread, so a quit from elsewhere goes through the queue;
  // one that runs outside run() (a test pumping the context itself) ends the next run() at once.
  post([] {
    Queue& q = queue();
    if (q.loop) {
      g_main_loop_quit(q.loop);
    } else {
      q.quitRequested = true;
    }
  });
}

}  // namespace browser
