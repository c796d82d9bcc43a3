/*
 * Signs the one user in, either silently from a stored refresh key or through a sign-in page. Both
 * routes exchange a grant at the identity service for an access token, authorize that token to get
 * the user's profile, and end in completeSignIn, which makes the user current and leaves a
 * reference in the flow's results. The page route writes the refresh token and a short profile to
 * storage before it completes. Steps are continuations of one Flow, and a step that cannot go on
 * ends it with finish. The caller starts with an Async function and collects the user with the
 * matching Result function.
 */
#include <limits>
#include <utility>

#include "common/src/text/FormEncoding.h"
#include "common/src/text/RandomHex.h"
#include "launcher/xal/BoundedNumber.h"
#include "launcher/xal/HCTrace.h"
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
using xal::detail::UserProfile;

// The sign-in page's final address must carry back the state it was sent, so that a code
// from any other navigation is never exchanged.
std::string randomState() {
  return varnok::text::generateRandomHex(16);
}

// A refused code or refresh key asks for the sign-in page.
HRESULT exchangeOutcome(const IdentityAnswer& answer) {
  // The status is looked at before the general result: a 400 becomes E_XAL_UIREQUIRED, while a 503
  // keeps the result the answer came with.
  return answer.status == 400 || answer.status == 401 ? E_XAL_UIREQUIRED : answer.result;
}

// Ends the sign-in with the described user, one user at a time.
void completeSignIn(const std::shared_ptr<Flow>& flow, UserProfile profile) {
  auto& session = Session::instance();
  // currentUser returns a new reference, which this branch has to close. The comparison reads
  // through the handle and so comes before the close.
  if (XalUserHandle current = session.currentUser()) {
    const bool same = xal::detail::profileOf(current).xuid == profile.xuid;
    XalUserCloseHandle(current);
    flow->finish(same ? E_XAL_DUPLICATEDUSER : E_XAL_USERSETFULL);
    return;
  }
  profile.localId = session.nextLocalId();
  XalUserHandle user = xal::detail::newUser(std::move(profile));
  // The session takes its own reference here; the one from newUser goes to the results, so the
  // reader can close its handle while the user stays signed in.
  session.setCurrentUser(user);
  // Set before finish, since the caller may read the results as soon as the operation completes.
  flow->results.user = user;
  xal::detail::trace(HCTraceLevel::Important, "XAL", "User signed in");
  flow->finish(S_OK);
}

// The user authorization: the access token for the user's token and description.
void authorizeUser(const std::shared_ptr<Flow>& flow,
                   const std::string& accessToken,
                   std::function<void(UserProfile)> next) {
  Json::Value body(Json::objectValue);
  body["accessToken"] = accessToken;
  body["deviceToken"] = Session::instance().deviceToken();
  IdentityRequest request;
  request.url = xal::identityServiceUrl() + "/authorize";
  request.contentType = "application/json";
  request.body = xal::detail::jsonText(body);
  flow->send(request, [flow, next](IdentityAnswer answer) {
    if (FAILED(answer.result)) {
      // Here 401 alone asks for the sign-in page; a 400, unlike in exchangeOutcome, keeps the
      // answer's own result.
      flow->finish(answer.status == 401 ? E_XAL_UIREQUIRED : answer.result);
      return;
    }
    const auto described = xal::detail::parseObject(answer.body);
    UserProfile profile;
    // A body that does not parse leaves the profile empty, and the check below then refuses it.
    if (described) {
      profile.userToken = xal::detail::stringMember(*described, "userToken");
      profile.gamertag = xal::detail::stringMember(*described, "gamertag");
      profile.userHash = xal::detail::stringMember(*described, "userHash");
      profile.pictureUrl = xal::detail::stringMember(*described, "pictureUrl");
      // An xuid that is missing, malformed or outside 1 to the 64-bit maximum becomes 0, which
      // stands for "no user" below.
      profile.xuid = xal::boundedDecimal(xal::detail::stringMember(*described, "xuid"), 1,
                                         std::numeric_limits<std::uint64_t>::max())
                         .value_or(0);
    }
    // The xuid and user token are required; the gamertag, user hash and picture address are passed
    // on even when empty.
    if (profile.xuid == 0 || profile.userToken.empty()) {
      flow->finish(WININET_E_DECODING_FAILED);
      return;
    }
    next(std::move(profile));
  });
}

