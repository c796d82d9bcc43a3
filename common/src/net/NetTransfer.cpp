/*
 * Sets up a libcurl easy handle for one attempt of a NetRequest, serves that transfer through
 * callbacks, and turns the way it ended into the request's `error`. An attempt goes through
 * beginAttempt, configure, the transfer itself, recordAttemptEnd and askForAnotherAttempt, in that
 * order; requests without a network or ended by a stop take failForWantOfNetwork or finishAborted
 * instead. These steps share one NetRequestInternal, whose address libcurl holds as callback data,
 * so the record must neither move nor die while its handle can still run. Handlers are called on
 * whichever thread drives the transfer, and no exception may pass from them into libcurl.
 */
#include "common/src/net/NetTransfer.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "common/src/logging/LogStatements.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/UrlParts.h"

namespace varnok::net {
namespace {

using Clock = std::chrono::steady_clock;

// How long libcurl keeps the parsed CA bundle for new connections.
constexpr long kCaCacheSeconds = 24 * 60 * 60;
constexpr long kReceiveBufferBytes = 100 * 1024;
constexpr long kMaxRedirects = 10;

// Valid only for the pointer that configure() hands to libcurl, which is a NetRequestInternal*
// turned into void*; a pointer to any other type would be misread.
NetRequestInternal* recordOf(void* data) {
  return static_cast<NetRequestInternal*>(data);
}

// Zero stands both for "not measured" and for less than a millisecond. beginAttempt sets startTime
// anew, so after a retry the time covers the latest attempt and not the whole request.
std::int64_t elapsedMsOf(const NetRequest& request) {
  if (!request.measureTime || request.startTime == Clock::time_point{})
    return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - request.startTime)
      .count();
}

bool contains(const char* text, std::string_view part) {
  return std::string_view(text).find(part) != std::string_view::npos;
}

// Returns a view into the caller's buffer, so it must not outlive the callback: "A: b\r\n" becomes
// "A: b".
std::string_view trimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

// Any return other than `length` makes libcurl end the transfer with CURLE_WRITE_ERROR, for which
// recordAttemptEnd prefers the handler's `dataRefusal` as the message. Without a handler the body
// is dropped but counted as taken, so the transfer goes on.
std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* owner) {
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

// Hands out the body from readPosition on; returning 0 tells libcurl that the upload is complete.
// A body of 10 bytes read into a buffer of 8 gives 8, then 2, then 0. The subtraction cannot wrap
// as long as the body keeps its size during the attempt, because seekCallback holds readPosition
// within it.
std::size_t readCallback(char* buffer, std::size_t size, std::size_t count, void* data) {
  NetRequestInternal* record = recordOf(data);
  const std::string& body = record->request->body;
  const std::size_t n = std::min<std::uint64_t>(body.size() - record->readPosition, size * count);
  std::copy_n(body.data() + record->readPosition, n, buffer);
  record->readPosition += n;
  return n;
}

// Lets libcurl go back in the body when it has to send it again, for instance after a redirect.
// With a body of 10 bytes, SEEK_END and offset -4 set readPosition to 6.
int seekCallback(void* data, curl_off_t offset, int origin) {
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
  // A target equal to the size is allowed: the next read then returns 0, the normal end of the
  // body.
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
void dropCredentialsLeavingOrigin(NetRequestInternal* record, std::string_view location) {
  // Dropping is final for the attempt: a later redirect back to the first origin does not bring
  // the headers back.
  if (record->credentialsDropped)
    return;
  // After earlier redirects the effective address is that of the current hop, which a relative
  // Location refers to; request->url would still name the first one.
  char* answered = nullptr;
  CurlApi::curl_easy_getinfo(record->transfer, CURLINFO_EFFECTIVE_URL, &answered);
  const std::string next =
      UrlParts::resolve(answered != nullptr ? answered : record->request->url, location);
  // A location that resolves to nothing counts as leaving the origin, so the headers are dropped
  // then too.
  if (!next.empty() && UrlParts::originOf(next) == record->origin)
    return;
  // libcurl keeps the pointer and does not copy the list, so describingHeaderList must live until
  // the handle is released. A null list means no headers of the request's own go along.
  CurlApi::curl_easy_setopt(record->transfer, CURLOPT_HTTPHEADER,
                            static_cast<void*>(record->describingHeaderList));
  record->credentialsDropped = true;
}

// Receives one header line per call, for every response of a redirect chain. Lines with no colon,
// such as the blank one that ends the headers, or with nothing before it are passed over but still
// reported as consumed, since a shorter count would end the transfer.
std::size_t headerCallback(char* text, std::size_t size, std::size_t count, void* data) {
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
    // Looks at the first digit of the status: in "HTTP/1.1 302 Found" the character after the
    // first space is '3', so a Location line that follows is treated as a redirect.
    record->redirectResponse = space != std::string_view::npos && line.substr(space + 1, 1) == "3";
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
    // Location also occurs outside redirects, for instance with a 201; it leads nowhere there, so
    // the request's headers stay.
    if (record->redirectResponse && UrlParts::isLocationHeader(name))
      dropCredentialsLeavingOrigin(record, value);
    std::string key(name);
    // emplace would keep an existing entry, so the old one is removed first and the last of
    // several equal names wins: "A: 1" followed by "A: 2" leaves 2.
    headers.erase(key);
    headers.emplace(std::move(key), std::string(value));
  } catch (const std::bad_alloc&) {  // nothing may unwind through libcurl: end the transfer
    return 0;
  }
  return length;
}

// libcurl calls this even while no data moves, which is how a stalled transfer notices a
// cancellation. A return other than 0 ends it with CURLE_ABORTED_BY_CALLBACK, which
// recordAttemptEnd records as Aborted.
int progressCallback(void* data,
                     curl_off_t downloadTotal,
                     curl_off_t downloadDone,
                     curl_off_t uploadTotal,
                     curl_off_t uploadDone) {
  NetRequestInternal* record = recordOf(data);
  NetRequest& request = *record->request;
  // `queueGone` is optional; when it is null, only `cancelled` holding exactly 1 stops the
  // transfer here.
  if (request.cancelled.load() == 1 || (record->queueGone != nullptr && record->queueGone->load()))
    return 1;
  try {
    if (auto handler = request.getHandler()) {
      // Both directions are added up: 300 of 1000 bytes received and 50 of 50 sent are passed on
      // as 350 of 1050. libcurl gives 0 for a total it does not know yet, so the done count can
      // exceed the total.
      handler->onProgress(&request, downloadDone + uploadDone, downloadTotal + uploadTotal);
    }
  } catch (...) {  // nothing may unwind through libcurl: a throwing handler aborts the transfer
    return 1;
  }
  return 0;
}

}  // namespace

