#include "common/src/net/NetQueuePrivate.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>

#include "common/src/logging/LogStatements.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/UrlParts.h"

namespace varnok::net {
namespace {

using Clock = std::chrono::steady_clock;

// How long a request that found no network waits before its handler's retry is tried, so that
// an always-retrying handler does not spin the worker while offline.
constexpr auto kOfflineRetryDelay = std::chrono::seconds(1);
// An idle worker wakes this often to look for a stop request.
constexpr auto kIdleWait = std::chrono::seconds(10);
// How long libcurl keeps the parsed CA bundle for new connections.
constexpr long kCaCacheSeconds = 24 * 60 * 60;

// Set on every queue's worker thread for its whole life.
thread_local bool onWorkerThread = false;
constexpr int kSocketWaitMs = 1000;
constexpr long kReceiveBufferBytes = 100 * 1024;
constexpr long kMaxRedirects = 10;

// Workers whose queue was destroyed on them and that have not ended yet.
std::mutex detachedMutex;
std::condition_variable detachedEnded;
int detachedWorkers = 0;  // Guarded by detachedMutex.

NetRequestInternal* recordOf(void* data) {
  return static_cast<NetRequestInternal*>(data);
}

std::int64_t elapsedMsOf(const NetRequest& request) {
  if (!request.measureTime || request.startTime == Clock::time_point{})
    return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - request.startTime)
      .count();
}

// A request to this machine itself needs no network. The host was read from the address when
// the request was made (and follows it to another content host).
bool isLoopbackRequest(const NetRequest& request) {
  return UrlParts::isLoopbackHost(request.host);
}

bool contains(const char* text, std::string_view part) {
  return std::string_view(text).find(part) != std::string_view::npos;
}

std::string_view trimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

}  // namespace

NetRequestInternal::NetRequestInternal(std::shared_ptr<NetRequest> accepted)
    : request(std::move(accepted)) {}

NetQueuePrivate::NetQueuePrivate(std::string agent, std::function<bool()> networkCheck)
    : userAgent(std::move(agent)), checkNetwork(std::move(networkCheck)) {
  std::unique_lock<std::mutex> held(mutex);
  QUILL_LOG(Info) << "NetQueue: Setting up.";
  try {
    worker = std::thread(&NetQueuePrivate::thread_fn, this);
  } catch (const std::system_error&) {
    QUILL_LOG(Error) << "NetQueue: Failed to start worker thread.";
    state = State::Stopped;
    return;
  }
  wakeup.wait(held, [this] { return workerReady; });
  if (multi == nullptr) {
    // The worker has ended: without a multi handle (libcurl not loaded) it cannot run transfers.
    QUILL_LOG(Error) << "NetQueue: Failed to start worker thread.";
    state = State::Stopped;
    return;
  }
  state = State::Running;
}

NetQueuePrivate::~NetQueuePrivate() {
  shutdown();
}

bool NetQueuePrivate::isNetworkAvailable() {
  return networkCheck.get([this] { return std::optional<bool>(checkNetwork()); }).value_or(false);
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
      if (pollingSockets)
        CurlApi::curl_multi_wakeup(multi);
      else
        notify = true;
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
  std::lock_guard<std::mutex> held(mutex);
  caFile = std::move(file);
}

void NetQueuePrivate::setDnsOverHttpsUrl(std::string url) {
  std::lock_guard<std::mutex> held(mutex);
  dnsOverHttpsUrl = std::move(url);
}

bool NetQueuePrivate::onAnyWorkerThread() {
  return onWorkerThread;
}

void NetQueuePrivate::thread_fn() {
  ::pthread_setname_np(::pthread_self(), "NetQueue");
  onWorkerThread = true;
  {
    std::lock_guard<std::mutex> held(mutex);
    multi = CurlApi::curl_multi_init();
    workerReady = true;
    wakeup.notify_all();
    if (multi == nullptr)
      return;
  }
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
        online = isNetworkAvailable();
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
    auto until = Clock::now() + kIdleWait;
    for (const Record& record : deferred) {
      if (record->notBefore <= Clock::now())
        return;
      until = std::min(until, record->notBefore);
    }
    wakeup.wait_until(held, until);
  }
}

