#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "launcher/core/model/Subscription.h"

namespace model {

template <class... Ts>
class JointWriteAccess;

namespace detail {
// Logs a listener that threw during a notification pass (with a crash-report breadcrumb).
void reportListenerFailure(const std::exception_ptr& failure) noexcept;
}  // namespace detail

// The one observable store of model type T for the whole process: the current value, guarded by
// a recursive mutex, and the listeners that are told when a write access has changed it.
// ModelData<T> has static members only; a model type derives from it so that its store is
// reachable through the type (`LauncherSettings::WriteAccess`, `LauncherSettings::subscribe`).
//
// Threads: every operation holds the store's mutex; writers on different threads are serialised.
// Listeners run on the thread that ends the outermost access, while that thread still holds the
// mutex, so a listener may read its store and may subscribe, unsubscribe or drop a handle of the
// same store: the pass walks a snapshot of the list, a listener removed during the pass is not
// called afterwards and one added during it is first called by the next pass. A listener must
// not wait for another thread that needs the same store.
template <typename T>
class ModelData {
 public:
  using Callback = std::function<void(const T&)>;

  struct Listener {
    int32_t id;
    Callback callback;
    bool removed = false;  // set by unsubscribe, so that a running pass skips it
  };

  // The store record of T, created on first use and destroyed at process exit.
  struct Store {
    ~Store() { destroyed.store(true, std::memory_order_release); }

    std::vector<std::shared_ptr<Listener>> listeners;  // in subscription order
    std::recursive_mutex mutex;
    int32_t nextId = 0;                // ids are never reused
    std::atomic<int32_t> version{0};   // grows by 1 at each notification pass
    int32_t nesting = 0;               // live access objects that hold the mutex
    bool dirty = false;                // set by every mutable access
    T value{};
  };

  static Store& instance() {
    static Store store;
    return store;
  }

  // The change counter; observers read it without the mutex to see whether the value changed.
  static int32_t version() { return instance().version.load(std::memory_order_acquire); }

  // One access to the store's value. Locks lazily, at most once, on the first lock/get/peek;
  // ending the outermost access of a thread runs the notification pass when any access of that
  // thread asked for the mutable value. Not shareable between threads.
  class WriteAccess {
   public:
    WriteAccess() : WriteAccess(instance()) {}
    explicit WriteAccess(Store& store) : store_(&store), lock_(store.mutex, std::defer_lock) {}
    WriteAccess(const WriteAccess&) = delete;
    WriteAccess& operator=(const WriteAccess&) = delete;

    ~WriteAccess() {
      if (!lock_.owns_lock()) return;
      if (--store_->nesting == 0 && store_->dirty) notify(*store_);
    }

    void lock() {
      if (lock_.owns_lock()) return;
      lock_.lock();
      ++store_->nesting;
    }

    // Marks the store changed, whether or not the caller then writes.
    T& get() {
      lock();
      store_->dirty = true;
      return store_->value;
    }

    const T& peek() {
      lock();
      return store_->value;
    }

   private:
    Store* store_;
    std::unique_lock<std::recursive_mutex> lock_;
  };

  // With `callNow` the listener is called once with the current value before it joins the list.
  [[nodiscard]] static Subscription subscribe(Callback listener, bool callNow) {
    Store& store = instance();
    std::lock_guard<std::recursive_mutex> lock(store.mutex);
    const int32_t id = store.nextId++;
    if (callNow) listener(store.value);
    store.listeners.push_back(std::make_shared<Listener>(Listener{id, std::move(listener)}));
    return Subscription(id, [](int32_t listenerId) { ModelData<T>::unsubscribe(listenerId); });
  }

  // Removes the listener with this id; an unknown id changes nothing. At exit a handle may
  // outlive the store (one kept by an object made before the store's first use is destroyed
  // after it); the store's listeners went with it, so nothing is left to remove.
  static void unsubscribe(int32_t id) {
    if (destroyed.load(std::memory_order_acquire)) return;
    Store& store = instance();
    std::lock_guard<std::recursive_mutex> lock(store.mutex);
    auto& listeners = store.listeners;
    for (auto it = listeners.begin(); it != listeners.end(); ++it) {
      if ((*it)->id == id) {
        (*it)->removed = true;
        listeners.erase(it);
        return;
      }
    }
  }

  // The notification pass, for writers that changed the value under their own lock.
  static void notifyListeners() {
    Store& store = instance();
    std::lock_guard<std::recursive_mutex> lock(store.mutex);
    notify(store);
  }

 private:
  template <class... Ts>
  friend class JointWriteAccess;

  // Set when the store is destroyed at exit. Trivially destructible, so it stays readable while
  // the objects destroyed after the store end their handles.
  static inline constinit std::atomic<bool> destroyed{false};

  static void notify(Store& store) {
    store.version.fetch_add(1, std::memory_order_acq_rel);
    store.dirty = false;
    const std::vector<std::shared_ptr<Listener>> snapshot = store.listeners;
    for (const auto& listener : snapshot) {
      if (listener->removed) continue;
      try {
        listener->callback(store.value);
      } catch (...) {
        // The pass runs from an access object's destructor: a failing listener must not end the
        // process or keep the listeners after it from hearing of the change.
        detail::reportListenerFailure(std::current_exception());
      }
    }
  }
};

}  // namespace model
