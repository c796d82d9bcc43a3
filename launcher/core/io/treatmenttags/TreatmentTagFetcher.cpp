/*
 * Polls an HTTP service for tags and writes a changed answer to a shared store. start() loads the
 * stored state, then fetch() builds a request, hands it to the queue and arms the timer, whose
 * expiry calls fetch() again. The answer takes a separate path: RequestHandler parses the body and
 * updates model::TreatmentTags, from which the next request takes its entity tag. One mutex covers
 * the stop flag, the timer and the request in flight, so an attempt and the destructor's shutdown
 * block never interleave.
 */
#include "launcher/core/io/treatmenttags/TreatmentTagFetcher.h"

#include <json/value.h>

#include "common/src/build/BuildInfo.h"
#include "common/src/build/Constants.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/net/DownloadToStringBufferHandler.h"
#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/JsonErrors.h"
#include "common/src/reflection/ReflectedField.h"
#include "common/src/reflection/ReflectedStruct.h"
#include "common/src/text/Base64.h"
#include "launcher/core/io/SystemUtils.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/TreatmentTags.h"

namespace {

using varnok::net::NetHandler;
using varnok::net::NetRequest;
using FinishAction = NetHandler::FinishAction;

// The experimentation service's answer: the treatment tags of this installation.
struct ControlTowerResponse : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ControlTowerResponse);
  std::vector<std::string> Features;
  QUILL_FIELD(Features);
};

// Reads the answer into `tags` and `entityTag`; a verdict when handling stops here.
std::optional<FinishAction> parseControlTowerResponse(const NetRequest& request,
                                                      const std::string& body,
                                                      std::vector<std::string>& tags,
                                                      std::string& entityTag) {
  // Nothing changed, so the outputs stay untouched and the verdict makes the caller return before
  // it compares or stores anything.
  if (request.error.status == 304)
    return FinishAction::finalized;
  reflection::JsonErrors errors([&] { return request.addressForLog(); });
  Json::Value parsed = reflection::parseJson(body.data(), body.size(), errors);
  // Not JSON at all (a captive portal's page, say): no assignment to take.
  const bool unreadable = errors.hasErrors();
  ControlTowerResponse answer;
  if (!unreadable)
    reflection::fromJson(answer, parsed, errors);
  bool realErrors = false;
  for (const auto& [path, message] : errors.errors()) {
    QUILL_LOG_BREADCRUMB(Error, network) << path << ": " << message;
    // A key this struct does not know is logged but is no real error, so a body with Features and
    // one extra key leaves a breadcrumb and no report.
    realErrors = realErrors || message != "Unknown key";
  }
  if (realErrors)
    QUILL_LOG_REPORT(Error) << "Errors parsing response. Trying to continue...";
  // Tested only after the loop, so that the parse errors are logged first. Errors in single fields
  // do not stop here: whatever was read into Features is still taken.
  if (unreadable)
    return FinishAction::failed;
  tags.insert(tags.end(), answer.Features.begin(), answer.Features.end());
  // Header names compare without regard to letter case.
  const auto etag = request.error.headers.find("ETag");
  // An answer without the header yields an empty entity tag, which then replaces the stored one.
  entityTag = etag == request.error.headers.end() ? std::string() : etag->second;
  return std::nullopt;
}

// The handler of one request: takes a changed assignment into the store. Touches nothing of
// the fetcher, which may be gone when the answer comes.
class RequestHandler : public varnok::net::DownloadToStringBufferHandler {
 public:
  FinishAction finalize(NetRequest* request) override {
    if (request->error.result != varnok::net::NetResult::Success) {
      // Without a positive HTTP status the log shows -100.
      const std::int32_t status = request->error.status > 0 ? request->error.status : -100;
      QUILL_LOG(Error) << "Error while sending request to " << request->addressForLog()
                       << " with response code " << status << " and error string "
                       << request->error.message;
      return FinishAction::failed;
    }
    std::vector<std::string> tags;
    std::string entityTag;
    if (auto verdict = parseControlTowerResponse(*request, buffer, tags, entityTag))
      return *verdict;
    bool unchanged = false;
    {
      // This access ends with the block, before the second one is opened below, so the two are
      // never held together.
      model::TreatmentTags::WriteAccess access;
      const model::TreatmentTags& stored = access.peek();
      // The vectors compare in order: the same tags in another sequence count as a change.
      unchanged = stored.tags == tags && stored.entityTag == entityTag;
    }
    if (!unchanged) {
      model::TreatmentTags::WriteAccess access;
      model::TreatmentTags& stored = access.get();
      stored.tags = std::move(tags);
      stored.entityTag = std::move(entityTag);
    }
    return FinishAction::finalized;
  }
};

// The language and region of a locale such as "zh_Hant_TW": the parts before and after the
// first "_", each the whole locale when it has none.
std::pair<std::string, std::string> splitLocale(const std::string& locale) {
  // "zh_Hant_TW" is cut at index 2 and gives "zh" and "Hant_TW"; "en" gives "en" twice.
  const std::size_t cut = locale.find('_');
  if (cut == std::string::npos)
    return {locale, locale};
  return {locale.substr(0, cut), locale.substr(cut + 1)};
}

}  // namespace