NetRequestInternal::NetRequestInternal(std::shared_ptr<NetRequest> accepted)
    : request(std::move(accepted)) {}

// `networkCheck` must hold a callable, because isNetworkAvailable calls it without testing: an
// empty std::function would throw std::bad_function_call.
TransferSettings::TransferSettings(std::string userAgent, std::function<bool()> networkCheck)
    : userAgent_(std::move(userAgent)), checkNetwork_(std::move(networkCheck)) {}

bool TransferSettings::isNetworkAvailable() {
  // Having no answer counts as having no network.
  return networkCheck_.get([this] { return std::optional<bool>(checkNetwork_()); }).value_or(false);
}

void TransferSettings::setCaFile(std::string file) {
  std::lock_guard<std::mutex> held(mutex_);
  caFile_ = std::move(file);
}

void TransferSettings::setDnsOverHttpsUrl(std::string url) {
  std::lock_guard<std::mutex> held(mutex_);
  dnsOverHttpsUrl_ = std::move(url);
}

// Needs a handle with default options, either new or passed through clearForNextRequest: timeouts,
// pins, resume offsets and methods are set only when this request has them, so old values would
// carry over. The record's header lists must be empty too, as the loop below appends to them.
void TransferSettings::configure(CURL* easy, NetRequestInternal& attempt) const {
  NetRequestInternal* record = &attempt;
  NetRequest& request = *record->request;
  std::string trustedCa;
  std::string resolver;
  {
    // The settings are copied under the lock because setters may run on other threads. libcurl
    // copies string options, so these locals may go out of scope when the function returns.
    std::lock_guard<std::mutex> held(mutex_);
    trustedCa = caFile_;
    resolver = dnsOverHttpsUrl_;
  }
  using Api = CurlApi;
  Api::curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
  // The worker is one thread of many: libcurl must not use signals (its resolver timeouts) nor
  // install a SIGPIPE handler around every call.
  Api::curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // libcurl writes into this buffer during the transfer, and recordAttemptEnd prefers its text to
  // the general description of the error code.
  Api::curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<void*>(record->errorBuffer));
  const std::string& agent = request.userAgent.empty() ? userAgent_ : request.userAgent;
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
  // libcurl calls the progress function only with this option at 0; otherwise neither `cancelled`
  // nor `queueGone` would stop a running transfer.
  Api::curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  Api::curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &headerCallback);
  Api::curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void*>(record));
  Api::curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  Api::curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // An HTTPS request never follows a redirect to plain HTTP.
  record->origin = UrlParts::originOf(request.url);
  // rfind from position 0 is a prefix test. A request that starts on plain HTTP may still be
  // redirected to HTTPS.
  const bool secure = record->origin.rfind("https://", 0) == 0;
  Api::curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  Api::curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(record));
  Api::curl_easy_setopt(easy, CURLOPT_XFERINFODATA, static_cast<void*>(record));
  // The way back from a finished handle to its record: NetQueuePrivate::handleMessage reads it
  // with CURLINFO_PRIVATE.
  Api::curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(record));
  Api::curl_easy_setopt(easy, CURLOPT_IPRESOLVE, long{CURL_IPRESOLVE_WHATEVER});
  // A resumed transfer must get the stored bytes as they are: a server that compresses ignores
  // the range and sends the whole body encoded, which libcurl cannot resume.
  Api::curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, request.resumeOffset > 0 ? "identity" : "");
  Api::curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  if (!request.pinnedPublicKeys.empty()) {
    std::string pins;
    for (const std::string& pin : request.pinnedPublicKeys) {
      // libcurl takes all pins as one string, and a match with one of them is enough: keys A and B
      // become "sha256//A;sha256//B".
      pins += (pins.empty() ? "sha256//" : ";sha256//") + pin;
    }
    if (Api::curl_easy_setopt(easy, CURLOPT_PINNEDPUBLICKEY, pins.c_str()) != CURLE_OK) {
      QUILL_LOG_REPORT(Error)
          << "NetQueue: failed to pin certificates... we are slightly less safe.";
    }
  }
  // One cookie line per call: the library reads a single line each time.
  for (const auto& [name, value] : request.cookies) {
    // A line in the Netscape cookie file format, with tabs between the fields: domain, subdomains
    // included (TRUE), path, HTTPS only (FALSE), expiry (0, a session cookie), name and value.
    const std::string line = request.host + "\tTRUE\t/\tFALSE\t0\t" + name + "\t" + value;
    Api::curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
  }
  if (request.timeoutMs != 0) {
    Api::curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long{request.timeoutMs});
  }
  for (const auto& [name, value] : request.headers) {
    // To libcurl, a name with nothing after the colon means "leave this header out", not "send it
    // empty", so such entries are skipped.
    if (name.empty() || value.empty())
      continue;
    const std::string line = name + ":" + value;
    // curl_slist_append returns null on failure and leaves the old list intact. Assigning only a
    // non-null result keeps that list reachable for freeHeaderLists.
    if (curl_slist* grown = Api::curl_slist_append(record->headerList, line.c_str())) {
      record->headerList = grown;
    }
    // Describing headers go into both lists; dropCredentialsLeavingOrigin switches to the second
    // when a redirect leaves the origin.
    if (!UrlParts::isDescribingHeader(name))
      continue;
    if (curl_slist* grown = Api::curl_slist_append(record->describingHeaderList, line.c_str())) {
      record->describingHeaderList = grown;
    }
  }
  Api::curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<void*>(record->headerList));
  // The record is used again for a retry, so what the previous attempt's redirects left in these
  // flags must not affect this one.
  record->redirectResponse = false;
  record->credentialsDropped = false;
  if (request.resumeOffset > 0) {
    Api::curl_easy_setopt_large(easy, CURLOPT_RESUME_FROM_LARGE, request.resumeOffset);
  }
  switch (request.method) {
    case NetRequest::Method::Post:
    case NetRequest::Method::Put:
      // The upload option makes libcurl fetch the body through readCallback and would by itself
      // send PUT; the custom request replaces just the method word.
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
  // Giving the size beforehand lets an upload announce its Content-Length. Get and Delete do not
  // turn uploading on, so for them neither this nor readCallback matters.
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
}

