#include "launcher/browser/UiThread.h"

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace browser {

namespace {

gboolean drain(GSource*, GSourceFunc, gpointer);

// One source attached for the life of the process: it is ready while tasks wait, so a post
// allocates and attaches nothing, and a post from the UI thread itself needs no wake-up (the
// loop asks the source again before it next waits).
gboolean hasTasks(GSource*, gint* timeout);
gboolean hasTasksAfterPoll(GSource* source) { return hasTasks(source, nullptr); }
GSourceFuncs kQueueSource = {hasTasks, hasTasksAfterPoll, drain, nullptr, nullptr, nullptr};

struct Queue;
struct QueueSource {
  GSource base;
  Queue* queue;
};

struct Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;  // Guarded by mutex.
  std::atomic<bool> pending{false};         // tasks is not empty; set under mutex
  std::atomic<std::thread::id> owner{};
  GMainLoop* loop = nullptr;                // Only touched on the UI thread and by quit().
  std::atomic<bool> quitRequested{false};

  Queue() {
    GSource* source = g_source_new(&kQueueSource, sizeof(QueueSource));
    reinterpret_cast<QueueSource*>(source)->queue = this;
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // A task that runs a loop of its own still sees the tasks posted meanwhile.
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, nullptr);
    g_source_unref(source);  // the context keeps it
  }
};

Queue& queue() {
  static Queue* q = new Queue;  // never destroyed: posts may come late from other threads
  return *q;
}

gboolean hasTasks(GSource* source, gint* timeout) {
  if (timeout) *timeout = -1;
  return reinterpret_cast<QueueSource*>(source)->queue->pending.load(std::memory_order_acquire);
}

gboolean drain(GSource* source, GSourceFunc, gpointer) {
  Queue& q = *reinterpret_cast<QueueSource*>(source)->queue;
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q.mutex);
    batch.swap(q.tasks);
    q.pending = false;
  }
  for (auto& task : batch) task();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void UiThread::bind() { queue().owner = std::this_thread::get_id(); }

bool UiThread::isCurrent() { return queue().owner.load() == std::this_thread::get_id(); }

void UiThread::post(std::function<void()> task) {
  Queue& q = queue();
  {
    std::lock_guard lock(q.mutex);
    q.tasks.push_back(std::move(task));
    if (q.pending.exchange(true)) return;
  }
  // A loop waiting on another thread learns of the source only when woken.
  if (!isCurrent()) g_main_context_wakeup(nullptr);
}

void UiThread::postDelayed(std::function<void()> task, unsigned milliseconds) {
  auto* held = new std::function<void()>(std::move(task));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, milliseconds,
      [](gpointer data) {
        post(std::move(*static_cast<std::function<void()>*>(data)));
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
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
