#include "common/src/net/NetQueuePrivate.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#include "common/src/logging/LogStatements.h"
#include "common/src/net/CallerTransfers.h"
#include "common/src/net/CurlApi.h"

namespace varnok::net {
namespace {

using Clock = std::chrono::steady_clock;

// Set on every queue's worker thread for its whole life.
thread_local bool onWorkerThread = false;
constexpr int kSocketWaitMs = 1000;

// Workers whose queue was destroyed on them and that have not ended yet.
std::mutex detachedMutex;
std::condition_variable detachedEnded;
int detachedWorkers = 0;  // Guarded by detachedMutex.

}  // namespace

NetQueuePrivate::NetQueuePrivate(std::string agent, std::function<bool()> networkCheck)
    : settings(std::make_shared<TransferSettings>(std::move(agent), std::move(networkCheck))),
      callers(std::make_shared<CallerTransfers>(settings)) {
  std::lock_guard<std::mutex> held(mutex);
  QUILL_LOG(Info) << "NetQueue: Setting up.";
  const auto fail = [this] {
    QUILL_LOG(Error) << "NetQueue: Failed to start worker thread.";
    state = State::Stopped;
    callers->stop();
  };
  // Made here rather than on the worker, so that the queue takes requests at once instead of
  // waiting for its new thread to be scheduled. Without one (libcurl not loaded) it cannot run
  // transfers.
  multi = CurlApi::curl_multi_init();
  if (multi == nullptr) {
    fail();
    return;
  }
  try {
    worker = std::thread(&NetQueuePrivate::thread_fn, this);
  } catch (const std::system_error&) {
    CurlApi::curl_multi_cleanup(multi);
    multi = nullptr;
    fail();
    return;
  }
  state = State::Running;
}

NetQueuePrivate::~NetQueuePrivate() {
  shutdown();
}

std::shared_ptr<CallerTransfers> NetQueuePrivate::callerTransfers() const {
  return callers;
}

void NetQueuePrivate::submit(Record record) {
  bool accepted = false;
  bool notify = false;
  {
    std::lock_guard<std::mutex> held(mutex);
    if (state == State::Running) {
      accepted = true;
      record->queue = this;
      record->request->swapContentHost(false);
      pending.push_front(std::move(record));
      // A worker on its sockets hears only the library's wake-up (under the lock, while the
      // multi handle surely lives); one on the condition variable is told after the lock is
      // released, so that it does not wake into a lock still held and sleep once more.
      if (!pollingSockets)
        notify = true;
      else if (!wakeupSent)
        wakeupSent = CurlApi::curl_multi_wakeup(multi) == CURLM_OK;
    }
  }
  if (notify)
    wakeup.notify_one();
  if (accepted)
    return;
  NetRequest& request = *record->request;
  request.error.result = NetResult::Aborted;
  if (auto handler = request.getHandler())
    handler->finalize(&request);
  complete(std::move(record));
}

bool NetQueuePrivate::isWorkerThread() const {
  return worker.get_id() == std::this_thread::get_id();
}

void NetQueuePrivate::stopFromWorker() {
  callers->stop();
  std::lock_guard<std::mutex> held(mutex);
  stopRequested = true;
  deleteWhenStopped = true;
  worker.detach();
  std::lock_guard<std::mutex> counted(detachedMutex);
  ++detachedWorkers;
}

bool NetQueuePrivate::waitForDetachedWorkers(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> held(detachedMutex);
  return detachedEnded.wait_for(held, timeout, [] { return detachedWorkers == 0; });
}

void NetQueuePrivate::setCaFile(std::string file) {
  settings->setCaFile(std::move(file));
}

void NetQueuePrivate::setDnsOverHttpsUrl(std::string url) {
  settings->setDnsOverHttpsUrl(std::move(url));
}

bool NetQueuePrivate::onAnyWorkerThread() {
  return onWorkerThread;
}

void NetQueuePrivate::thread_fn() {
  ::pthread_setname_np(::pthread_self(), "NetQueue");
  onWorkerThread = true;
  QUILL_LOG_BREADCRUMB(Info, network) << "NetQueue: worker thread started.";
  for (;;) {
    startWaiting();
    requeueDeferred();
    int running = 0;
    CurlApi::curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = CurlApi::curl_multi_info_read(multi, &left)) {
      handleMessage(multi, message);
    }
    std::unique_lock<std::mutex> held(mutex);
    if (stopRequested) {
      stopRequested = false;
      break;
    }
    // A slot freed by a finished transfer is filled at once, before waiting on the sockets.
    const bool canStart = !pending.empty() && active.size() < maxActive;
    pollingSockets = !active.empty() && !canStart;
    // `pending` was looked at just now: a request queued from here on needs a wake-up again.
    wakeupSent = false;
    if (pollingSockets) {
      held.unlock();
      CurlApi::curl_multi_poll(multi, nullptr, 0, kSocketWaitMs, nullptr);
      continue;
    }
    if (canStart)
      continue;
    waitForWork(held);
  }
  shutdownWorker();
  bool ownerGone = false;
  {
    std::lock_guard<std::mutex> held(mutex);
    ownerGone = deleteWhenStopped;
  }
  if (!ownerGone)
    return;
  delete this;
  std::lock_guard<std::mutex> counted(detachedMutex);
  --detachedWorkers;
  detachedEnded.notify_all();
}

