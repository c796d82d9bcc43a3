/*
 * Keeps an HTTP call's request and response in one reference-counted record and performs the call
 * by running a process-wide hook. A perform chains two asynchronous operations: an outer one on
 * the caller's block and an inner one on a private block handed to the hook. The hook reads the
 * request, writes the response and completes the inner block, whose callback passes the status on
 * to the outer one. Response fields share the call's mutex; request fields have no lock, so they
 * must be set before the perform starts.
 */
#include "launcher/xal/HttpCall.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/xal/HCTrace.h"
#include "launcher/xal/XAsyncOperation.h"

// Starts with one reference and is deleted by the close that drops the last one. responseMutex
// guards the fields declared after it, bodyLimit included, but none of those before it.
struct HCCallObject {
  std::atomic<int> references{1};
  std::string method;
  std::string url;
  std::optional<std::string> body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint32_t timeoutSeconds = 0;

  std::mutex responseMutex;
  std::uint32_t status = 0;
  HRESULT networkError = S_OK;
  std::uint32_t platformError = 0;
  std::string responseBody;
  std::map<std::string, std::string> responseHeaders;
  std::size_t bodyLimit = 16 * 1024 * 1024;
};

namespace {

// Function and context change together under the mutex, so a perform cannot pair a new function
// with an old context.
struct PerformHook {
  std::mutex mutex;
  HCCallPerformFunction* function = nullptr;
  void* context = nullptr;
};

// The static is built on first use, and the language makes that first use thread-safe.
PerformHook& performHook() {
  static PerformHook hook;
  return hook;
}

}  // namespace

HRESULT HCHttpCallCreate(HCCallHandle* call) {
  if (call == nullptr)
    return E_INVALIDARG;
  *call = new HCCallObject;
  return S_OK;
}

HCCallHandle HCHttpCallDuplicateHandle(HCCallHandle call) {
  if (call != nullptr)
    call->references.fetch_add(1);
  return call;
}

HRESULT HCHttpCallCloseHandle(HCCallHandle call) {
  if (call == nullptr)
    return E_INVALIDARG;
  // fetch_sub returns the count before the drop: 2 leaves one owner and keeps the call, 1 means
  // this was the last owner and deletes it.
  if (call->references.fetch_sub(1) == 1)
    delete call;
  return S_OK;
}

HRESULT HCHttpCallRequestSetUrl(HCCallHandle call, const char* method, const char* url) {
  if (call == nullptr || method == nullptr || url == nullptr)
    return E_INVALIDARG;
  call->method = method;
  call->url = url;
  return S_OK;
}

HRESULT HCHttpCallRequestSetRequestBodyBytes(HCCallHandle call,
                                             const std::uint8_t* body,
                                             std::uint32_t size) {
  if (call == nullptr || (body == nullptr && size != 0))
    return E_INVALIDARG;
  // The bytes are copied, so the caller's buffer may go afterwards. A size of 0 still sets a body:
  // the getter then gives a non-null pointer with size 0, whereas a call with no body set gives
  // null.
  call->body = std::string(reinterpret_cast<const char*>(body), size);
  return S_OK;
}

HRESULT HCHttpCallRequestSetHeader(HCCallHandle call, const char* name, const char* value) {
  if (call == nullptr || name == nullptr || value == nullptr)
    return E_INVALIDARG;
  // Keeps order and repeated names, unlike the response headers, where a map holds one value per
  // name.
  call->headers.emplace_back(name, value);
  return S_OK;
}

HRESULT HCHttpCallRequestSetTimeout(HCCallHandle call, std::uint32_t timeoutSeconds) {
  if (call == nullptr)
    return E_INVALIDARG;
  // Only stored for the hook to read; the perform starts no timer from it.
  call->timeoutSeconds = timeoutSeconds;
  return S_OK;
}

// The pointers lead into the call's own strings, so they need a live reference and hold only until
// the URL is set again.
HRESULT HCHttpCallRequestGetUrl(HCCallHandle call, const char** method, const char** url) {
  if (call == nullptr || method == nullptr || url == nullptr)
    return E_INVALIDARG;
  *method = call->method.c_str();
  *url = call->url.c_str();
  return S_OK;
}

HRESULT HCHttpCallRequestGetRequestBodyBytes(HCCallHandle call,
                                             const std::uint8_t** body,
                                             std::uint32_t* size) {
  if (call == nullptr || body == nullptr || size == nullptr)
    return E_INVALIDARG;
  *body = call->body ? reinterpret_cast<const std::uint8_t*>(call->body->data()) : nullptr;
  *size = call->body ? static_cast<std::uint32_t>(call->body->size()) : 0;
  return S_OK;
}