// The host was read from the address when the request was made (and follows it to another
// content host).
bool isLoopbackRequest(const NetRequest& request) {
  return UrlParts::isLoopbackHost(request.host);
}

// Must run while the record still has its handle and name, so before releaseTransfer and
// askForAnotherAttempt. It fills in `error` but neither asks the handler nor completes the
// request. When no handle could be made, the status stays 0 and the text comes from `code`.
void recordAttemptEnd(NetRequestInternal& attempt, CURLcode code) {
  NetRequestInternal* record = &attempt;
  NetRequest& request = *record->request;
  const std::string& name = record->name;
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
    // The address string belongs to the handle, so it is copied before the handle is cleared or
    // freed.
    request.primaryIp = address;
  } else if (code == CURLE_COULDNT_CONNECT && systemError == ECONNREFUSED) {
    // The host answered and nothing listens there: say so, not that it has no address.
    QUILL_LOG_BREADCRUMB(Warning, network)
        << "NetQueue: Connection refused, Host: " << request.host;
  } else {
    QUILL_LOG_BREADCRUMB(Error, network) << "NetQueue: No ip address available. Error code "
                                         << static_cast<int>(code) << ", Host: " << request.host;
  }
  // The most specific text wins: the handler's reason for refusing data, then libcurl's detailed
  // message, then the general one for the code. It also decides between the cases below.
  const char* text = code == CURLE_WRITE_ERROR && !request.dataRefusal.empty()
                         ? request.dataRefusal.c_str()
                     : record->errorBuffer[0] != '\0' ? record->errorBuffer
                                                      : CurlApi::curl_easy_strerror(code);
  NetError& error = request.error;
  if (code == CURLE_OK) {
    // libcurl reports CURLE_OK for any completed HTTP exchange, so the status has to decide: 200,
    // 304 or a redirect not followed is Success, while 404 or 500 is Failed with an empty message.
    error.result = status < 400 ? NetResult::Success : NetResult::Failed;
  } else if (code == CURLE_OPERATION_TIMEDOUT ||
             (code == CURLE_COULDNT_CONNECT && contains(text, "Connection timed out"))) {
    // A connect timeout from the operating system arrives as CURLE_COULDNT_CONNECT and is told
    // from other connection failures only by its text.
    QUILL_LOG_BREADCRUMB(Info, network) << "NetQueue: Action timed out: " << name;
    error.result = NetResult::TimedOut;
  } else if (code == CURLE_COULDNT_RESOLVE_HOST ||
             contains(text, "Could not contact DNS servers")) {
    QUILL_LOG_BREADCRUMB(Info, network) << "NetQueue: Failed to contact DNS servers: " << name;
    error.result = NetResult::DnsFailure;
  } else if (code == CURLE_ABORTED_BY_CALLBACK) {
    QUILL_LOG_BREADCRUMB(Info, network) << "NetQueue: Action aborted: " << name;
    error.result = NetResult::Aborted;
  } else if (code == CURLE_COULDNT_CONNECT && request.askingWhetherHostAnswers) {
    QUILL_LOG_BREADCRUMB(Info, network)
        << "NetQueue: Host did not answer (\"" << text << "\"): " << name;
    error.result = NetResult::Failed;
  } else if (code == CURLE_WRITE_ERROR) {
    // Comes from writeCallback or headerCallback returning less than it was given.
    QUILL_LOG_REPORT(Warning) << "NetQueue: Action failed in handler write: " << name;
    error.result = NetResult::Failed;
  } else {
    QUILL_LOG_REPORT(Error) << "NetQueue: Action failed with result \"" << text << "\" ("
                            << static_cast<int>(code) << ") : " << name;
    error.result = NetResult::Failed;
  }
  // The status is stored even when the transfer broke off: a body cut short after a 200 leaves
  // status 200 beside a result that is not Success, so the result has to be checked first.
  error.status = static_cast<std::int32_t>(status);
  error.elapsedMs = elapsedMsOf(request);
  error.message = code == CURLE_OK ? std::string() : std::string(text);
  QUILL_LOG(Info) << "NetQueue: Action finished: " << name;
}