void NetQueuePrivate::startWaiting() {
  {
    std::lock_guard<std::mutex> held(mutex);
    if (pending.empty() || active.size() >= maxActive)
      return;
  }
  // Asked once per pass, and only when a request needs the network.
  std::optional<bool> online;
  for (;;) {
    Record record;
    {
      std::lock_guard<std::mutex> held(mutex);
      // Without network a request takes no slot, so every waiting one is taken in this pass.
      if (pending.empty() || active.size() >= maxActive)
        return;
      record = std::move(pending.back());
      pending.pop_back();
    }
    if (!isLoopbackRequest(*record->request)) {
      if (!online)
        online = settings->isNetworkAvailable();
      if (!*online) {
        failWithoutNetwork(std::move(record));
        continue;
      }
    }
    NetRequestInternal* started = record.get();
    {
      std::lock_guard<std::mutex> held(mutex);
      active.push_back(std::move(record));
    }
    startTransfer(started);
  }
}

void NetQueuePrivate::requeueDeferred() {
  if (deferred.empty())
    return;
  const auto now = Clock::now();
  std::lock_guard<std::mutex> held(mutex);
  // The deferred list's back holds the one deferred earliest; it goes to pending's back last,
  // so that it is taken first, before any request queued meanwhile.
  for (auto it = deferred.begin(); it != deferred.end();) {
    if ((*it)->notBefore <= now) {
      pending.push_back(std::move(*it));
      it = deferred.erase(it);
    } else {
      ++it;
    }
  }
}

void NetQueuePrivate::waitForWork(std::unique_lock<std::mutex>& held) {
  for (;;) {
    if (!pending.empty() || stopRequested)
      return;
    // A new request and a stop request both notify: with nothing deferred there is nothing to
    // look at until then, so an idle queue costs no wake-ups.
    if (deferred.empty()) {
      wakeup.wait(held);
      continue;
    }
    auto until = deferred.front()->notBefore;
    for (const Record& record : deferred) {
      if (record->notBefore <= Clock::now())
        return;
      until = std::min(until, record->notBefore);
    }
    wakeup.wait_until(held, until);
  }
}

bool NetQueuePrivate::startTransfer(NetRequestInternal* record) {
  releaseTransfer(record);
  beginAttempt(*record);
  record->transfer = takeHandle();
  if (record->transfer == nullptr) {
    finishAttempt(record, CURLE_FAILED_INIT);
    return false;
  }
  settings->configure(record->transfer, *record);
  const CURLMcode added = CurlApi::curl_multi_add_handle(multi, record->transfer);
  if (added != CURLM_OK) {
    CurlApi::curl_easy_cleanup(record->transfer);
    record->transfer = nullptr;
    finishAttempt(record, CURLE_FAILED_INIT);
    return false;
  }
  return true;
}

void NetQueuePrivate::failWithoutNetwork(Record record) {
  if (failForWantOfNetwork(*record)) {
    record->notBefore = Clock::now() + kOfflineRetryDelay;
    deferred.push_front(std::move(record));
    return;
  }
  complete(std::move(record));
}