HRESULT HCHttpCallRequestGetNumHeaders(HCCallHandle call, std::uint32_t* count) {
  if (call == nullptr || count == nullptr)
    return E_INVALIDARG;
  *count = static_cast<std::uint32_t>(call->headers.size());
  return S_OK;
}

HRESULT HCHttpCallRequestGetHeaderAtIndex(HCCallHandle call,
                                          std::uint32_t index,
                                          const char** name,
                                          const char** value) {
  if (call == nullptr || name == nullptr || value == nullptr || index >= call->headers.size())
    return E_INVALIDARG;
  *name = call->headers[index].first.c_str();
  *value = call->headers[index].second.c_str();
  return S_OK;
}

HRESULT HCHttpCallRequestGetTimeout(HCCallHandle call, std::uint32_t* timeoutSeconds) {
  if (call == nullptr || timeoutSeconds == nullptr)
    return E_INVALIDARG;
  *timeoutSeconds = call->timeoutSeconds;
  return S_OK;
}

HRESULT HCHttpCallResponseAppendResponseBodyBytes(HCCallHandle call,
                                                  const std::uint8_t* bytes,
                                                  std::size_t size) {
  if (call == nullptr || (bytes == nullptr && size != 0))
    return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(call->responseMutex);
  // Subtracting from the limit avoids the overflow that adding the two sizes could cause. With a
  // limit of 10 and 8 bytes stored, 3 more are refused because 3 > 2. The min keeps the
  // subtraction from wrapping when the limit was lowered below the stored size: limit 5 with 8
  // stored leaves room for 0. A refused piece is dropped whole and the earlier bytes stay.
  if (size > call->bodyLimit - std::min(call->bodyLimit, call->responseBody.size()))
    return E_OUTOFMEMORY;
  call->responseBody.append(reinterpret_cast<const char*>(bytes), size);
  return S_OK;
}

HRESULT HCHttpCallResponseSetStatusCode(HCCallHandle call, std::uint32_t statusCode) {
  if (call == nullptr)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(call->responseMutex);
  call->status = statusCode;
  return S_OK;
}

HRESULT HCHttpCallResponseSetNetworkErrorCode(HCCallHandle call,
                                              HRESULT networkError,
                                              std::uint32_t platformNetworkError) {
  if (call == nullptr)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(call->responseMutex);
  call->networkError = networkError;
  call->platformError = platformNetworkError;
  return S_OK;
}

HRESULT HCHttpCallResponseSetHeader(HCCallHandle call, const char* name, const char* value) {
  if (call == nullptr || name == nullptr || value == nullptr)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(call->responseMutex);
  // A repeated name replaces the earlier value. Names are compared exactly, so "Date" and "date"
  // are two entries.
  call->responseHeaders[name] = value;
  return S_OK;
}

HRESULT HCHttpCallResponseSetBodyLimit(HCCallHandle call, std::size_t maxBytes) {
  if (call == nullptr)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(call->responseMutex);
  // Affects later appends only; a body already longer than the new limit is not cut.
  call->bodyLimit = maxBytes;
  return S_OK;
}

HRESULT HCHttpCallResponseGetStatusCode(HCCallHandle call, std::uint32_t* statusCode) {
  if (call == nullptr || statusCode == nullptr)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(call->responseMutex);
  *statusCode = call->status;
  return S_OK;
}

HRESULT HCHttpCallResponseGetNetworkErrorCode(HCCallHandle call,
                                              HRESULT* networkError,
                                              std::uint32_t* platformNetworkError) {
  if (call == nullptr || networkError == nullptr || platformNetworkError == nullptr)
    return E_INVALIDARG;
  // One lock covers both reads, so the two codes come from the same setter call.
  std::lock_guard<std::mutex> lock(call->responseMutex);
  *networkError = call->networkError;
  *platformNetworkError = call->platformError;
  return S_OK;
}

HRESULT HCHttpCallResponseGetResponseBodyBytesSize(HCCallHandle call, std::size_t* size) {
  if (call == nullptr || size == nullptr)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(call->responseMutex);
  *size = call->responseBody.size();
  return S_OK;
}

HRESULT HCHttpCallResponseGetResponseBodyBytes(HCCallHandle call,
                                               std::size_t capacity,
                                               std::uint8_t* buffer,
                                               std::size_t* written) {
  if (call == nullptr || written == nullptr || (buffer == nullptr && capacity != 0))
    return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(call->responseMutex);
  *written = std::min(capacity, call->responseBody.size());
  // Copying starts at the first byte on every call, so a short buffer gets the beginning: capacity
  // 4 with a 10-byte body writes 4. The text is not null-terminated.
  std::copy_n(call->responseBody.data(), *written, reinterpret_cast<char*>(buffer));
  return S_OK;
}

