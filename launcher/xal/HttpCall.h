#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/xal/XAsync.h"

// HTTP call objects of the task layer. The authentication library fills a call's request,
// performs it, and reads the response once the perform's block has completed. This stand-in has
// no transport of its own: every perform goes to the hook set with HCSetHttpCallPerformFunction,
// which the program points at its own network queue.
//
// A call is reference counted: HCHttpCallCreate gives one reference, HCHttpCallDuplicateHandle
// adds one, HCHttpCallCloseHandle drops one. Texts handed out point into the call and stay valid
// while it lives. Request setters belong to the library's thread before the perform; response
// setters may run on any thread (they are locked).

struct HCCallObject;
using HCCallHandle = HCCallObject*;

// The perform hook: carry out `call` and complete `asyncBlock` (XAsyncComplete) once the response
// is set. Runs as a work item of the block's queue.
using HCCallPerformFunction = void(HCCallHandle call,
                                   XAsyncBlock* asyncBlock,
                                   void* context,
                                   void* environment);

HRESULT HCHttpCallCreate(HCCallHandle* call);
HCCallHandle HCHttpCallDuplicateHandle(HCCallHandle call);
HRESULT HCHttpCallCloseHandle(HCCallHandle call);

// Request side, written by the library.
HRESULT HCHttpCallRequestSetUrl(HCCallHandle call, const char* method, const char* url);
HRESULT HCHttpCallRequestSetRequestBodyBytes(HCCallHandle call,
                                             const std::uint8_t* body,
                                             std::uint32_t size);
// Appends a header; names repeat as the library sends them (the hook keeps the later one).
HRESULT HCHttpCallRequestSetHeader(HCCallHandle call, const char* name, const char* value);
// Whole-call timeout in seconds; 0 (the default) reports none.
HRESULT HCHttpCallRequestSetTimeout(HCCallHandle call, std::uint32_t timeoutSeconds);

// Request side, read by the hook.
HRESULT HCHttpCallRequestGetUrl(HCCallHandle call, const char** method, const char** url);
// `body` is null when the library set none.
HRESULT HCHttpCallRequestGetRequestBodyBytes(HCCallHandle call,
                                             const std::uint8_t** body,
                                             std::uint32_t* size);
HRESULT HCHttpCallRequestGetNumHeaders(HCCallHandle call, std::uint32_t* count);
HRESULT HCHttpCallRequestGetHeaderAtIndex(HCCallHandle call,
                                          std::uint32_t index,
                                          const char** name,
                                          const char** value);
HRESULT HCHttpCallRequestGetTimeout(HCCallHandle call, std::uint32_t* timeoutSeconds);

// Response side, written by the hook. Appending beyond the call's body limit (16 MiB unless
// changed) is refused with E_OUTOFMEMORY, so that no answer grows memory without bound.
HRESULT HCHttpCallResponseAppendResponseBodyBytes(HCCallHandle call,
                                                  const std::uint8_t* bytes,
                                                  std::size_t size);
HRESULT HCHttpCallResponseSetStatusCode(HCCallHandle call, std::uint32_t statusCode);
HRESULT HCHttpCallResponseSetNetworkErrorCode(HCCallHandle call,
                                              HRESULT networkError,
                                              std::uint32_t platformNetworkError);
HRESULT HCHttpCallResponseSetHeader(HCCallHandle call, const char* name, const char* value);
HRESULT HCHttpCallResponseSetBodyLimit(HCCallHandle call, std::size_t maxBytes);

// Response side, read by the library after the perform completed. Status 0: none was set.
HRESULT HCHttpCallResponseGetStatusCode(HCCallHandle call, std::uint32_t* statusCode);
HRESULT HCHttpCallResponseGetNetworkErrorCode(HCCallHandle call,
                                              HRESULT* networkError,
                                              std::uint32_t* platformNetworkError);
HRESULT HCHttpCallResponseGetResponseBodyBytesSize(HCCallHandle call, std::size_t* size);
// Copies up to `capacity` bytes of the body into `buffer`; `written` tells how many.
HRESULT HCHttpCallResponseGetResponseBodyBytes(HCCallHandle call,
                                               std::size_t capacity,
                                               std::uint8_t* buffer,
                                               std::size_t* written);
// The value of a response header (exact name), or null when absent.
HRESULT HCHttpCallResponseGetHeader(HCCallHandle call, const char* name, const char** value);

// Performs the call: `asyncBlock` begins, and the hook runs as a work item of its queue. Without
// a hook the block completes with E_NOT_SUPPORTED.
HRESULT HCHttpCallPerformAsync(HCCallHandle call, XAsyncBlock* asyncBlock);

// Sets (or with null clears) the perform hook for the whole process.
void HCSetHttpCallPerformFunction(HCCallPerformFunction* performFunction, void* context);
