/*
 * Runs sign-out, token requests, gamer pictures and the resolve page as flows that the shared
 * Session ties to the caller's XAsyncBlock. An Async call checks its arguments, copies what it
 * needs from them and starts the flow; callbacks then fill flow->results and end the flow with
 * finish(). The reader functions look at the block's status first or last, and fetch the flow from
 * the Session by the same block. For tokens and pictures the size call comes before the result
 * call, because the size call peeks at a successful flow and the result call takes it.
 */
#include <chrono>
#include <cstring>

#include "common/src/text/FormEncoding.h"
#include "launcher/xal/BoundedNumber.h"
#include "launcher/xal/Xal.h"
#include "launcher/xal/XalKeys.h"
#include "launcher/xal/XalPlatformStorage.h"
#include "launcher/xal/XalResults.h"
#include "launcher/xal/XalSession.h"
#include "launcher/xal/XalSettings.h"
#include "launcher/xal/XalUserObject.h"

namespace {

using xal::detail::Flow;
using xal::detail::IdentityAnswer;
using xal::detail::IdentityRequest;
using xal::detail::Session;

// A cached token must outlast this margin to be handed out again, so the caller does not get one
// that is about to end. A token with a lifetime of 3600 seconds is reused for about its first 55
// minutes.
constexpr auto kRenewalMargin = std::chrono::minutes(5);
// A relying-party token lives at most a day; any other lifetime is an unreadable answer.
constexpr std::int64_t kLongestTokenLifetimeSeconds = 24 * 60 * 60;

// Clears the keys one after the other, then calls `done`.
void clearKeys(const std::shared_ptr<Flow>& flow,
               std::vector<std::string> keys,
               std::function<void()> done) {
  // The empty list ends the recursion, so `done` runs after the last key's callback, or at once
  // when there was nothing to clear.
  if (keys.empty()) {
    done();
    return;
  }
  // Keys go from the back of the list. For sign-out's {profile, refresh token} the refresh token
  // is cleared first and the profile second.
  const std::string key = keys.back();
  keys.pop_back();
  // The callback captures `keys` after pop_back, so it carries just the keys still to clear. It
  // ignores the storage result, which means one key that fails to clear does not hold up the rest;
  // a request that cannot be raised at all ends the flow instead.
  const HRESULT raised =
      xal::raiseStorageClear(key, xal::detail::guarded(flow, [flow, keys, done](
                                                                 XalPlatformOperationResult) {
                               if (!flow->ended())
                                 clearKeys(flow, keys, done);
                             }));
  if (FAILED(raised))
    flow->finish(raised);
}

// A user handle the flow keeps until it ends.
std::shared_ptr<XalUser> keep(XalUserHandle user) {
  // The duplicated reference is paired with XalUserCloseHandle as the deleter. Callbacks that copy
  // this pointer keep the user alive even if the caller closes its own handle in the meantime.
  return std::shared_ptr<XalUser>(XalUserDuplicateHandle(user), &XalUserCloseHandle);
}

// For calls whose outcome is just a status. The flow is taken from the Session although its
// results are not needed, as no later reader will collect it.
HRESULT statusOnly(XAsyncBlock* block) {
  Session::instance().takeResults(block);
  return XAsyncGetStatus(block, false);
}

// Puts a token and signature into the layout the result readers hand out.
std::string tokenLayout(const std::string& token, const std::string& signature) {
  // The record's space comes first and is left zeroed, because its pointers depend on the caller's
  // buffer and can be set only after the copy. The token "abc" with an empty signature gives the
  // record size plus 5 bytes: four for "abc" and its NUL, one for the signature's NUL.
  std::string bytes(sizeof(XalUserGetTokenAndSignatureData), '\0');
  bytes += token;
  bytes += '\0';
  bytes += signature;
  bytes += '\0';
  return bytes;
}

// Both the cached and the fetched path end here, so the readers see the same layout either way.
// The plain token is kept beside the bytes because the result reader works out the offsets from
// its length.
void finishWithToken(const std::shared_ptr<Flow>& flow, const std::string& token) {
  flow->results.token = token;
  flow->results.bytes = tokenLayout(token, "");
  flow->finish(S_OK);
}

}  // namespace