// Exchanges a code or refresh key (the form's fields) for the access and refresh tokens.
void exchangeGrant(const std::shared_ptr<Flow>& flow,
                   std::vector<std::pair<std::string, std::string>> fields,
                   std::function<void(std::string access, std::string refresh)> next) {
  // Added here for both kinds of grant, so callers pass the grant's own fields without it.
  fields.emplace_back("client_id", Session::instance().clientId());
  IdentityRequest request;
  request.url = xal::identityServiceUrl() + "/token";
  request.contentType = "application/x-www-form-urlencoded";
  request.body = xal::detail::formBody(fields);
  flow->send(request, [flow, next](IdentityAnswer answer) {
    if (FAILED(answer.result)) {
      flow->finish(exchangeOutcome(answer));
      return;
    }
    const auto tokens = xal::detail::parseObject(answer.body);
    const std::string access = tokens ? xal::detail::stringMember(*tokens, "accessToken") : "";
    const std::string refresh = tokens ? xal::detail::stringMember(*tokens, "refreshToken") : "";
    // Both tokens stay empty when the body does not parse, so this one check covers a malformed
    // answer as well as a missing token.
    if (access.empty() || refresh.empty()) {
      flow->finish(WININET_E_DECODING_FAILED);
      return;
    }
    next(access, refresh);
  });
}

// Writes the user's keys (they pass through the program's staging), then completes.
void keepUserAndComplete(const std::shared_ptr<Flow>& flow,
                         const std::string& refresh,
                         UserProfile profile) {
  // The two writes are chained: the profile is written after the refresh token has been stored,
  // and the user becomes current after both succeeded. A write that reports anything but Success
  // ends the sign-in with E_FAIL.
  const std::string clientId = Session::instance().clientId();
  Json::Value described(Json::objectValue);
  described["xuid"] = std::to_string(profile.xuid);
  described["gamertag"] = profile.gamertag;
  const std::string profileText = xal::detail::jsonText(described);
  const std::string profileKey = xal::detail::profileKey(clientId);
  // Storage answers do not pass through Flow::send, so the callbacks are wrapped in guarded here;
  // an exception in one then fails the flow instead of reaching the storage code.
  const HRESULT raised = xal::raiseStorageWrite(
      xal::detail::refreshTokenKey(clientId), refresh,
      xal::detail::guarded(flow, [flow, profileKey, profileText,
                                  profile](XalPlatformOperationResult written) {
        if (written != XalPlatformOperationResult_Success) {
          flow->finish(E_FAIL);
          return;
        }
        const HRESULT next = xal::raiseStorageWrite(
            profileKey, profileText,
            xal::detail::guarded(flow, [flow, profile](XalPlatformOperationResult result) {
              if (result != XalPlatformOperationResult_Success)
                flow->finish(E_FAIL);
              else if (!flow->ended())
                completeSignIn(flow, profile);
            }));
        // A write that could not be raised ends the flow here, so that the caller's block still
        // completes. If the flow has already ended, finish does nothing.
        if (FAILED(next))
          flow->finish(next);
      }));
  if (FAILED(raised))
    flow->finish(raised);
}

void signInSilently(std::shared_ptr<Flow> flow) {
  const HRESULT raised = xal::raiseStorageRead(
      xal::detail::refreshTokenKey(Session::instance().clientId()),
      xal::detail::guarded(flow, [flow](XalPlatformOperationResult result, std::string refresh) {
        // A storage read is not among the waits that a cancel stops, so its answer can arrive
        // after the flow has ended.
        if (flow->ended())
          return;
        if (result == XalPlatformOperationResult_Canceled) {
          // The key may be there: the user is not signed out, the call just cannot go on now.
          flow->finish(E_NOT_READY);
          return;
        }
        // An empty key counts as no key: the user has to go through the page.
        if (result != XalPlatformOperationResult_Success || refresh.empty()) {
          flow->finish(E_XAL_UIREQUIRED);
          return;
        }
        exchangeGrant(flow, {{"grant_type", "refresh_token"}, {"refresh_token", refresh}},
                      [flow](const std::string& access, const std::string&) {
                        authorizeUser(flow, access, [flow](UserProfile profile) {
                          completeSignIn(flow, std::move(profile));
                        });
                      });
      }));
  if (FAILED(raised))
    flow->finish(raised);
}

