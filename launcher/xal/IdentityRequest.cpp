/*
 * Sends an identity request as an HTTP call and turns what comes back into one answer with a
 * single result code. An exchange owns the call and its asynchronous block, and holds a reference
 * to itself from the start of the perform until the block's callback runs. That callback collects
 * the response, maps the outcome and hands it to the stored function unless a cancel has cleared
 * it. Helpers build form bodies and read query values.
 */
#include "launcher/xal/IdentityRequest.h"

#include <cctype>
#include <mutex>

#include "common/src/text/FormEncoding.h"
#include "launcher/xal/HttpCall.h"
#include "launcher/xal/XalResults.h"
#include "launcher/xal/XalSettings.h"

namespace xal::detail {
namespace {

// Compared with the platform error only when the network error is itself a failure.
constexpr std::uint32_t kPlatformTimeout = 0x80190198;

}  // namespace

// The order of the tests decides the result. Transport failures come before the status, so a
// failed transfer with status 200 is a decoding failure, not a success. 403 is tested before the
// general 400 range; then 503 gives the outage code, 404 gives E_FAIL and 302 gives the decoding
// failure.
HRESULT outcomeOf(HRESULT networkError, std::uint32_t platformError, std::uint32_t status) {
  if (networkError == E_ABORT)
    return E_ABORT;
  if (FAILED(networkError) && platformError == kPlatformTimeout)
    return WININET_E_TIMEOUT;
  if (FAILED(networkError))
    return status > 0 ? WININET_E_DECODING_FAILED : E_XAL_NETWORK;
  if (status == 0)
    return E_XAL_NETWORK;
  if (status == 403)
    return HTTP_E_STATUS_FORBIDDEN;
  if (status >= 500)
    return E_XAL_SERVICEOUTAGE;
  if (status >= 400)
    return E_FAIL;
  // Identity requests follow no redirect: one is an answer the library cannot read.
  if (status >= 300)
    return WININET_E_DECODING_FAILED;
  return S_OK;
}

std::shared_ptr<IdentityExchange> IdentityExchange::send(XTaskQueueHandle queue,
                                                         const IdentityRequest& request,
                                                         Done done) {
  auto exchange = std::make_shared<IdentityExchange>();
  HCCallHandle call = nullptr;
  HCHttpCallCreate(&call);
  HCHttpCallRequestSetUrl(call, request.method.c_str(), request.url.c_str());
  if (!request.contentType.empty())
    HCHttpCallRequestSetHeader(call, "Content-Type", request.contentType.c_str());
  if (!request.body.empty())
    HCHttpCallRequestSetRequestBodyBytes(call,
                                         reinterpret_cast<const std::uint8_t*>(request.body.data()),
                                         static_cast<std::uint32_t>(request.body.size()));
  HCHttpCallRequestSetTimeout(call, requestTimeoutSeconds());
  exchange->call_ = call;
  exchange->done_ = std::move(done);
  exchange->block_.queue = queue;
  exchange->block_.context = exchange.get();
  exchange->block_.callback = &IdentityExchange::onPerformed;
  // The block carries only a raw pointer, so this self-reference keeps the exchange alive if the
  // caller drops its own. It is set before the perform because the callback may run on another
  // thread before the perform returns.
  exchange->self_ = exchange;
  const HRESULT started = HCHttpCallPerformAsync(call, &exchange->block_);
  if (FAILED(started)) {
    // Nothing will call back: answer through the queue as a transport failure would.
    exchange->self_.reset();
    HCHttpCallCloseHandle(call);
    exchange->call_ = nullptr;
    auto answer = std::make_shared<IdentityAnswer>();
    answer->result = started == E_ABORT ? E_ABORT : E_XAL_NETWORK;
    struct Pending {
      Done done;
      std::shared_ptr<IdentityAnswer> answer;
    };
    // The queue takes a raw pointer; the lambda wraps it in a unique_ptr to free it after the
    // call. If the queue refuses the item, the lambda will not run and the item is deleted here.
    auto* pending = new Pending{exchange->done_, answer};
    if (FAILED(XTaskQueueSubmitCallback(
            queue, XTaskQueuePort::Completion, pending, [](void* context, bool) {
              std::unique_ptr<Pending> item(static_cast<Pending*>(context));
              if (item->done)
                item->done(*item->answer);
            })))
      delete pending;
  }
  return exchange;
}

// Clearing done_ before cancelling means the resulting callback finds nothing to call. That
// callback still runs and releases the call and the self-reference. A function already taken out
// by onPerformed is not stopped.
void IdentityExchange::cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = nullptr;
  }
  XAsyncCancel(&block_);
}