HRESULT XalSignOutUserAsync(XalUserHandle user, XAsyncBlock* block) {
  if (!user)
    return E_INVALIDARG;
  // Taken before start() so that the flow owns a reference of its own from the beginning.
  auto kept = keep(user);
  return Session::instance().start(block, [kept](std::shared_ptr<Flow> flow) {
    xal::detail::setState(kept.get(), XalUserState_SigningOut);
    const std::string service = xal::identityServiceUrl();
    // The page's outcome is not examined: the stored keys are cleared and the user is signed out
    // locally even when the page reports a failure or is cancelled.
    const HRESULT raised = flow->showUrl(
        service + "/signout", service + "/signin/done", XalShowUrlType_CookieRemoval,
        [flow, kept](XalPlatformOperationResult, const std::string&) {
          const std::string clientId = Session::instance().clientId();
          clearKeys(flow,
                    {xal::detail::profileKey(clientId), xal::detail::refreshTokenKey(clientId)},
                    [flow, kept] {
                      xal::detail::setState(kept.get(), XalUserState_SignedOut);
                      auto& session = Session::instance();
                      XalUserHandle current = session.currentUser();
                      // The Session's user is cleared only if it is still the one signing out;
                      // another user who became current while the page was open stays.
                      if (current == kept.get())
                        session.setCurrentUser(nullptr);
                      // Drops the reference currentUser() gave; a null handle is accepted.
                      XalUserCloseHandle(current);
                      flow->finish(S_OK);
                    });
        });
    if (FAILED(raised))
      flow->finish(raised);
  });
}

HRESULT XalSignOutUserResult(XAsyncBlock* block) {
  return statusOnly(block);
}

HRESULT XalUserGetTokenAndSignatureSilentlyAsync(XalUserHandle user,
                                                 const XalUserGetTokenAndSignatureArgs* args,
                                                 XAsyncBlock* block) {
  if (!user || !args || !args->url)
    return E_INVALIDARG;
  auto kept = keep(user);
  // The URL and the flag are copied now, since `args` belongs to the caller and the flow may run
  // after this call returns. The URL text itself serves as relying party and cache key.
  const std::string relyingParty = args->url;
  const bool force = args->forceRefresh;
  return Session::instance().start(block, [kept, relyingParty, force](std::shared_ptr<Flow> flow) {
    xal::detail::RelyingPartyToken cached;
    // forceRefresh skips the cache lookup but not the later store, so a forced token replaces the
    // cached one.
    if (!force && xal::detail::cachedToken(kept.get(), relyingParty, cached) &&
        cached.end - std::chrono::system_clock::now() > kRenewalMargin) {
      finishWithToken(flow, cached.token);
      return;
    }
    const auto profile = xal::detail::profileOf(kept.get());
    Json::Value body(Json::objectValue);
    body["relyingParty"] = relyingParty;
    body["userToken"] = profile.userToken;
    IdentityRequest request;
    request.url = xal::identityServiceUrl() + "/rp-token";
    request.contentType = "application/json";
    request.body = xal::detail::jsonText(body);
    flow->send(request, [flow, kept, relyingParty, profile](IdentityAnswer answer) {
      const auto parsed = xal::detail::parseObject(answer.body);
      // A failed request is sorted out before the token is read. Status 401 becomes
      // E_XAL_UIREQUIRED, which tells the caller that the user has to be involved; other failures
      // pass through unchanged.
      if (FAILED(answer.result)) {
        const bool needsResolve = answer.status == 401 && parsed &&
                                  xal::detail::stringMember(*parsed, "error") == "needs_resolve";
        flow->finish(needsResolve || answer.status == 401 ? E_XAL_UIREQUIRED : answer.result);
        return;
      }
      const std::string token = parsed ? xal::detail::stringMember(*parsed, "token") : "";
      const auto expiresIn =
          parsed ? xal::boundedInteger((*parsed)["expiresIn"], 0, kLongestTokenLifetimeSeconds)
                 : std::nullopt;
      // A body that is no object, a missing token and a lifetime outside 0 to 86400 seconds all
      // end alike, and nothing is cached.
      if (token.empty() || !expiresIn) {
        flow->finish(WININET_E_DECODING_FAILED);
        return;
      }
      // This is the full authorization value, not the bare token: user hash "12" and token "ab"
      // give "XBL3.0 x=12;ab". The cache holds the same text, so a hit needs no rebuilding.
      const std::string text = "XBL3.0 x=" + profile.userHash + ";" + token;
      xal::detail::cacheToken(
          kept.get(), relyingParty,
          {text, xal::saturatingLater(std::chrono::system_clock::now(), *expiresIn)});
      finishWithToken(flow, text);
    });
  });
}

HRESULT XalUserGetTokenAndSignatureSilentlyResultSize(XAsyncBlock* block, std::size_t* size) {
  if (!size)
    return E_INVALIDARG;
  // Asks for the status without waiting. On failure there will be no result to fetch, so the flow
  // is taken from the Session here; on success it is only peeked at and stays for the result call.
  const HRESULT status = XAsyncGetStatus(block, false);
  if (FAILED(status)) {
    Session::instance().takeResults(block);
    return status;
  }
  const auto flow = Session::instance().peekResults(block);
  if (!flow)
    return E_INVALIDARG;
  *size = flow->results.bytes.size();
  return S_OK;
}

