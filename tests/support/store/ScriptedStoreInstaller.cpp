/*
 * Imitates a store's installer by playing prepared product states from one background thread.
 * Starting or continuing an install queues a play, and the thread takes queued work one item at a
 * time, records each state as the latest and passes it to the product's listener. Package changes
 * go through the same thread, so callbacks never overlap. A single mutex guards the queues,
 * callbacks and journal, and a single condition variable serves both the thread waiting for work
 * and tests waiting for idleness. Callbacks run with the mutex released, so they may call the
 * installer again.
 */
#include "tests/support/store/ScriptedStoreInstaller.h"

namespace testsupport {

// The thread starts inside this initializer list and uses the other members at once, so player_
// has to stay the last one declared.
ScriptedStoreInstaller::ScriptedStoreInstaller(bool supported, std::chrono::milliseconds pace)
    : supported_(supported), pace_(pace), player_([this] { run(); }) {}

ScriptedStoreInstaller::~ScriptedStoreInstaller() {
  {
    // Set under the mutex so that the player can't check its wait condition, miss the flag and
    // then sleep through the notification.
    std::lock_guard<std::mutex> held(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Waits for a callback in progress to return, so destroying the installer from a callback can't
  // work.
  player_.join();
}

// Locks mutex_ itself, and the mutex isn't recursive: callers must note the call before they take
// the lock.
void ScriptedStoreInstaller::note(std::string call) {
  std::lock_guard<std::mutex> held(mutex_);
  journal_.push_back(std::move(call));
}

std::vector<std::string> ScriptedStoreInstaller::journal() const {
  std::lock_guard<std::mutex> held(mutex_);
  return journal_;
}

void ScriptedStoreInstaller::setScript(const std::string& storeId, std::vector<lanyte::ProductState> steps) {
  std::lock_guard<std::mutex> held(mutex_);
  scripts_[storeId] = std::move(steps);
}

void ScriptedStoreInstaller::changePackage(const std::string& packageFamilyName) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    packageChanges_.push_back(packageFamilyName);
  }
  changed_.notify_all();
}

// A finished operation's future can be ready slightly before this sees idleness, because busy_ is
// cleared after the promise is set. Called from a callback it can only time out, as busy_ stays
// true until the callback returns.
bool ScriptedStoreInstaller::waitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> held(mutex_);
  return changed_.wait_for(held, timeout,
                           [this] { return plays_.empty() && packageChanges_.empty() && !busy_; });
}

std::future<std::string> ScriptedStoreInstaller::play(const std::string& storeId) {
  Play next;
  next.storeId = storeId;
  next.done = std::make_shared<std::promise<std::string>>();
  // A promise gives out its future once, but both the caller and queryProductInfo may wait for
  // this play, so the result is shared.
  std::shared_future<std::string> shared = next.done->get_future().share();
  {
    std::lock_guard<std::mutex> held(mutex_);
    const auto script = scripts_.find(storeId);
    // The steps are copied: a later setScript leaves this play alone, and the script can be played
    // again. An id without a script gets a play with no steps, which ends as soon as its turn
    // comes.
    if (script != scripts_.end())
      next.steps = script->second;
    running_[storeId] = shared;
    plays_.push_back(std::move(next));
  }
  changed_.notify_all();
  // The future comes from std::async, so dropping it without waiting blocks until the play has
  // ended.
  return std::async(std::launch::async, [shared] { return shared.get(); });
}

void ScriptedStoreInstaller::run() {
  std::unique_lock<std::mutex> held(mutex_);
  while (true) {
    changed_.wait(held, [this] { return stopping_ || !plays_.empty() || !packageChanges_.empty(); });
    if (stopping_) {
      // Plays still queued get a result here; destroying their promises unset would make the
      // waiting futures throw broken_promise.
      for (auto& play : plays_)
        play.done->set_value("stopped");
      return;
    }
    // The item leaves its queue before it is handled, so without this flag waitIdle would report
    // idle in the middle of a script.
    busy_ = true;
    // Package changes go ahead of queued plays but don't interrupt a running one: a change made
    // during a script waits for its last step.
    if (!packageChanges_.empty()) {
      const std::string family = packageChanges_.front();
      packageChanges_.pop_front();
      const auto watcher = packageWatchers_.find(family);
      std::function<void()> changed = watcher == packageWatchers_.end() ? nullptr : watcher->second;
      held.unlock();
      if (changed)
        changed();
      held.lock();
    } else {
      Play play = std::move(plays_.front());
      plays_.pop_front();
      for (const lanyte::ProductState& step : play.steps) {
        // Recorded before the pause and the callback, so a listener that calls queryProductState
        // already finds this step there.
        last_[play.storeId] = step;
        const auto listener = listeners_.find(play.storeId);
        // Looked up anew for each step and copied before the pause: a listener replaced during the
        // sleep takes over from the next step.
        StateListener call = listener == listeners_.end() ? nullptr : listener->second;
        held.unlock();
        std::this_thread::sleep_for(pace_);
        if (call)
          call(step);
        held.lock();
        // The stop is noticed between steps, so destruction waits for at most the current pause
        // and callback, not for the rest of the script.
        if (stopping_)
          break;
      }
      running_.erase(play.storeId);
      play.done->set_value("");
    }
    busy_ = false;
    // Wakes waitIdle, which shares this condition variable with the player.
    changed_.notify_all();
  }
}

