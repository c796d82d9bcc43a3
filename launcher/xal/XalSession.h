#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "launcher/xal/IdentityRequest.h"
#include "launcher/xal/XAsyncOperation.h"
#include "launcher/xal/XalPlatformWeb.h"
#include "launcher/xal/XalUser.h"

// The authentication-library stand-in's state: whether it is initialised, its queue, client id,
// device token and its one signed-in user, and the operations running. Internal to launcher/xal.
namespace xal::detail {

// One running operation of the library: its steps run on the library's queue and end it once.
// The steps check `ended` before they go on, so a cancelled operation stops at its next step.
class Flow : public std::enable_shared_from_this<Flow> {
 public:
  explicit Flow(XTaskQueueHandle libraryQueue) : queue(XTaskQueueDuplicateHandle(libraryQueue)) {}
  Flow(const Flow&) = delete;
  Flow& operator=(const Flow&) = delete;
  ~Flow() { XTaskQueueCloseHandle(queue); }

  // The operation's results, read by the result readers after completion.
  struct Results {
    XalUserHandle user = nullptr;  // one reference, taken by the reader
    std::string bytes;             // token layout or picture
    std::string token;
    std::string signature;
  };

  bool ended() const { return ended_.load(); }
  // Completes the operation with `result` (once) and forgets it.
  void finish(HRESULT result);
  // A step threw: the operation fails with E_FAIL and an Error trace line.
  void failOnException();
  // Ends the operation with E_ABORT and stops what it waits for.
  void cancel();

  // What the operation waits for, so that a cancel can stop it.
  void waitFor(std::shared_ptr<IdentityExchange> exchange);
  void waitFor(XalPlatformOperation showUrl);

  void send(const IdentityRequest& request, std::function<void(IdentityAnswer)> next);
  HRESULT showUrl(std::string startUrl,
                  std::string finalUrl,
                  XalShowUrlType type,
                  std::function<void(XalPlatformOperationResult, std::string)> next);

  OperationHandle operation;  // null for the library's own work (initialisation)
  std::function<void()> onFinish;  // runs once the flow has ended
  XTaskQueueHandle queue;  // a handle of the flow's own
  Results results;

 private:
  // Stops the waits; called once the operation has ended.
  void stopWaits();

  std::atomic<bool> ended_{false};
  std::mutex mutex_;
  std::shared_ptr<IdentityExchange> exchange_;  // guarded by mutex_
  XalPlatformOperation showUrl_ = nullptr;      // guarded by mutex_
};

// `step` as a continuation of `flow` that lets no exception out: one that throws fails the
// flow instead (failOnException).
template <class Step>
auto guarded(std::shared_ptr<Flow> flow, Step step) {
  return [flow = std::move(flow), step = std::move(step)](auto&&... arguments) {
    try {
      step(std::forward<decltype(arguments)>(arguments)...);
    } catch (...) {
      flow->failOnException();
    }
  };
}

class Session {
 public:
  static Session& instance();

  // Starts afresh with these settings; `queue` is duplicated and kept.
  void initialize(std::string clientId, XTaskQueueHandle queue);
  bool initialized() const;
  std::string clientId() const;
  std::string deviceToken() const;
  void setDeviceToken(std::string token);

  // The signed-in user (a new reference), or null.
  XalUserHandle currentUser() const;
  // Makes `user` the signed-in user (takes a reference of its own); null signs nobody in.
  void setCurrentUser(XalUserHandle user);
  std::uint64_t nextLocalId();

  // Starts an operation on `block` whose first step runs as a work item; E_XAL_NOTINITIALIZED
  // after the clean-up.
  HRESULT start(XAsyncBlock* block, std::function<void(std::shared_ptr<Flow>)> first);
  // Runs the initialisation as a flow that the clean-up cancels; operations started meanwhile
  // begin once it has ended.
  void startInitialization(std::function<void(std::shared_ptr<Flow>)> first);
  // The flow that ran on `block`, removed; null when unknown.
  std::shared_ptr<Flow> takeResults(XAsyncBlock* block);
  // The flow that ran on `block`, kept; null when unknown.
  std::shared_ptr<Flow> peekResults(XAsyncBlock* block);

  // Cancels every running operation with E_ABORT and ends the library's use of the hooks.
  void cleanup();

  void forget(const Flow* flow);

 private:
  void initializationEnded();

  mutable std::mutex mutex_;
  bool initialized_ = false;
  bool initializing_ = false;
  std::vector<std::function<void()>> waiting_;  // first steps held back by the initialisation
  std::string clientId_;
  std::string deviceToken_;
  XTaskQueueHandle queue_ = nullptr;
  XalUserHandle user_ = nullptr;
  std::uint64_t lastLocalId_ = 0;
  std::vector<std::shared_ptr<Flow>> running_;
  std::map<XAsyncBlock*, std::shared_ptr<Flow>> results_;
};

}  // namespace xal::detail