HRESULT XalUserGetTokenAndSignatureSilentlyResult(XAsyncBlock* block,
                                                  std::size_t bufferSize,
                                                  void* buffer,
                                                  XalUserGetTokenAndSignatureData** data,
                                                  std::size_t* bufferUsed) {
  const HRESULT status = XAsyncGetStatus(block, false);
  // Taken whatever the status is, so a failed flow does not stay in the Session. The local pointer
  // keeps the results alive for the copy below.
  const auto flow = Session::instance().takeResults(block);
  if (FAILED(status))
    return status;
  if (!flow || !buffer || !data)
    return E_INVALIDARG;
  const std::string& bytes = flow->results.bytes;
  if (bufferSize < bytes.size())
    return E_INVALIDARG;
  auto* out = static_cast<char*>(buffer);
  std::memcpy(out, bytes.data(), bytes.size());
  // Turns the zeroed space at the front into a record that points into the caller's own buffer, so
  // `data` is valid for as long as that buffer is. For the token "abc", tokenSize is 4 and the
  // signature pointer lands 4 bytes after the token, on the lone NUL that signatureSize 1 stands
  // for.
  auto* record = reinterpret_cast<XalUserGetTokenAndSignatureData*>(out);
  record->tokenSize = flow->results.token.size() + 1;
  record->signatureSize = 1;
  record->token = out + sizeof(XalUserGetTokenAndSignatureData);
  record->signature = record->token + record->tokenSize;
  *data = record;
  if (bufferUsed)
    *bufferUsed = bytes.size();
  return S_OK;
}

HRESULT XalUserGetGamerPictureAsync(XalUserHandle user, XalGamerPictureSize, XAsyncBlock* block) {
  if (!user)
    return E_INVALIDARG;
  // The flow needs nothing but the URL, so it is copied out here and the user is not kept.
  const std::string url = xal::detail::profileOf(user).pictureUrl;
  return Session::instance().start(block, [url](std::shared_ptr<Flow> flow) {
    IdentityRequest request;
    request.method = "GET";
    request.url = url;
    flow->send(request, [flow](IdentityAnswer answer) {
      // The body goes into the same `bytes` field the token flow uses, which lets both share one
      // size function. After a failure the field is left as it was.
      if (SUCCEEDED(answer.result))
        flow->results.bytes = std::move(answer.body);
      flow->finish(answer.result);
    });
  });
}

HRESULT XalUserGetGamerPictureResultSize(XAsyncBlock* block, std::size_t* size) {
  // Works for pictures too, because that function reads just the status and the length of `bytes`.
  return XalUserGetTokenAndSignatureSilentlyResultSize(block, size);
}

HRESULT XalUserGetGamerPictureResult(XAsyncBlock* block, std::size_t bufferSize, void* buffer) {
  const HRESULT status = XAsyncGetStatus(block, false);
  const auto flow = Session::instance().takeResults(block);
  if (FAILED(status))
    return status;
  // A null buffer is accepted only with size 0, and then only for an empty picture; the copy below
  // is skipped in that case, so memcpy does not receive the null pointer.
  if (!flow || (!buffer && bufferSize > 0) || bufferSize < flow->results.bytes.size())
    return E_INVALIDARG;
  if (!flow->results.bytes.empty())
    std::memcpy(buffer, flow->results.bytes.data(), flow->results.bytes.size());
  return S_OK;
}

HRESULT XalUserResolveIssueWithUiAsync(XalUserHandle user, const char* url, XAsyncBlock* block) {
  if (!user || !url)
    return E_INVALIDARG;
  const std::string relyingParty = url;
  return Session::instance().start(block, [relyingParty](std::shared_ptr<Flow> flow) {
    const std::string service = xal::identityServiceUrl();
    // The relying party is itself a URL, so it is form-encoded to keep its own "?" and "&" from
    // being read as part of the page's address. The second address marks where the page is
    // finished.
    const HRESULT raised =
        flow->showUrl(service + "/resolve?rp=" + varnok::text::formEncode(relyingParty),
                      service + "/resolve/done", XalShowUrlType_ResolveIssue,
                      [flow](XalPlatformOperationResult result, const std::string&) {
                        // Cancelling is reported as E_ABORT, apart from real failures, so the
                        // caller can tell a user who closed the page from an error.
                        flow->finish(result == XalPlatformOperationResult_Success    ? S_OK
                                     : result == XalPlatformOperationResult_Canceled ? E_ABORT
                                                                                     : E_FAIL);
                      });
    if (FAILED(raised))
      flow->finish(E_FAIL);
  });
}

HRESULT XalUserResolveIssueWithUiResult(XAsyncBlock* block) {
  return statusOnly(block);
}