// The pointer outlives the lock. Adding other headers does not move a map entry, but setting the
// same name again may invalidate its text, so read it once the response is finished.
HRESULT HCHttpCallResponseGetHeader(HCCallHandle call, const char* name, const char** value) {
  if (call == nullptr || name == nullptr || value == nullptr)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(call->responseMutex);
  const auto found = call->responseHeaders.find(name);
  *value = found != call->responseHeaders.end() ? found->second.c_str() : nullptr;
  return S_OK;
}

namespace {

// The hook completes a block of the stand-in's own, which lives until the hook has completed
// it, so that a late completion after the caller's block was cancelled (and perhaps freed)
// touches nothing of the caller's.
struct PerformBlock {
  XAsyncBlock block{};
  xal::detail::OperationHandle outer;
};

// Callback of the inner block. The status can be read here because the operation is still marked
// as completing on this thread. If the caller cancelled the outer operation meanwhile, completing
// it again has no effect. The delete comes last, since it frees both the block and the outer
// handle.
void onPerformed(XAsyncBlock* block) {
  auto* perform = static_cast<PerformBlock*>(block->context);
  xal::detail::completeAsync(perform->outer, XAsyncGetStatus(block, false));
  delete perform;
}

}  // namespace

// A failure is returned only when the outer operation could not begin, and then no callback
// follows. After that point S_OK is returned and any error arrives through the caller's block.
HRESULT HCHttpCallPerformAsync(HCCallHandle call, XAsyncBlock* asyncBlock) {
  if (call == nullptr || asyncBlock == nullptr)
    return E_INVALIDARG;
  // The call stays alive until the caller's callback has read the response and the hook is done.
  HCCallHandle held = HCHttpCallDuplicateHandle(call);
  // Turns the one duplicated reference into a shared owner: both operations and the work item hold
  // copies, and the call is closed once when the last copy goes, on early returns too.
  std::shared_ptr<void> reference(nullptr, [held](void*) { HCHttpCallCloseHandle(held); });
  HRESULT result = S_OK;
  auto outer = xal::detail::beginAsync(asyncBlock, nullptr, reference, result);
  if (!outer)
    return result;
  auto* perform = new PerformBlock;
  // Both blocks use the same queue, so a normal finish takes two turns of its completion port:
  // first onPerformed, then the caller's callback.
  perform->block.queue = asyncBlock->queue;
  perform->block.context = perform;
  perform->block.callback = &onPerformed;
  // Must be set before the work is submitted, because the hook may finish on another thread and
  // onPerformed reads it.
  perform->outer = outer;
  auto inner = xal::detail::beginAsync(&perform->block, nullptr, reference, result);
  // The outer operation has already begun, so its block must still complete. The private block
  // never started and gets no callback, hence the direct delete.
  if (!inner) {
    delete perform;
    xal::detail::completeAsync(outer, result);
    return S_OK;
  }
  XAsyncBlock* hookBlock = &perform->block;
  xal::detail::submitAsyncWork(inner, [held, reference, hookBlock] {
    HCCallPerformFunction* function = nullptr;
    void* context = nullptr;
    {
      // The pair is copied and the lock released before the hook runs, so a long-running hook
      // blocks neither other performs nor a change of hook.
      PerformHook& hook = performHook();
      std::lock_guard<std::mutex> lock(hook.mutex);
      function = hook.function;
      context = hook.context;
    }
    // Completing the inner block lets onPerformed carry the error outward and free the private
    // block, as after a normal perform.
    if (function == nullptr) {
      XAsyncComplete(hookBlock, E_NOT_SUPPORTED, 0);
      return;
    }
    try {
      function(held, hookBlock, context, nullptr);
    } catch (...) {
      // The call fails rather than waiting for a completion that will never come.
      xal::detail::trace(HCTraceLevel::Error, "HTTP", "The perform hook failed with an exception");
      XAsyncComplete(hookBlock, E_FAIL, 0);
    }
  });
  return S_OK;
}

// Takes effect for work items that have not yet copied the pair. One that has copied it still
// calls the old function, so the old context must remain valid until such calls are over.
void HCSetHttpCallPerformFunction(HCCallPerformFunction* performFunction, void* context) {
  PerformHook& hook = performHook();
  std::lock_guard<std::mutex> lock(hook.mutex);
  hook.function = performFunction;
  hook.context = context;
}