// Runs before configure() on each attempt that gets a transfer. Setting readPosition to 0 makes a
// retry send its body from the start, and the name is taken now because a later verdict may change
// the address.
void beginAttempt(NetRequestInternal& record) {
  NetRequest& request = *record.request;
  record.name = request.addressForLog();
  QUILL_LOG(Info) << "NetQueue: Starting net action " << record.name;
  if (request.measureTime)
    request.startTime = Clock::now();
  record.readPosition = 0;
  request.dataRefusal.clear();
  if (auto handler = request.getHandler())
    handler->onAttemptStart(&request);
}

// Goes through an attempt without libcurl, so the handler still gets onAttemptStart before
// finalize. True means the handler wants a retry, which NetQueuePrivate puts off by
// kOfflineRetryDelay. Other verdicts leave NoNetwork in place, even `finalized`.
bool failForWantOfNetwork(NetRequestInternal& record) {
  NetRequest& request = *record.request;
  QUILL_LOG(Info) << "NetQueue: No connection available for " << request.addressForLog();
  const auto handler = request.getHandler();
  if (handler)
    handler->onAttemptStart(&request);
  request.error.status = 0;
  request.error.result = NetResult::NoNetwork;
  request.error.message = "No network connection available";
  if (handler && handler->finalize(&request) == NetHandler::FinishAction::retry) {
    request.error = NetError{};
    return true;
  }
  return false;
}