bool NetQueuePrivate::startTransfer(NetRequestInternal* record) {
  NetRequest& request = *record->request;
  QUILL_LOG(Info) << "NetQueue: Starting net action " << nameOf(request);
  if (request.measureTime)
    request.startTime = Clock::now();
  record->readPosition = 0;
  request.dataRefusal.clear();
  releaseTransfer(record);
  if (auto handler = request.getHandler())
    handler->onAttemptStart(&request);
  record->transfer = makeTransferHandle(record);
  if (record->transfer == nullptr) {
    finishAttempt(record, CURLE_FAILED_INIT);
    return false;
  }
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
  NetRequest& request = *record->request;
  QUILL_LOG(Info) << "NetQueue: No connection available for " << nameOf(request);
  const auto handler = request.getHandler();
  if (handler)
    handler->onAttemptStart(&request);
  request.error.status = 0;
  request.error.result = NetResult::NoNetwork;
  request.error.message = "No network connection available";
  if (handler && handler->finalize(&request) == NetHandler::FinishAction::retry) {
    request.error = NetError{};
    record->notBefore = Clock::now() + kOfflineRetryDelay;
    deferred.push_front(std::move(record));
    return;
  }
  complete(std::move(record));
}

CURL* NetQueuePrivate::makeTransferHandle(NetRequestInternal* record) {
  CURL* easy = CurlApi::curl_easy_init();
  if (easy == nullptr)
    return nullptr;
  NetRequest& request = *record->request;
  std::string trustedCa;
  std::string resolver;
  {
    std::lock_guard<std::mutex> held(mutex);
    trustedCa = caFile;
    resolver = dnsOverHttpsUrl;
  }
  using Api = CurlApi;
  Api::curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
  // The worker is one thread of many: libcurl must not use signals (its resolver timeouts) nor
  // install a SIGPIPE handler around every call.
  Api::curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  Api::curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<void*>(record->errorBuffer));
  const std::string& agent = request.userAgent.empty() ? userAgent : request.userAgent;
  Api::curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
  // Larger reads than the library's 16 KiB default: fewer callbacks for large downloads.
  Api::curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  if (request.lowSpeedBytesPerSecond > 0 && request.lowSpeedSeconds > 0) {
    Api::curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, long{request.lowSpeedBytesPerSecond});
    Api::curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long{request.lowSpeedSeconds});
  }
  Api::curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  // A redirect loop ends with libcurl's "Maximum (10) redirects followed".
  Api::curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  Api::curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeCallback);
  Api::curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &progressCallback);
  Api::curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  Api::curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &headerCallback);
  Api::curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void*>(record));
  Api::curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  Api::curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // An HTTPS request never follows a redirect to plain HTTP.
  const auto parts = UrlParts::parse(request.url);
  const bool secure = parts && parts->scheme == "https";
  Api::curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  Api::curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(record));
  Api::curl_easy_setopt(easy, CURLOPT_XFERINFODATA, static_cast<void*>(record));
  Api::curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(record));
  Api::curl_easy_setopt(easy, CURLOPT_IPRESOLVE, long{CURL_IPRESOLVE_WHATEVER});
  // A resumed transfer must get the stored bytes as they are: a server that compresses ignores
  // the range and sends the whole body encoded, which libcurl cannot resume.
  Api::curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, request.resumeOffset > 0 ? "identity" : "");
  Api::curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  if (!request.pinnedPublicKeys.empty()) {
    std::string pins;
    for (const std::string& pin : request.pinnedPublicKeys) {
      pins += (pins.empty() ? "sha256//" : ";sha256//") + pin;
    }
    if (Api::curl_easy_setopt(easy, CURLOPT_PINNEDPUBLICKEY, pins.c_str()) != CURLE_OK) {
      QUILL_LOG_REPORT(Error)
          << "NetQueue: failed to pin certificates... we are slightly less safe.";
    }
  }
  // One cookie line per call: the library reads a single line each time.
  for (const auto& [name, value] : request.cookies) {
    const std::string line = request.host + "\tTRUE\t/\tFALSE\t0\t" + name + "\t" + value;
    Api::curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
  }
  if (request.timeoutMs != 0) {
    Api::curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long{request.timeoutMs});
  }
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || value.empty())
      continue;
    const std::string line = name + ":" + value;
    if (curl_slist* grown = Api::curl_slist_append(record->headerList, line.c_str())) {
      record->headerList = grown;
    }
    if (!UrlParts::isDescribingHeader(name))
      continue;
    if (curl_slist* grown = Api::curl_slist_append(record->describingHeaderList, line.c_str())) {
      record->describingHeaderList = grown;
    }
  }
  Api::curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<void*>(record->headerList));
  record->origin = UrlParts::originOf(request.url);
  record->redirectResponse = false;
  record->credentialsDropped = false;
  if (request.resumeOffset > 0) {
    Api::curl_easy_setopt_large(easy, CURLOPT_RESUME_FROM_LARGE, request.resumeOffset);
  }
  switch (request.method) {
    case NetRequest::Method::Post:
    case NetRequest::Method::Put:
      Api::curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      Api::curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST,
                            request.method == NetRequest::Method::Post ? "POST" : "PUT");
      Api::curl_easy_setopt(easy, CURLOPT_SEEKDATA, static_cast<void*>(record));
      Api::curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &seekCallback);
      break;
    case NetRequest::Method::Delete:
      Api::curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
    case NetRequest::Method::Get:
      break;
  }
  Api::curl_easy_setopt(easy, CURLOPT_READDATA, static_cast<void*>(record));
  Api::curl_easy_setopt(easy, CURLOPT_READFUNCTION, &readCallback);
  Api::curl_easy_setopt_large(easy, CURLOPT_INFILESIZE_LARGE,
                              static_cast<std::int64_t>(request.body.size()));
  if (!trustedCa.empty())
    Api::curl_easy_setopt(easy, CURLOPT_CAINFO, trustedCa.c_str());
  // Trust comes from the CA bundle file alone: libcurl keeps a parsed bundle between
  // connections, while a CA directory would be read again for every new connection.
  Api::curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const void*>(nullptr));
  Api::curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, long{kCaCacheSeconds});
  if (!resolver.empty())
    Api::curl_easy_setopt(easy, CURLOPT_DOH_URL, resolver.c_str());
  // libcurl's TLS back end here is OpenSSL: the queue sets no TLS option of its own.
  return easy;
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
  finishAttempt(recordOf(data), code);
}

