/*
 * Tracks the launcher's open windows in windows_ and moves requests from other threads onto the UI
 * thread, where that state is changed. Windows enter through CreateRootWindow and leave through
 * HandleWindowClosed, which drops the manager's references to them and, after the last one, calls
 * allWindowsClosed_. Sign-in windows differ because their caller needs the window back: off the UI
 * thread it blocks on a future, registered in the process-wide PendingWindows, until the posted
 * task or the manager's destructor answers it.
 */
#include "launcher/cef_ui/RootWindowManager.h"

#include <cctype>

#include <future>
#include <thread>

#include "common/src/logging/LogStatements.h"
#include "launcher/browser/Browser.h"
#include "launcher/browser/UiThread.h"
#include "launcher/cef_ui/BrowserSync.h"
#include "launcher/cef_ui/LogWindow.h"
#include "launcher/cef_ui/MainContext.h"
#include "launcher/cef_ui/PlacementStore.h"
#include "launcher/core/model/Constants.h"
#include "launcher/core/model/LauncherSettings.h"

namespace client {

namespace {

bool gpuDebugging() {
  bool debug = false;
  {
    // The block ends the settings access before the constants are opened, so the two are not held
    // together. An unset debugGPU counts as false, leaving the constants to decide.
    model::LauncherSettings::WriteAccess settings;
    debug = settings.peek().debugGPU.value_or(false);
  }
  model::Constants::WriteAccess constants;
  return debug || constants.peek().debugGPU;
}

}  // namespace

// The callers waiting for a sign-in window, each answered once: with the window, or with
// nothing when no manager will make it. One registry for the process; a manager accepts waits
// from its construction to its destruction (both on the UI thread).
struct RootWindowManager::PendingWindows {
  struct Wait {
    std::promise<std::shared_ptr<RootWindow>> promise;
    std::once_flag answered;
    void answer(std::shared_ptr<RootWindow> window) {
      // A second set_value would throw, and both the posted task and answerAll may answer the same
      // wait. The first answer stands and later ones do nothing.
      std::call_once(answered, [&] { promise.set_value(std::move(window)); });
    }
  };
  std::mutex mutex;
  bool accepting = false;                   // Guarded by mutex.
  std::set<std::shared_ptr<Wait>> waiting;  // Guarded by mutex.