// Returns true when the record should be queued again and false when the request is ready to
// complete. Without a handler, the result from recordAttemptEnd stands.
bool askForAnotherAttempt(NetRequestInternal& record) {
  NetRequest& request = *record.request;
  const auto handler = request.getHandler();
  if (!handler)
    return false;
  // The verdict may move the request to another host: the lines name the attempt's address.
  const std::string name = std::move(record.name);
  // The verdict overrules the recorded result but leaves status and message alone: a 404 that the
  // handler accepts ends as Success with status 404, and a 200 that it rejects ends as Failed.
  switch (handler->finalize(&request)) {
    case NetHandler::FinishAction::finalized:
      QUILL_LOG_BREADCRUMB(Info, network) << "NetQueue: Action finalized: " << name;
      request.error.result = NetResult::Success;
      return false;
    case NetHandler::FinishAction::failed:
      QUILL_LOG_BREADCRUMB(Info, network) << "NetQueue: Action failed in finalization: " << name;
      request.error.result = NetResult::Failed;
      return false;
    case NetHandler::FinishAction::retry:
      QUILL_LOG_BREADCRUMB(Info, network) << "NetQueue: Action should retry: " << name;
      // A retry starts with an empty outcome, so nothing from this attempt shows up in the next
      // one's result.
      request.error = NetError{};
      request.primaryIp.clear();
      return true;
  }
  return false;
}

// The result is set before finalize so that the handler sees Aborted, and its verdict is ignored:
// even `retry` does not bring the request back. Also used for requests that never started, whose
// elapsed time is then 0.
void finishAborted(NetRequestInternal& record) {
  NetRequest& request = *record.request;
  request.error.elapsedMs = elapsedMsOf(request);
  request.error.result = NetResult::Aborted;
  if (auto handler = request.getHandler())
    handler->finalize(&request);
}

// Call only after the handle has left its transfer, because libcurl reads these lists without
// owning them. Setting the pointers to null makes a second call harmless and gives configure()
// empty lists to build on.
void freeHeaderLists(NetRequestInternal& record) {
  for (curl_slist** list : {&record.headerList, &record.describingHeaderList}) {
    if (*list != nullptr) {
      CurlApi::curl_slist_free_all(*list);
      *list = nullptr;
    }
  }
}

void clearForNextRequest(CURL* easy) {
  // No cookie file means the cookie engine is ended with every cookie it holds and its list of
  // files is freed, which a reset alone would lose without freeing (the next request's set-up
  // starts a new engine).
  CurlApi::curl_easy_setopt(easy, CURLOPT_COOKIEFILE, static_cast<const void*>(nullptr));
  // Reset returns the options to their defaults, as configure() expects, and drops the pointers to
  // the old record, which may be freed next. Open connections and cached DNS answers survive it,
  // which is the gain of reusing a handle.
  CurlApi::curl_easy_reset(easy);
}

}  // namespace varnok::net
