/*
 * Carries storage requests to the program's handlers and their answers back. Raising an event
 * files its continuation under a fresh operation number and queues the handler call on the
 * registered queue's work port. The program answers with that operation, which takes the
 * continuation out of the map and runs it on the completing thread. One process-wide object holds
 * the handlers and the map under a mutex, which is released before anything is posted or called.
 */
#include "launcher/xal/XalPlatformStorage.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "launcher/xal/TaskQueueState.h"

namespace {

// A raised event waiting for its completion.
struct PendingEvent {
  // The raise functions fill one of the two and leave the other empty, which is how a completion
  // of the wrong kind is recognised and refused.
  xal::StorageDone writeOrClear;
  xal::StorageReadDone read;
};

class StorageEvents {
 public:
  static StorageEvents& instance() {
    static StorageEvents events;
    return events;
  }

  void setHandlers(std::shared_ptr<xal::detail::TaskQueueState> queue,
                   const XalPlatformStorageEventHandlers& handlers) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_ = std::move(queue);
    handlers_ = handlers;
  }

  // Pending events stay in the map, so one that was raised earlier can still be completed.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.reset();
    handlers_.reset();
  }

  // Registers a pending event and queues `raise` (given the operation and the handlers).
  template <class Raise>
  HRESULT raise(PendingEvent pending, Raise raise) {
    // Copies taken under the lock, so that the queued call uses the handlers of the moment it was
    // raised, even if they are replaced or cleared before it runs.
    std::shared_ptr<xal::detail::TaskQueueState> queue;
    XalPlatformStorageEventHandlers handlers{};
    XalPlatformOperation operation = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!queue_ || !handlers_)
        return E_UNEXPECTED;
      queue = queue_;
      handlers = *handlers_;
      // The operation is a counter in a pointer's type and is not dereferenced here. It is raised
      // before use, so the first one is 1 and differs from null.
      operation = reinterpret_cast<XalPlatformOperation>(++lastOperation_);
      // Filed before posting: another thread may dispatch the handler, and complete the event,
      // before post returns.
      pending_.emplace(operation, std::move(pending));
    }
    if (!queue->post(XTaskQueuePort::Work, [=] { raise(handlers, operation); }, true)) {
      // The handler will not run, so nobody would complete the event; its entry and all the
      // continuation captured are dropped.
      take(operation);
      return E_ABORT;
    }
    return S_OK;
  }

  // Finding and erasing under one lock lets a single caller win when two threads complete the same
  // operation; the other gets nothing.
  std::optional<PendingEvent> take(XalPlatformOperation operation) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = pending_.find(operation);
    if (found == pending_.end())
      return std::nullopt;
    PendingEvent event = std::move(found->second);
    pending_.erase(found);
    return event;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<xal::detail::TaskQueueState> queue_;
  std::optional<XalPlatformStorageEventHandlers> handlers_;
  std::uintptr_t lastOperation_ = 0;
  std::map<XalPlatformOperation, PendingEvent> pending_;
};

HRESULT completeWriteOrClear(XalPlatformOperation operation, XalPlatformOperationResult result) {
  auto event = StorageEvents::instance().take(operation);
  if (!event || !event->writeOrClear)
    return E_INVALIDARG;
  event->writeOrClear(result);
  return S_OK;
}

}  // namespace

HRESULT XalPlatformStorageSetEventHandlers(XTaskQueueHandle queue,
                                           XalPlatformStorageEventHandlers* handlers) {
  auto state = xal::detail::TaskQueueState::of(queue);
  // All three handlers are required here because the queued calls use them without a test.
  if (!state || handlers == nullptr || handlers->write == nullptr || handlers->read == nullptr ||
      handlers->clear == nullptr) {
    return E_INVALIDARG;
  }
  StorageEvents::instance().setHandlers(std::move(state), *handlers);
  return S_OK;
}

HRESULT XalPlatformStorageWriteComplete(XalPlatformOperation operation,
                                        XalPlatformOperationResult result) {
  return completeWriteOrClear(operation, result);
}

HRESULT XalPlatformStorageClearComplete(XalPlatformOperation operation,
                                        XalPlatformOperationResult result) {
  return completeWriteOrClear(operation, result);
}

HRESULT XalPlatformStorageReadComplete(XalPlatformOperation operation,
                                       XalPlatformOperationResult result,
                                       std::size_t dataSize,
                                       const void* data) {
  // Checked before the event is taken, so a call refused here leaves it pending. Null with size 0
  // passes and is read as empty data.
  if (data == nullptr && dataSize != 0)
    return E_INVALIDARG;
  auto event = StorageEvents::instance().take(operation);
  if (!event || !event->read)
    return E_INVALIDARG;
  // Built from pointer and size, so bytes after a NUL are kept.
  event->read(result, data != nullptr ? std::string(static_cast<const char*>(data), dataSize)
                                      : std::string());
  return S_OK;
}

namespace xal {

HRESULT raiseStorageWrite(std::string key, std::string data, StorageDone done) {
  return StorageEvents::instance().raise(
      PendingEvent{std::move(done), nullptr},
      [key = std::move(key), data = std::move(data)](const XalPlatformStorageEventHandlers& h,
                                                     XalPlatformOperation operation) {
        // The key and data pointers belong to the queued item and die with it, so a handler that
        // needs them after it returns must copy them.
        h.write(h.context, nullptr, operation, key.c_str(), data.size(), data.data());
      });
}

HRESULT raiseStorageRead(std::string key, StorageReadDone done) {
  return StorageEvents::instance().raise(
      PendingEvent{nullptr, std::move(done)},
      [key = std::move(key)](const XalPlatformStorageEventHandlers& h,
                             XalPlatformOperation operation) {
        h.read(h.context, nullptr, operation, key.c_str());
      });
}

HRESULT raiseStorageClear(std::string key, StorageDone done) {
  return StorageEvents::instance().raise(
      PendingEvent{std::move(done), nullptr},
      [key = std::move(key)](const XalPlatformStorageEventHandlers& h,
                             XalPlatformOperation operation) {
        h.clear(h.context, nullptr, operation, key.c_str());
      });
}

void clearStorageHandlers() {
  StorageEvents::instance().clear();
}

}  // namespace xal