void ScriptedStoreInstaller::initialize() { note("initialize"); }

void ScriptedStoreInstaller::unwatchProduct(const std::string& storeId) {
  note("unwatchProduct " + storeId);
  std::lock_guard<std::mutex> held(mutex_);
  listeners_.erase(storeId);
}

void ScriptedStoreInstaller::watchProduct(const std::string& storeId, StateListener listener) {
  note("watchProduct " + storeId);
  std::lock_guard<std::mutex> held(mutex_);
  listeners_[storeId] = std::move(listener);
}

// Drops the listener just as unwatchProduct does; only the journal entry tells the two apart.
void ScriptedStoreInstaller::finishProductWatch(const std::string& storeId) {
  note("finishProductWatch " + storeId);
  std::lock_guard<std::mutex> held(mutex_);
  listeners_.erase(storeId);
}

void ScriptedStoreInstaller::watchPackage(const std::string& packageFamilyName, std::function<void()> changed) {
  note("watchPackage " + packageFamilyName);
  std::lock_guard<std::mutex> held(mutex_);
  packageWatchers_[packageFamilyName] = std::move(changed);
}

void ScriptedStoreInstaller::unwatchPackage(const std::string& packageFamilyName) {
  note("unwatchPackage " + packageFamilyName);
  std::lock_guard<std::mutex> held(mutex_);
  packageWatchers_.erase(packageFamilyName);
}

lanyte::ProductState ScriptedStoreInstaller::queryProductState(const std::string& storeId,
                                                               const std::string&) {
  note("queryProductState " + storeId);
  std::lock_guard<std::mutex> held(mutex_);
  const auto last = last_.find(storeId);
  // A product with no step played yet answers a default-constructed state.
  return last == last_.end() ? lanyte::ProductState{} : last->second;
}

// One flag answers for every product. It is atomic, so it is read without mutex_.
bool ScriptedStoreInstaller::isPackageInstalled(const std::string&, const std::string&) {
  return installed_;
}

bool ScriptedStoreInstaller::isUpdateAvailable(const std::string&, const std::string&) {
  return updateAvailable_;
}

// These three only leave a journal entry; a running script plays on to its end.
void ScriptedStoreInstaller::cancelInstall(const std::string& storeId) { note("cancelInstall " + storeId); }
void ScriptedStoreInstaller::pauseInstall(const std::string& storeId) { note("pauseInstall " + storeId); }
void ScriptedStoreInstaller::resumeInstall(const std::string& storeId) { note("resumeInstall " + storeId); }

std::future<std::string> ScriptedStoreInstaller::startInstall(const std::string& storeId,
                                                              const std::optional<std::string>& skuId,
                                                              std::int32_t mode) {
  // Store id "A" without a sku in mode 1 is journaled as "startInstall A - 1".
  note("startInstall " + storeId + " " + skuId.value_or("-") + " " + std::to_string(mode));
  return play(storeId);
}

std::future<std::string> ScriptedStoreInstaller::queryProductInfo(const std::string& storeId) {
  note("queryProductInfo " + storeId);
  std::lock_guard<std::mutex> held(mutex_);
  const auto running = running_.find(storeId);
  // With no play queued or running for the product there is nothing to wait for, so the future is
  // ready at once.
  if (running == running_.end())
    return lanyte::readyFuture(std::string());
  std::shared_future<std::string> shared = running->second;
  return std::async(std::launch::async, [shared] { return shared.get(); });
}

void ScriptedStoreInstaller::followOperation(const std::string& storeId) { note("followOperation " + storeId); }

std::future<std::string> ScriptedStoreInstaller::continueInstall(const std::string& packageFamilyName) {
  note("continueInstall " + packageFamilyName);
  // An update of the package is played as the script of the store id of the same name.
  return play(packageFamilyName);
}

std::future<bool> ScriptedStoreInstaller::launchPackage(const std::string& packageFamilyName,
                                                        const std::optional<std::string>& arguments) {
  note("launchPackage " + packageFamilyName + " " + arguments.value_or("-"));
  return lanyte::readyFuture(launchResult_.load());
}

std::future<std::error_code> ScriptedStoreInstaller::removePackage(const std::string& packageFamilyName,
                                                                   bool removeSaveData) {
  note("removePackage " + packageFamilyName + (removeSaveData ? " with save data" : ""));
  return lanyte::readyFuture(removeResult_);
}

std::string ScriptedStoreInstaller::getVersion(const std::string&) { return "1.0.0.0"; }

std::future<std::uint64_t> ScriptedStoreInstaller::queryNumber(const std::string&) {
  return lanyte::readyFuture(std::uint64_t{0});
}

}  // namespace testsupport
