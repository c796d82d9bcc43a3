/*
 * Merges model changes from many threads into few messages to the main page. ensureRunning() posts
 * a task unless one is pending, and Execute() detaches that task before it reads the models, so a
 * later change gets a new one. Dependent messages wait in the pending task, or are sent at once
 * when there is none. The static operations share one SyncState: its mutex guards the task and
 * flags, while the sender source and sent versions belong to the UI thread.
 */
#include "launcher/cef_ui/BrowserSync.h"

#include <mutex>
#include <sstream>

#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/JsonStreamWrite.h"
#include "launcher/browser/UiThread.h"
#include "launcher/cef_ui/bridge/SyncedModels.h"

namespace ui {

namespace {

constexpr unsigned kRetryMilliseconds = 30;

struct SyncState {
  std::mutex mutex;
  std::shared_ptr<BrowserSync> pendingTask;  // guarded by mutex
  bool renderViewReady = false;              // guarded by mutex
  bool shuttingDown = false;                 // guarded by mutex
  BrowserSync::MainBrowser mainBrowser;      // UI thread
  // Indexed by the model's place in the fixed order. A model still at version 0 counts as already
  // sent until all models are requested.
  std::array<int32_t, kSyncedModelCount> lastSentVersion{};  // UI thread
  // A missing main context is reported once per run of retries, not every 30 ms.
  bool reportedMissingContext = false;       // UI thread
};

SyncState& state() {
  static SyncState* s = new SyncState;  // reached by late posts from other threads
  return *s;
}

void post(std::shared_ptr<BrowserSync> task, bool delayed) {
  // The closure shares ownership, so the task stays alive until it has run even if shutdown()
  // drops pendingTask.
  auto run = [task = std::move(task)] { task->Execute(); };
  if (delayed) {
    browser::UiThread::postDelayed(std::move(run), kRetryMilliseconds);
  } else {
    browser::UiThread::post(std::move(run));
  }
}

}  // namespace

BrowserSync::~BrowserSync() { QUILL_LOG(Debug) << "~BrowserSync"; }

void BrowserSync::ensureRunning() {
  QUILL_LOG(Debug) << "Ensure running.";
  SyncState& s = state();
  std::shared_ptr<BrowserSync> task;
  {
    std::lock_guard lock(s.mutex);
    if (s.shuttingDown) return;
    // The pending task has not read the models yet, so it will pick up this change too.
    if (s.pendingTask) {
      QUILL_LOG(Debug) << "Task is already running.";
      return;
    }
    QUILL_LOG(Debug) << "Create new task.";
    task = std::shared_ptr<BrowserSync>(new BrowserSync());
    s.pendingTask = task;
  }
  // Posted after the lock is released, because Execute() takes the same non-recursive mutex.
  post(std::move(task), false);
}

void BrowserSync::setRenderViewReady() {
  std::lock_guard lock(state().mutex);
  // This only sets a flag that the next Execute() consumes; it starts no task, so ensureRunning()
  // must be called as well.
  state().renderViewReady = true;
}

void BrowserSync::queueDependentMessage(const Sender& browser, browser::ProcessMessage message) {
  SyncState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.shuttingDown) return;
  if (s.pendingTask) {
    s.pendingTask->dependentMessages_.emplace_back(browser, std::move(message));
    return;
  }
  // The sender runs here with the mutex held, so it must not call back into BrowserSync.
  sendDependentMessages(browser, {std::move(message)});
}

void BrowserSync::sendDependentMessages(const Sender& browser,
                                        std::vector<browser::ProcessMessage> messages) {
  // Calling an empty std::function would throw, so the messages are dropped with an error instead.
  if (!browser) {
    QUILL_LOG_REPORT(Error) << "BrowserSync::sendDependentMessages can't send to a null browser.";
    return;
  }
  for (auto& message : messages) browser(std::move(message));
}

void BrowserSync::shutdown() {
  SyncState& s = state();
  std::lock_guard lock(s.mutex);
  QUILL_LOG(Debug) << "Shutdown BrowserSync.";
  s.shuttingDown = true;
  if (s.pendingTask) {
    QUILL_LOG(Warning) << "Task is still running. Will try cancel it.";
    // The posted closure may still own the task, so its messages are discarded here rather than
    // when it is finally released.
    s.pendingTask->dependentMessages_.clear();
    s.pendingTask.reset();
  } else {
    QUILL_LOG(Debug) << "Task is not running.";
  }
}

void BrowserSync::start(MainBrowser mainBrowser) {
  SyncState& s = state();
  std::lock_guard lock(s.mutex);
  s.mainBrowser = std::move(mainBrowser);
  s.pendingTask.reset();
  s.renderViewReady = false;
  s.shuttingDown = false;
  // Forgetting the versions makes the next task send each model whose version is not 0.
  s.lastSentVersion.fill(0);
  s.reportedMissingContext = false;
}

void BrowserSync::Execute() {
  QUILL_LOG(Debug) << "Execute task.";
  SyncState& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (s.shuttingDown) {
      QUILL_LOG(Debug) << "Cancel task, because app is closing.";
      return;
    }
  }
  if (!s.mainBrowser) {
    if (!s.reportedMissingContext) {
      QUILL_LOG_REPORT(Error) << "Execute called before MainContext existed.";
      s.reportedMissingContext = true;
    }
    // The same task is posted again and stays pending, so ensureRunning() adds no second one and
    // dependent messages keep collecting in it.
    post(shared_from_this(), true);
    return;
  }
  s.reportedMissingContext = false;
  const Sender browser = s.mainBrowser();
  if (!browser) {
    post(shared_from_this(), true);
    return;
  }
  std::vector<std::pair<Sender, browser::ProcessMessage>> dependent;
  {
    // Detaching the task, taking the full-send flag and taking the messages happen under one lock,
    // so no message can be added to a task that has already been emptied. The flag is consumed
    // only once a browser exists, so retries don't lose it.
    std::lock_guard lock(s.mutex);
    // A task cancelled by shutdown is no longer the pending one; later changes make a new task.
    if (s.pendingTask.get() == this) s.pendingTask.reset();
    sendAllModels_ = s.renderViewReady;
    s.renderViewReady = false;
    dependent.swap(dependentMessages_);
  }
  browser::ProcessMessage message{"update_app_model", {}};
  forEachSyncedModel([&]<class T>(int index, std::string_view name) {
    writeModel<T>(message.args, index, std::string(name));
  });
  // Sent even when no model changed, then with empty arguments.
  browser(std::move(message));
  // Each dependent message goes to the browser it was queued for, after the models.
  for (auto& [target, queued] : dependent) sendDependentMessages(target, {std::move(queued)});
}

template <class T>
void BrowserSync::writeModel(browser::ListValue& arguments, int index, const std::string& name) {
  SyncState& s = state();
  // Read before the model is written out. If a change comes in between, newer text is recorded
  // under the older version and the next task sends it again instead of missing it.
  const int32_t version = model::ModelData<T>::version();
  if (!sendAllModels_ && version == s.lastSentVersion[index]) return;
  std::ostringstream text;
  {
    // Written straight from the model: no JSON tree in between, a tenth of the time.
    typename T::WriteAccess access;
    reflection::writeJson(text, reflection::typeInfo<T>(), &access.peek());
  }
  // Each model adds a name and its JSON text, so two changed models give four arguments.
  arguments.emplace_back(name);
  arguments.emplace_back(std::move(text).str());
  s.lastSentVersion[index] = version;
}

}  // namespace ui