void NetQueuePrivate::finishAttempt(NetRequestInternal* record, CURLcode code) {
  NetRequest& request = *record->request;
  const auto handler = request.getHandler();
  const std::string name = nameOf(request);
  char* address = nullptr;
  long status = 0;
  long systemError = 0;
  if (record->transfer != nullptr) {
    CurlApi::curl_easy_getinfo(record->transfer, CURLINFO_PRIMARY_IP, &address);
    CurlApi::curl_easy_getinfo(record->transfer, CURLINFO_RESPONSE_CODE, &status);
    CurlApi::curl_easy_getinfo(record->transfer, CURLINFO_OS_ERRNO, &systemError);
  }
  if (address != nullptr && *address != '\0') {
    QUILL_LOG(Info) << "NetQueue: Primary ip: " << address << ", Host: " << request.host;
    request.primaryIp = address;
  } else if (code == CURLE_COULDNT_CONNECT && systemError == ECONNREFUSED) {
    // The host answered and nothing listens there: say so, not that it has no address.
    QUILL_LOG_BREADCRUMB(Warning, network) << "NetQueue: Connection refused, Host: " << request.host;
  } else {
    QUILL_LOG_BREADCRUMB(Error, network) << "NetQueue: No ip address available. Error code "
                                         << static_cast<int>(code) << ", Host: " << request.host;
  }
  const char* text = code == CURLE_WRITE_ERROR && !request.dataRefusal.empty()
                         ? request.dataRefusal.c_str()
                     : record->errorBuffer[0] != '\0' ? record->errorBuffer
                                                      : CurlApi::curl_easy_strerror(code);
  NetError& error = request.error;
  if (code == CURLE_OK) {
    error.result = status < 400 ? NetResult::Success : NetResult::Failed;
  } else if (code == CURLE_OPERATION_TIMEDOUT ||
             (code == CURLE_COULDNT_CONNECT && contains(text, "Connection timed out"))) {
    QUILL_LOG_BREADCRUMB(Info, network) << "NetQueue: Action timed out: " << name;
    error.result = NetResult::TimedOut;
  } else if (code == CURLE_COULDNT_RESOLVE_HOST ||
             contains(text, "Could not contact DNS servers")) {
    QUILL_LOG_BREADCRUMB(Info, network) << "NetQueue: Failed to contact DNS servers: " << name;
    error.result = NetResult::DnsFailure;
  } else if (code == CURLE_ABORTED_BY_CALLBACK) {
    QUILL_LOG_BREADCRUMB(Info, network) << "NetQueue: Action aborted: " << name;
    error.result = NetResult::Aborted;
  } else if (code == CURLE_WRITE_ERROR) {
    QUILL_LOG_REPORT(Warning) << "NetQueue: Action failed in handler write: " << name;
    error.result = NetResult::Failed;
  } else {
    QUILL_LOG_REPORT(Error) << "NetQueue: Action failed with result \"" << text << "\" ("
                            << static_cast<int>(code) << ") : " << name;
    error.result = NetResult::Failed;
  }
  error.status = static_cast<std::int32_t>(status);
  error.elapsedMs = elapsedMsOf(request);
  error.message = code == CURLE_OK ? std::string() : std::string(text);
  QUILL_LOG(Info) << "NetQueue: Action finished: " << name;

  Record owned = takeActive(record);
  if (handler) {
    switch (handler->finalize(&request)) {
      case NetHandler::FinishAction::finalized:
        QUILL_LOG_BREADCRUMB(Info, network) << "NetQueue: Action finalized: " << name;
        error.result = NetResult::Success;
        break;
      case NetHandler::FinishAction::failed:
        QUILL_LOG_BREADCRUMB(Info, network) << "NetQueue: Action failed in finalization: " << name;
        error.result = NetResult::Failed;
        break;
      case NetHandler::FinishAction::retry: {
        QUILL_LOG_BREADCRUMB(Info, network) << "NetQueue: Action should retry: " << name;
        request.error = NetError{};
        releaseTransfer(owned.get());
        request.primaryIp.clear();
        std::lock_guard<std::mutex> held(mutex);
        pending.push_front(std::move(owned));
        return;
      }
    }
  }
  complete(std::move(owned));
}

