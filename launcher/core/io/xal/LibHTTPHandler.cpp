/*
 * Translates the outcome of a queued transfer into calls on the library's HTTP call handle.
 * onData() appends body bytes while they arrive; finalize() then sets the status or network error,
 * copies the headers and completes the async block, which ends the exchange. Timeouts and failed
 * name lookups are also put into RequestFailureCache on the way.
 */
#include "launcher/core/io/xal/LibHTTPHandler.h"

#include <utility>

#include "common/src/logging/LogStatements.h"
#include "common/src/net/NetRequest.h"
#include "common/src/text/StringUtils.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/io/xal/RequestFailureCache.h"
#include "launcher/core/io/xal/XalHttpHook.h"

namespace io {
namespace {

using varnok::net::NetRequest;
using varnok::net::NetResult;

// Platform errors that carry an HTTP status (400 and 408) to the library.
constexpr std::uint32_t kPlatformBadRequest = 0x80190190;
// The low 16 bits are the status: 0x0190 is 400 and 0x0198 is 408.
constexpr std::uint32_t kPlatformTimeout = 0x80190198;

struct NetworkError {
  HRESULT error;
  std::uint32_t platform;
};

NetworkError networkErrorOf(NetResult result) {
  switch (result) {
    case NetResult::None:
      return {E_FAIL, 0};
    case NetResult::Success:
      return {S_OK, 0};
    case NetResult::Failed:
      return {E_FAIL, kPlatformBadRequest};
    case NetResult::TimedOut:
      return {E_FAIL, kPlatformTimeout};
    case NetResult::NoNetwork:
      return {E_HC_NO_NETWORK, 0};
    case NetResult::DnsFailure:
      return {E_FAIL, 0};
    case NetResult::Aborted:
      return {E_ABORT, 0};
  }
  // Reached only by a value that matches none of the cases above.
  return {E_UNEXPECTED, 0};
}

// The address without its query and fragment, which may carry codes.
std::string loggable(const std::string& url) {
  // With neither character present the search gives npos and the whole address is kept;
  // "host/a?code=1" becomes "host/a".
  return url.substr(0, url.find_first_of("?#"));
}

}  // namespace

// The duplicated handle is this object's own reference, closed in the destructor. The block is
// only borrowed and must stay valid until finalize() completes it.
LibHTTPHandler::LibHTTPHandler(HCCallHandle call, XAsyncBlock* asyncBlock)
    : call_(HCHttpCallDuplicateHandle(call)), asyncBlock_(asyncBlock) {}

LibHTTPHandler::~LibHTTPHandler() {
  HCHttpCallCloseHandle(call_);
}

std::int32_t LibHTTPHandler::onData(NetRequest*, const char* data, std::size_t length) {
  bodyBytes_ += length;
  return FAILED(HCHttpCallResponseAppendResponseBodyBytes(
             call_, reinterpret_cast<const std::uint8_t*>(data), length))
             ? 1
             : 0;
}

LibHTTPHandler::FinishAction LibHTTPHandler::finalize(NetRequest* request) {
  const varnok::net::NetError& outcome = request->error;
  QUILL_LOG(Debug) << "LibHTTPHandler: Finish action: response=" << outcome.status
                   << " url=" << loggable(request->url);
  const NetworkError network = networkErrorOf(outcome.result);
  // Stored under the full URL, query included. Storing a timeout again while its entry is fresh
  // does not extend that entry.
  if (outcome.result == NetResult::TimedOut || outcome.result == NetResult::DnsFailure)
    RequestFailureCache::instance().store(request->url, outcome);

  // A 200 with a timeout sets both the status and the network error; a 503 sets the status alone,
  // since it already reads as a failure.
  if (outcome.status > 0) {
    HCHttpCallResponseSetStatusCode(call_, static_cast<std::uint32_t>(outcome.status));
    // A transfer that broke after a good status: the body is not whole, and the library must
    // not take it for a complete answer.
    if (outcome.result != NetResult::Success && outcome.status < 400)
      HCHttpCallResponseSetNetworkErrorCode(call_, network.error, network.platform);
  } else {
    HCHttpCallResponseSetNetworkErrorCode(call_, network.error, network.platform);
  }
  for (const auto& [name, rawValue] : outcome.headers) {
    const std::string value = varnok::text::trim(rawValue);
    // Values can be cookies or tokens: only whether one came is logged.
    QUILL_LOG(Info) << "ResponseHeader \"" << name << "\" = "
                    << (value.empty() ? "[empty]" : "[not empty]");
    HCHttpCallResponseSetHeader(call_, name.c_str(), value.c_str());
  }
  QUILL_LOG(Info) << loggable(request->url) << " Response: " << bodyBytes_;
  // The match is on the exact URL, and a result of Success is not reported whatever its status.
  if (network.error != S_OK && request->url == XalHttpHook::sisuAuthorizeUrl())
    reportSisuFailure(*request);
  // Comes last, because it tells the library that the call is ready to be read. S_OK holds even
  // for a failed transfer: the failure travels in the call itself.
  XAsyncComplete(asyncBlock_, S_OK, 0);
  return FinishAction::finalized;
}

void LibHTTPHandler::reportSisuFailure(const NetRequest& request) const {
  const auto& headers = request.error.headers;
  if (const auto found = headers.find("WWW-Authenticate"); found == headers.end()) {
    QUILL_LOG_BREADCRUMB(Info, xboxlive) << "There was no WWW-Authenticate header";
  } else {
    // The header's value is sanitised before it is logged. The breadcrumbs are written ahead of
    // the report.
    QUILL_LOG_BREADCRUMB(Info, xboxlive) << "WWW-Authenticate header from SISU Authorize is "
                                         << SentryAPI::sanitize(found->second);
  }
  if (request.error.status == 401) {
    QUILL_LOG_REPORT(Error) << "SISU Authorize returned 401";
  } else {
    QUILL_LOG_BREADCRUMB(Error, xboxlive)
        << "SISU Authorize returned error HTTP status " << request.error.status;
    QUILL_LOG_REPORT(Error) << "SISU Authorize returned non-401 error";
  }
}

}  // namespace io