  void answerAll() {
    std::lock_guard lock(mutex);
    for (const auto& wait : waiting) wait->answer(nullptr);
    waiting.clear();
  }
};

RootWindowManager::PendingWindows& RootWindowManager::pendingWindows() {
  static PendingWindows pending;
  return pending;
}

RootWindowManager::RootWindowManager(std::function<void()> allWindowsClosed)
    : allWindowsClosed_(std::move(allWindowsClosed)) {
  std::lock_guard lock(pendingWindows().mutex);
  pendingWindows().accepting = true;
}

RootWindowManager::~RootWindowManager() {
  // Windows still open go with the manager; what they report while going reaches no manager,
  // and a sign-in window's identity layer learns it was cancelled.
  const auto open = windows_;
  for (const auto& window : open) {
    window->ClearDelegate();
    window->Close(true);
  }
  // Nobody waits for ever for a window this manager will not make.
  {
    std::lock_guard lock(pendingWindows().mutex);
    // Cleared before answerAll, so no caller can register after the last answers went out and then
    // block for ever. The block must also end first, because answerAll locks the same
    // non-recursive mutex.
    pendingWindows().accepting = false;
  }
  pendingWindows().answerAll();
}

std::size_t RootWindowManager::waitingCallersForTesting() {
  std::lock_guard lock(pendingWindows().mutex);
  return pendingWindows().waiting.size();
}

std::shared_ptr<RootWindow> RootWindowManager::MakeXalLoginWindow(
    const std::string& url, const std::function<void(const std::shared_ptr<RootWindow>&)>& prepare) {
  auto context = MainContext::Get();
  if (!context) return nullptr;
  PlacementStore store(context->filesystem());
  auto window = CreateRootWindow(RootWindow::GetPlacement(RootWindowKind::XalLogin, store), url);
  QUILL_LOG_BREADCRUMB(Info, xboxlive) << "A sign-in window has been opened: " << window.get();
  if (prepare) prepare(window);
  return window;
}

std::shared_ptr<RootWindow> RootWindowManager::CreateXalLoginWindow(
    const std::string& url, std::function<void(const std::shared_ptr<RootWindow>&)> prepare) {
  // The manager is looked up when this runs, not when it is queued, so a task that outlives its
  // manager finds the current one or none.
  auto make = [url, prepare]() -> std::shared_ptr<RootWindow> {
    auto context = MainContext::Get();
    auto manager = context ? context->GetRootWindowManager() : nullptr;
    return manager ? manager->MakeXalLoginWindow(url, prepare) : nullptr;
  };
  // Waiting on the UI thread would block the very thread that has to run the posted task.
  if (browser::UiThread::isCurrent()) return make();
  auto wait = std::make_shared<PendingWindows::Wait>();
  auto answer = wait->promise.get_future();
  {
    // Check and insert share one lock: the destructor either finds this wait and answers it, or
    // has already cleared accepting and the caller is turned away.
    std::lock_guard lock(pendingWindows().mutex);
    if (!pendingWindows().accepting) return nullptr;
    pendingWindows().waiting.insert(wait);
  }
  // A task dropped without running answers too.
  auto guard = std::shared_ptr<void>(nullptr, [wait](void*) { wait->answer(nullptr); });
  browser::UiThread::post([wait, guard, make] {
    wait->answer(make());
    std::lock_guard lock(pendingWindows().mutex);
    pendingWindows().waiting.erase(wait);
  });
  return answer.get();
}

void RootWindowManager::onUiThread(std::function<void(RootWindowManager&)> task) {
  if (browser::UiThread::isCurrent()) {
    task(*this);
    return;
  }
  // Returns before the task has run, unlike the direct call above. The weak reference is empty
  // unless a shared_ptr owns the manager, and the task would then be dropped silently.
  browser::UiThread::post([weak = weak_from_this(), task = std::move(task)] {
    if (auto self = weak.lock()) task(*self);
  });
}

bool RootWindowManager::canCloseAt(std::chrono::steady_clock::duration sinceMainWindowOpened,
                                   bool mainWindowOpened, bool rendererReady) {
  // The limit itself is still guarded: with kStartupCloseGuard at 15 s, a page not yet ready
  // blocks a close at 10 s and at exactly 15 s, but not at 16 s. If no main window was ever
  // opened, nothing is held back.
  if (!mainWindowOpened || sinceMainWindowOpened > kStartupCloseGuard) return true;
  return rendererReady;
}

bool RootWindowManager::CanCloseWindow() {
  // The zero is never weighed, since canCloseAt returns true first when no main window was opened.
  // The guard covers log and sign-in windows too, because this manager is the delegate of each
  // window it creates.
  const auto since = mainWindowOpenedAt_ ? std::chrono::steady_clock::now() - *mainWindowOpenedAt_
                                         : std::chrono::steady_clock::duration::zero();
  return canCloseAt(since, mainWindowOpenedAt_.has_value(), rendererReady);
}

std::shared_ptr<RootWindow> RootWindowManager::CreateRootWindow(const WindowPlacement& placement,
                                                                const std::string& url) {
  auto window = RootWindow::Create();
  window->Init(this, placement, url,
               placement.kind == RootWindowKind::ChromeProtocol ? 0xFFFFFFFF : 0);
  // This reference keeps the window alive until HandleWindowClosed, which rejects windows missing
  // from the set. The gone notice comes from a posted task, so it cannot arrive before the insert.
  windows_.insert(window);
  return window;
}

void RootWindowManager::ShowMainWindow() {
  onUiThread([](RootWindowManager& self) {
    if (self.mainWindow_) {
      self.mainWindow_->Show(browser::Window::ShowMode::Normal);
      return;
    }
    auto context = MainContext::Get();
    if (!context) return;
    PlacementStore store(context->filesystem());
    self.mainWindowOpenedAt_ = std::chrono::steady_clock::now();
    self.mainWindow_ =
        self.CreateRootWindow(RootWindow::GetPlacement(RootWindowKind::Launcher, store), kMainUrl);
    QUILL_LOG_BREADCRUMB(Info, startup) << "Main window has been opened: " << self.mainWindow_.get();
    if (gpuDebugging()) {
      self.gpuWindow_ = self.CreateRootWindow(
          RootWindow::GetPlacement(RootWindowKind::ChromeProtocol, store), kGpuUrl);
      QUILL_LOG_BREADCRUMB(Info, startup) << "GPU window has been opened: " << self.gpuWindow_.get();
    }
  });
}

std::string RootWindowManager::LogPageUrl(unsigned int gameInstanceId,
                                          const std::string& logFolder) {
  std::string url = kLogUrl + std::to_string(gameInstanceId);
  if (logFolder.empty()) return url;
  url += "&logs=";
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Bytes are read as unsigned so that those above 0x7F are valid for isalnum and give an index
  // inside kHex. For game 7 and folder "/a b", the slash and letters stay and the blank, 0x20,
  // becomes %20, so the URL ends in "7&logs=/a%20b".
  for (unsigned char c : logFolder) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

void RootWindowManager::ShowLogWindow(unsigned int gameInstanceId) {
  onUiThread([gameInstanceId](RootWindowManager& self) {
    // One log window per game: asking again brings it forward.
    for (const auto& [open, instance] : self.logInstances_) {
      if (instance == gameInstanceId) {
        open->Show(browser::Window::ShowMode::Normal);
        return;
      }
    }
    auto context = MainContext::Get();
    if (!context) return;
    PlacementStore store(context->filesystem());
    auto window = self.CreateRootWindow(
        RootWindow::GetPlacement(RootWindowKind::Log, store),
        LogPageUrl(gameInstanceId, context->workDirectory().string()));
    // Both must be filled: HandleWindowClosed cleans up logInstances_ only for windows in
    // logWindows_, and AttachLogConsumer admits only windows found in logInstances_.
    self.logWindows_.insert(window);
    self.logInstances_[window] = gameInstanceId;
    QUILL_LOG_BREADCRUMB(Info, startup) << "A log window has been opened: " << window.get()
                                        << " for instanceId " << gameInstanceId;
  });
}

void RootWindowManager::SendCustomEvent(const std::string& event) {
  onUiThread([event](RootWindowManager& self) {
    // The kinds tested here form an allow-list, so a window of a new kind gets no events until it
    // is added.
    for (const auto& window : self.windows_) {
      // Third-party pages (sign-in windows) never see the launcher's events.
      if (window->kind() != RootWindowKind::Launcher && window->kind() != RootWindowKind::Log) {
        continue;
      }
      // Behind any pending model change, as method answers are.
      if (auto* browser = window->GetBrowser()) {
        ui::BrowserSync::queueDependentMessage(browser->sender(),
                                               {"CustomEvent", {browser::Value(event)}});
      }
    }
  });
}

void RootWindowManager::CloseAllWindows(bool force) {
  onUiThread([force](RootWindowManager& self) {
    const auto copy = self.windows_;
    for (const auto& window : copy) {
      // A forced close skips the browser's close path, where placements are saved.
      if (force) window->SavePlacement();
      window->Close(force);
    }
  });
}

void RootWindowManager::CloseMainWindow() {
  onUiThread([](RootWindowManager& self) {
    if (self.mainWindow_) self.mainWindow_->Close(false);
  });
}

bool RootWindowManager::AttachLogConsumer(browser::Browser& browser, int token) {
  auto window = GetWindowForBrowser(browser.id());
  // A browser without a tracked window ends up at end() as well and is refused. Negative tokens
  // are ruled out before the cast, because -1 would turn into the largest unsigned value and could
  // match an instance.
  const auto instance = window ? logInstances_.find(window) : logInstances_.end();
  // Only the page of the log window opened for this game may read its log.
  if (instance == logInstances_.end() || token < 0 ||
      instance->second != static_cast<unsigned int>(token)) {
    QUILL_LOG(Warning) << "Refused a game log listener with token " << token
                       << " from a window that does not show that game's log";
    return false;
  }
  auto context = MainContext::Get();
  const LauncherCore* core = context ? &context->core() : nullptr;
  auto consumer = std::make_shared<LogWindow>(browser.sender(), token);
  if (auto old = logConsumers_.find(window); old != logConsumers_.end()) {
    // Without this the core would keep the consumer of the replaced page attached, as the map
    // entry that names it is overwritten next.
    if (core && core->detachLogConsumer) core->detachLogConsumer(old->second);
  }
  logConsumers_[window] = consumer;
  if (core && core->attachLogConsumer) core->attachLogConsumer(instance->second, consumer);
  return true;
}

std::shared_ptr<RootWindow> RootWindowManager::GetWindowForBrowser(int browserId) const {
  for (const auto& window : windows_) {
    if (auto* browser = window->GetBrowser(); browser && browser->id() == browserId) return window;
  }
  return nullptr;
}

void RootWindowManager::HandleWindowClosed(const std::shared_ptr<RootWindow>& window) {
  if (!windows_.count(window)) {
    QUILL_LOG_BREADCRUMB(Error, shutdown) << "An untracked window has been closed: " << window.get();
    QUILL_REPORT(Error) << "An untracked window was been closed";
    return;
  }
  windows_.erase(window);
  if (logWindows_.erase(window)) {
    QUILL_LOG_BREADCRUMB(Info, shutdown) << "A log window has been closed: " << window.get();
    logInstances_.erase(window);
    if (const auto consumer = logConsumers_.find(window); consumer != logConsumers_.end()) {
      auto context = MainContext::Get();
      if (context && context->core().detachLogConsumer) {
        context->core().detachLogConsumer(consumer->second);
      }
      logConsumers_.erase(consumer);
    }
  } else if (window == mainWindow_) {
    QUILL_LOG_BREADCRUMB(Info, shutdown) << "Main window has been closed: " << window.get();
    mainWindow_.reset();
    std::vector<std::shared_ptr<RootWindow>> signIn;
    for (const auto& w : windows_) {
      if (w->kind() == RootWindowKind::XalLogin) {
        QUILL_LOG_BREADCRUMB(Info, shutdown) << "Closing XALLogin Window: " << w.get();
        signIn.push_back(w);
      }
    }
    // If a sign-in window reported its end inside the loop, the flag would keep that nested call
    // from announcing the last window early. RootWindow reports from a posted task, so these
    // windows are still in windows_ at the check below, and the last window to go makes the
    // announcement.
    closingSignInWindows_ = true;
    for (const auto& w : signIn) w->Close(true);
    closingSignInWindows_ = false;
  } else if (window == gpuWindow_) {
    QUILL_LOG_BREADCRUMB(Info, shutdown) << "GPU window has been closed: " << window.get();
    gpuWindow_.reset();
  } else {
    QUILL_LOG_BREADCRUMB(Info, shutdown) << "A window has been closed: " << window.get();
  }
  // Log and GPU windows can outlive the main window: with one log window still open, closing the
  // main window announces nothing until that log window goes too.
  if (!closingSignInWindows_ && windows_.empty()) {
    QUILL_LOG_BREADCRUMB(Info, shutdown) << "All windows are gone.";
    if (allWindowsClosed_) {
      QUILL_LOG_BREADCRUMB(Info, shutdown) << "Checking if we can close the application...";
      allWindowsClosed_();
    }
  }
}

}  // namespace client