void NetQueuePrivate::abortRequest(Record record) {
  releaseTransfer(record.get());
  NetRequest& request = *record->request;
  request.error.elapsedMs = elapsedMsOf(request);
  request.error.result = NetResult::Aborted;
  if (auto handler = request.getHandler())
    handler->finalize(&request);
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
  std::lock_guard<std::mutex> held(mutex);
  CurlApi::curl_multi_cleanup(multi);
  multi = nullptr;
}

void NetQueuePrivate::shutdown() {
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
  if (record->transfer != nullptr) {
    CurlApi::curl_multi_remove_handle(multi, record->transfer);
    CurlApi::curl_easy_cleanup(record->transfer);
    record->transfer = nullptr;
  }
  for (curl_slist** list : {&record->headerList, &record->describingHeaderList}) {
    if (*list != nullptr) {
      CurlApi::curl_slist_free_all(*list);
      *list = nullptr;
    }
  }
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

std::string NetQueuePrivate::nameOf(const NetRequest& request) {
  return request.addressForLog();
}

std::size_t NetQueuePrivate::writeCallback(char* data,
                                           std::size_t size,
                                           std::size_t count,
                                           void* owner) {
  NetRequestInternal* record = recordOf(owner);
  if (record == nullptr)
    return 0;
  const std::size_t length = size * count;
  NetRequest& request = *record->request;
  try {
    if (auto handler = request.getHandler()) {
      if (handler->onData(&request, data, length) != 0)
        return 0;
    }
  } catch (...) {  // nothing may unwind through libcurl: a throwing handler refuses the data
    return 0;
  }
  return length;
}

std::size_t NetQueuePrivate::readCallback(char* buffer,
                                          std::size_t size,
                                          std::size_t count,
                                          void* data) {
  NetRequestInternal* record = recordOf(data);
  const std::string& body = record->request->body;
  const std::size_t n = std::min<std::uint64_t>(body.size() - record->readPosition, size * count);
  std::copy_n(body.data() + record->readPosition, n, buffer);
  record->readPosition += n;
  return n;
}

int NetQueuePrivate::seekCallback(void* data, curl_off_t offset, int origin) {
  NetRequestInternal* record = recordOf(data);
  const auto size = static_cast<curl_off_t>(record->request->body.size());
  curl_off_t target = 0;
  switch (origin) {
    case SEEK_SET:
      target = offset;
      break;
    case SEEK_CUR:
      target = offset + static_cast<curl_off_t>(record->readPosition);
      break;
    case SEEK_END:
      target = offset + size;
      break;
    default:
      QUILL_LOG_BREADCRUMB(Error, network)
          << "NetQueue: CURL seek callback got invalid origin value: " << origin;
      QUILL_REPORT(Error) << "NetQueue: CURL seek callback got invalid origin value.";
      return CURL_SEEKFUNC_FAIL;
  }
  if (target < 0 || target > size) {
    QUILL_LOG_BREADCRUMB(Error, network)
        << "NetQueue: CURL seek callback out of bounds: " << target << " size: " << size;
    QUILL_REPORT(Error) << "NetQueue: CURL seek callback out of bounds.";
    return CURL_SEEKFUNC_FAIL;
  }
  record->readPosition = static_cast<std::uint64_t>(target);
  return CURL_SEEKFUNC_OK;
}

// The next request of the chain goes to `location`: read against the address that answered,
// it may leave the origin, and then the request's own headers stay behind but the describing
// ones, for the rest of the chain. The list is swapped before libcurl builds that request.
void NetQueuePrivate::dropCredentialsLeavingOrigin(NetRequestInternal* record,
                                                   std::string_view location) {
  if (record->credentialsDropped)
    return;
  char* answered = nullptr;
  CurlApi::curl_easy_getinfo(record->transfer, CURLINFO_EFFECTIVE_URL, &answered);
  const std::string next =
      UrlParts::resolve(answered != nullptr ? answered : record->request->url, location);
  if (!next.empty() && UrlParts::originOf(next) == record->origin)
    return;
  CurlApi::curl_easy_setopt(record->transfer, CURLOPT_HTTPHEADER,
                            static_cast<void*>(record->describingHeaderList));
  record->credentialsDropped = true;
}

std::size_t NetQueuePrivate::headerCallback(char* text,
                                            std::size_t size,
                                            std::size_t count,
                                            void* data) {
  NetRequestInternal* record = recordOf(data);
  if (text == nullptr || record == nullptr)
    return 0;
  const std::size_t length = size * count;
  const std::string_view line = trimLineEnd(std::string_view(text, length));
  auto& headers = record->request->error.headers;
  // Each response of a redirect chain (and an interim 100) starts with its status line: only
  // the headers of the last response are kept.
  if (line.substr(0, 5) == "HTTP/") {
    headers.clear();
    const std::size_t space = line.find(' ');
    record->redirectResponse = space != std::string_view::npos &&
                               line.substr(space + 1, 1) == "3";
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return length;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    value.remove_prefix(1);
  const std::string_view name = line.substr(0, colon);
  try {
    if (record->redirectResponse && UrlParts::isLocationHeader(name))
      dropCredentialsLeavingOrigin(record, value);
    headers.erase(std::string(name));
    headers.emplace(std::string(name), std::string(value));
  } catch (const std::bad_alloc&) {  // nothing may unwind through libcurl: end the transfer
    return 0;
  }
  return length;
}

int NetQueuePrivate::progressCallback(void* data,
                                      curl_off_t downloadTotal,
                                      curl_off_t downloadDone,
                                      curl_off_t uploadTotal,
                                      curl_off_t uploadDone) {
  NetRequestInternal* record = recordOf(data);
  NetRequest& request = *record->request;
  if (request.cancelled.load() == 1)
    return 1;
  try {
    if (auto handler = request.getHandler()) {
      handler->onProgress(&request, downloadDone + uploadDone, downloadTotal + uploadTotal);
    }
  } catch (...) {  // nothing may unwind through libcurl: a throwing handler aborts the transfer
    return 1;
  }
  return 0;
}

}  // namespace varnok::net