void signInWithPage(std::shared_ptr<Flow> flow) {
  const std::string service = xal::identityServiceUrl();
  // The same address goes to the service as redirect_uri and to the program as the place where the
  // flow ends; the two must agree, or the program would not recognise the end.
  const std::string finalUrl = service + "/signin/done";
  const std::string state = randomState();
  // The client id and the final address are encoded because characters such as '&' would otherwise
  // split the query; the state is hexadecimal and needs no encoding.
  const std::string startUrl =
      service + "/signin?client_id=" + varnok::text::formEncode(Session::instance().clientId()) +
      "&redirect_uri=" + varnok::text::formEncode(finalUrl) + "&state=" + state;
  const HRESULT raised = flow->showUrl(
      startUrl, finalUrl, XalShowUrlType_Normal,
      [flow, state](XalPlatformOperationResult result, const std::string& reached) {
        // The user closing the page ends with E_ABORT, the same result as a cancelled operation.
        if (result == XalPlatformOperationResult_Canceled) {
          flow->finish(E_ABORT);
          return;
        }
        // The state is compared for Success alone. Other results arrive with an empty address,
        // which would fail the comparison and hide the E_FAIL given below.
        if (result == XalPlatformOperationResult_Success &&
            xal::detail::queryValue(reached, "state") != state) {
          xal::detail::trace(HCTraceLevel::Error, "XAL",
                             "The sign-in page ended without the state it was sent");
          flow->finish(WININET_E_DECODING_FAILED);
          return;
        }
        const std::string code = xal::detail::queryValue(reached, "code");
        // This also covers a page that ended with the right state but without a code.
        if (result != XalPlatformOperationResult_Success || code.empty()) {
          flow->finish(E_FAIL);
          return;
        }
        exchangeGrant(flow, {{"grant_type", "authorization_code"}, {"code", code}},
                      [flow](const std::string& access, const std::string& refresh) {
                        authorizeUser(flow, access, [flow, refresh](UserProfile profile) {
                          keepUserAndComplete(flow, refresh, std::move(profile));
                        });
                      });
      });
  // The caller sees E_FAIL whatever stopped the event, for example the E_UNEXPECTED that
  // raiseShowUrl gives without a handler.
  if (FAILED(raised))
    flow->finish(E_FAIL);
}

HRESULT addUserResult(XAsyncBlock* block, XalUserHandle* user) {
  if (!user)
    return E_INVALIDARG;
  const HRESULT status = XAsyncGetStatus(block, false);
  // The entry is removed whatever the status, so call this once, after the operation has
  // completed; a second call finds no flow and sets the user to null.
  const auto flow = Session::instance().takeResults(block);
  *user = nullptr;
  // On success the reference moves to the caller, who must close it; otherwise one left in the
  // results is closed here.
  if (flow && SUCCEEDED(status))
    *user = std::exchange(flow->results.user, nullptr);
  else if (flow)
    XalUserCloseHandle(std::exchange(flow->results.user, nullptr));
  return status;
}

}  // namespace

// The return value tells whether the operation started. The outcome of the sign-in, such as
// E_XAL_UIREQUIRED without a stored key, comes through the block.
HRESULT XalTryAddDefaultUserSilentlyAsync(std::uint32_t, XAsyncBlock* block) {
  return Session::instance().start(block, signInSilently);
}

HRESULT XalTryAddDefaultUserSilentlyResult(XAsyncBlock* block, XalUserHandle* user) {
  return addUserResult(block, user);
}

// Needs a handler set with XalPlatformWebSetEventHandler by the time the first step runs; the
// program then completes the page through XalPlatformWebShowUrlComplete.
HRESULT XalAddUserWithUiAsync(std::uint32_t, XAsyncBlock* block) {
  return Session::instance().start(block, signInWithPage);
}

HRESULT XalAddUserWithUiResult(XAsyncBlock* block, XalUserHandle* user) {
  return addUserResult(block, user);
}