// Members are initialised in the order the class declares them: eventThread must precede timer,
// which uses its context, and workDir must precede storage, which reads the member because the
// parameter has been moved from.
TreatmentTagFetcher::TreatmentTagFetcher(
    varnok::filesystem::base_filesystem& filesystem,
    varnok::filesystem::path workDir,
    std::chrono::steady_clock::duration interval,
    std::weak_ptr<varnok::net::NetQueue> netQueue,
    std::optional<std::string> urlOverride,
    std::optional<std::shared_ptr<varnok::net::NetHandler>> handlerOverride,
    Headers extraHeaders)
    : eventThread(EventThread::create()),
      filesystem(filesystem),
      workDir(std::move(workDir)),
      interval(interval),
      timer(eventThread->ioContext),
      netQueue(std::move(netQueue)),
      urlOverride(std::move(urlOverride)),
      handlerOverride(std::move(handlerOverride)),
      extraHeaders(std::move(extraHeaders)),
      storage(filesystem, this->workDir) {}

TreatmentTagFetcher::~TreatmentTagFetcher() {
  {
    // The lock is released before the event thread is stopped: an attempt waiting for the mutex
    // has to get it and finish, or the join would never end.
    std::lock_guard lock(mutex);
    stopped = true;
    timer.cancel();
    if (currentRequest)
      currentRequest->cancelled.store(1);
    pendingResult.reset();
  }
  // An attempt in progress on the event thread finishes first; a cancelled wait that still
  // completes finds `stopped` set.
  eventThread->stop();
}

void TreatmentTagFetcher::setSystemFactsForTesting(std::string productName, std::string osVersion) {
  systemFacts_.emplace(std::move(productName), std::move(osVersion));
}

void TreatmentTagFetcher::start() {
  eventThread->start();
  // The stored tags are loaded before the first attempt, so that its request can already carry the
  // stored entity tag.
  storage.start();
  {
    std::lock_guard lock(mutex);
    storageStarted = true;
  }
  fetch();
}

void TreatmentTagFetcher::fetch() {
  // Held for the whole attempt, including createRequest() and scheduleNext(), which take no lock
  // on this mutex themselves.
  std::lock_guard lock(mutex);
  if (stopped)
    return;
  // A wait of zero seconds only polls. The future's get() is never called, so it stays valid and a
  // finished one can be polled again on a later attempt.
  if (pendingResult &&
      pendingResult->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    scheduleNext();
    return;
  }
  // The strong reference keeps the queue alive through the enqueue. If the queue is gone, the
  // attempt is logged and the timer is still armed.
  if (const std::shared_ptr<varnok::net::NetQueue> queue = netQueue.lock()) {
    // An empty address setting turns the service off.
    if (std::shared_ptr<NetRequest> request = createRequest()) {
      // Kept as a member so that the destructor can mark the request cancelled.
      currentRequest = std::move(request);
      pendingResult = currentRequest->getFuture();
      queue->enqueue(currentRequest);
    }
  } else {
    QUILL_LOG(Error) << "Unable to access treatment service, no available NetQueue";
  }
  scheduleNext();
}

void TreatmentTagFetcher::scheduleNext() {
  if (!storageStarted)
    return;
  timer.expires_after(interval);
  // The destructor cancels the wait and joins the event thread before any member goes.
  timer.async_wait([this](const std::error_code&) { fetch(); });
}

std::shared_ptr<NetRequest> TreatmentTagFetcher::createRequest() {
  std::string locale;
  {
    // The locale is copied out so that the settings access ends before the rest of the request is
    // built.
    model::LauncherSettings::WriteAccess settings;
    locale = settings.peek().locale;
  }
  const auto [language, region] = splitLocale(locale);
  // An override wins even when it is empty, and then no request is made.
  const std::string url = urlOverride ? *urlOverride : serviceAddresses().experimentationEndpoint;
  if (url.empty())
    return nullptr;
  auto request = std::make_shared<NetRequest>(url);
  request->method = NetRequest::Method::Get;
  request->timeoutMs = timeoutMs_;
  // A new handler for each request starts with its own empty buffer; an override is one object
  // shared by all requests.
  request->setHandler(handlerOverride ? *handlerOverride : std::make_shared<RequestHandler>());
  request->headers["Charset"] = "utf-8";
  request->headers["Content-Type"] = "application/json";

  const std::string clientId =
      getClientId(filesystem, (workDir / "clientId.txt").string(), false);
  std::string entityTag;
  {
    model::TreatmentTags::WriteAccess tags;
    entityTag = tags.peek().entityTag;
  }
  // The client id is cut to 64 Base64 characters, which hold 48 bytes: an id of 36 bytes encodes
  // to 48 characters and passes whole, while of a longer id than 48 bytes only the beginning is
  // sent.
  Headers headers{
      {"X-MSEDGE-CLIENTID", varnok::text::base64Encode(clientId).substr(0, 64)},
      {"X-XBOX-APPVERSION", buildInfo().version},
      {"X-XBOX-APPID", std::string("QuillmereLauncher")},
      {"X-XBOX-LOCALE", locale},
      {"X-XBOX-LANGUAGE", language},
      {"X-XBOX-REGION", region},
      {"X-XBOX-PLATFORM", systemFacts_ ? systemFacts_->first : getWindowsProductName()},
      {"X-XBOX-DEVICETYPE", systemFacts_ ? systemFacts_->second : getOSVersionString()},
      {"If-None-Match", entityTag},
  };
  // Applied after the built-in values, so an extra header of the same name replaces one of them.
  for (const auto& [name, value] : extraHeaders)
    headers[name] = value;
  for (auto& [name, value] : headers)
    request->headers[name] = std::move(value);
  return request;
}