void NetQueuePrivate::handleMessage(CURLM*, CURLMsg* message) {
  if (message->msg != CURLMSG_DONE) {
    QUILL_LOG_BREADCRUMB(Error, network)
        << "NetQueue: Unrecognized CURL message: " << static_cast<int>(message->msg);
    QUILL_REPORT(Error) << "Unrecognized CURL message";
    return;
  }
  if (message->easy_handle == nullptr) {
    QUILL_LOG_BREADCRUMB(Error, network) << "NetQueue: CURL message handler called with no handle: "
                                         << static_cast<int>(message->msg);
    QUILL_REPORT(Error) << "CURL message handler called with no handle";
    return;
  }
  const CURLcode code = message->data.result;
  char* data = nullptr;
  CurlApi::curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &data);
  finishAttempt(static_cast<NetRequestInternal*>(static_cast<void*>(data)), code);
}

void NetQueuePrivate::finishAttempt(NetRequestInternal* record, CURLcode code) {
  recordAttemptEnd(*record, code);
  Record owned = takeActive(record);
  if (askForAnotherAttempt(*owned)) {
    releaseTransfer(owned.get());
    std::lock_guard<std::mutex> held(mutex);
    pending.push_front(std::move(owned));
    return;
  }
  complete(std::move(owned));
}


void NetQueuePrivate::abortRequest(Record record) {
  releaseTransfer(record.get());
  finishAborted(*record);
  complete(std::move(record));
}

void NetQueuePrivate::shutdownWorker() {
  std::vector<Record> running;
  std::deque<Record> waiting;
  {
    std::lock_guard<std::mutex> held(mutex);
    QUILL_LOG(Info) << "NetQueue: Worker thread shutting down.";
    running.swap(active);
    waiting.swap(pending);
    for (Record& record : deferred)
      waiting.push_back(std::move(record));
    deferred.clear();
    // From here on enqueue() refuses requests, so none is left behind in `pending`.
    state = State::Stopped;
  }
  if (!running.empty()) {
    QUILL_LOG(Info) << "NetQueue: Aborting (" << running.size() << ") in progress requests";
    for (Record& record : running)
      abortRequest(std::move(record));
  }
  if (!waiting.empty()) {
    QUILL_LOG(Info) << "NetQueue: Aborting (" << waiting.size() << ") queued requests";
    for (Record& record : waiting)
      abortRequest(std::move(record));
  }
  for (CURL* easy : idleHandles)
    CurlApi::curl_easy_cleanup(easy);
  idleHandles.clear();
  std::lock_guard<std::mutex> held(mutex);
  CurlApi::curl_multi_cleanup(multi);
  multi = nullptr;
}

void NetQueuePrivate::shutdown() {
  callers->stop();
  {
    std::unique_lock<std::mutex> held(mutex);
    QUILL_LOG(Info) << "NetQueue: Initiating shutdown.";
    if (state != State::Running) {
      QUILL_LOG(Info) << "NetQueue: No thread currently running";
      held.unlock();
      if (worker.joinable())
        worker.join();
      return;
    }
    stopRequested = true;
    wakeup.notify_all();
    CurlApi::curl_multi_wakeup(multi);
    QUILL_LOG(Info) << "NetQueue: Waiting for worker thread to finish...";
  }
  worker.join();
  QUILL_LOG(Info) << "NetQueue: Done.";
  std::lock_guard<std::mutex> held(mutex);
  state = State::Stopped;
}

void NetQueuePrivate::releaseTransfer(NetRequestInternal* record) {
  if (CURL* easy = std::exchange(record->transfer, nullptr)) {
    CurlApi::curl_multi_remove_handle(multi, easy);
    if (idleHandles.size() < maxActive) {
      clearForNextRequest(easy);
      idleHandles.push_back(easy);
    } else {
      CurlApi::curl_easy_cleanup(easy);
    }
  }
  freeHeaderLists(*record);
}

CURL* NetQueuePrivate::takeHandle() {
  if (idleHandles.empty())
    return CurlApi::curl_easy_init();
  CURL* easy = idleHandles.back();
  idleHandles.pop_back();
  return easy;
}

NetQueuePrivate::Record NetQueuePrivate::takeActive(NetRequestInternal* record) {
  std::lock_guard<std::mutex> held(mutex);
  const auto it = std::find_if(active.begin(), active.end(),
                               [record](const Record& r) { return r.get() == record; });
  Record owned = std::move(*it);
  active.erase(it);
  return owned;
}

void NetQueuePrivate::complete(Record record) {
  std::shared_ptr<NetRequest> request = std::move(record->request);
  if (record->queue != nullptr)
    record->queue->releaseTransfer(record.get());
  record.reset();
  request->completion.set_value();
}


}  // namespace varnok::net