void IdentityExchange::onPerformed(XAsyncBlock* block) {
  auto* exchange = static_cast<IdentityExchange*>(block->context);
  // Moving the reference into a local breaks the cycle yet keeps the exchange alive until this
  // function returns.
  const std::shared_ptr<IdentityExchange> self = std::move(exchange->self_);
  auto* call = static_cast<HCCallHandle>(exchange->call_);
  IdentityAnswer answer;
  HRESULT networkError = S_OK;
  std::uint32_t platformError = 0;
  HCHttpCallResponseGetNetworkErrorCode(call, &networkError, &platformError);
  HCHttpCallResponseGetStatusCode(call, &answer.status);
  const HRESULT performed = XAsyncGetStatus(block, false);
  // A failed perform outweighs what the response says: an abort stays E_ABORT, and other failures,
  // such as a perform without a hook, become the network error.
  answer.result = FAILED(performed) ? (performed == E_ABORT ? E_ABORT : E_XAL_NETWORK)
                                    : outcomeOf(networkError, platformError, answer.status);
  std::size_t size = 0;
  HCHttpCallResponseGetResponseBodyBytesSize(call, &size);
  answer.body.resize(size);
  // The copy is capped at the size read first, so bytes appended between the two calls are left
  // out.
  HCHttpCallResponseGetResponseBodyBytes(
      call, size, reinterpret_cast<std::uint8_t*>(answer.body.data()), &size);
  answer.body.resize(size);
  const char* date = nullptr;
  HCHttpCallResponseGetHeader(call, "Date", &date);
  if (date)
    answer.date = date;
  // Drops the reference from the create call. The date was copied beforehand because its pointer
  // leads into the call.
  HCHttpCallCloseHandle(call);
  exchange->call_ = nullptr;
  Done done;
  {
    std::lock_guard<std::mutex> lock(exchange->mutex_);
    // Taken under the lock but called outside it, so the function may call cancel() on this
    // exchange without deadlock.
    done = std::move(exchange->done_);
  }
  if (done)
    done(std::move(answer));
}

std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    // Each pair adds at least "=", so this is false only before the first one: (a, 1) and (b,
    // empty) give "a=1&b=".
    if (!body.empty())
      body += '&';
    body += varnok::text::formEncode(name) + "=" + varnok::text::formEncode(value);
  }
  return body;
}

std::string queryValue(const std::string& url, const std::string& name) {
  const auto question = url.find('?');
  if (question == std::string::npos)
    return {};
  const std::string query = url.substr(question + 1, url.find('#', question) - question - 1);
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto end = std::min(query.find('&', start), query.size());
    const std::string_view pair(query.data() + start, end - start);
    const auto equals = pair.find('=');
    // Names are compared after decoding and the first match wins. For b in "a=1&b=2", the first
    // pass spans 0 to 3 and the second 4 to 7, giving "2". A name without "=" yields an empty
    // string, just as an absent one does.
    if (varnok::text::formDecode(pair.substr(0, equals)) == name)
      return equals == std::string_view::npos ? std::string()
                                              : varnok::text::formDecode(pair.substr(equals + 1));
    start = end + 1;
  }
  return {};
}

}  // namespace xal::detail
