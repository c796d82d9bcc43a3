/*
 * Keeps two cached tokens for the signed-in user, servicesToken and qmToken, and renews them with
 * blocking calls. A renewal gets a XAL token for the relying party of its type, lets the user
 * settle a UiRequired answer and asks once more, then trades that token for the one to cache.
 * tokenMutex guards both tokens, the replaceable clocks and the token source. It is not recursive,
 * so it must be free when getTokenForType is called, and it is not held during the requests.
 * servicesToken is judged by the steady clock, qmToken by the system clock.
 */
#include <cstdio>

#include "common/src/logging/LogStatements.h"
#include "launcher/core/controller/xboxlive/PromiseSettling.h"
#include "launcher/core/controller/xboxlive/UserIdentity.h"
#include "launcher/core/io/franchiseservices/FranchiseDiscovery.h"
#include "launcher/core/io/xal/XalHttpHook.h"
#include "launcher/core/io/xal/XalSettings.h"
#include "launcher/core/model/FranchiseServicesEnvironment.h"

namespace controller {
namespace {

using detail::fulfil;
using detail::settle;
using io::XalStatus;
using io::franchiseservices::QMTokenResponse;
using io::quillmereservices::ApiResponse;
using io::quillmereservices::AuthenticationToken;

// The cast is needed because the literal does not fit a signed 32-bit HRESULT. getTokenForType
// also uses this value when there is no gamecoreApi, so both cases take the same path.
constexpr HRESULT kNotSupported = static_cast<HRESULT>(0x80070032);

int number(XalStatus status) {
  return static_cast<int>(status);
}

// A 32-bit value needs at most eight hex digits and the terminating null, so the buffer is large
// enough; kNotSupported becomes "80070032".
std::string hex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(result));
  return text;
}

const char* forcedOrNormal(bool force) {
  return force ? "[forced]" : "[normal]";
}

const char* notNull(bool present) {
  return present ? "[notnull]" : "[null]";
}

// Early exit for a type without a relying party: nothing is requested and the caller's token is
// left untouched, whereas the other failures in getTokenForType reset it.
XalStatus unknownTokenType(UserIdentity::TokenType type) {
  QUILL_LOG_BREADCRUMB(Warning, xboxlive)
      << "Unable to get token url for token type: " << static_cast<int>(type);
  return XalStatus::Unhandled;
}

}  // namespace

// An empty result means that there is no relying party; getTokenForType and resolveTokenIssue both
// stop on it before they contact the library.
std::string UserIdentity::relyingPartyForType(const TokenType& type) {
  switch (type) {
    case TokenType::PlayFab:
      return io::xalSettings().playFabRelyingParty;
    case TokenType::Services:
      return io::xalSettings().servicesRelyingParty;
  }
  return std::string();
}

// An empty function brings back the real clock, since steadyNow and systemNow test for one on each
// call.
void UserIdentity::setClocksForTesting(std::function<std::chrono::steady_clock::time_point()> steady,
                                       std::function<io::franchiseservices::TokenTime()> system) {
  std::lock_guard<std::mutex> lock(tokenMutex);
  steadyClock = std::move(steady);
  systemClock = std::move(system);
}

// A source set here replaces xalApi in getTokenForType; an empty one restores it.
void UserIdentity::setTokenSourceForTesting(TokenSource source) {
  std::lock_guard<std::mutex> lock(tokenMutex);
  tokenSource = std::move(source);
}

// Both read under tokenMutex.
std::chrono::steady_clock::time_point UserIdentity::steadyNow() const {
  return steadyClock ? steadyClock() : std::chrono::steady_clock::now();
}

// The cast brings the system clock's own resolution to Ticks, the unit of TokenTime.
io::franchiseservices::TokenTime UserIdentity::systemNow() const {
  return systemClock ? systemClock()
                     : std::chrono::time_point_cast<io::franchiseservices::Ticks>(
                           std::chrono::system_clock::now());
}

// Needs tokenMutex held. A token that is expiring soon already counts as invalid, so retrieveToken
// renews it before it has run out.
bool UserIdentity::servicesTokenValidLocked() const {
  return servicesToken && !servicesToken->isExpiringSoonAt(steadyNow());
}

bool UserIdentity::qmTokenValidLocked() const {
  return qmToken && !qmToken->isExpiringSoonAt(systemNow());
}

// Blocks until the library or the test source answers. On success token holds the text; after a
// failed request it is empty, which callers use as their test for failure. Must be called without
// tokenMutex.
XalStatus UserIdentity::getTokenForType(bool forceRefresh,
                                        const TokenType& type,
                                        std::optional<std::string>& token) {
  const std::string relyingParty = relyingPartyForType(type);
  if (relyingParty.empty())
    return unknownTokenType(type);
  // The promise is shared because it is move-only, while a callback may have to be copyable.
  auto done = std::make_shared<std::promise<XalGetTokenCallbackResult>>();
  auto answer = done->get_future();
  // The completion holds the only reference to the promise (a dropped one breaks it).
  io::XalApi::TokenCallback completion = [done = std::move(done)](XalStatus status,
                                                                   std::string text) {
    fulfil(*done, XalGetTokenCallbackResult{status, std::move(text)});
  };
  TokenSource source;
  {
    std::lock_guard<std::mutex> lock(tokenMutex);
    // Copied so that the source runs after the lock is released and may itself use methods that
    // take tokenMutex.
    source = tokenSource;
  }
  // The reference lasts until the library has answered.
  const XalUserReference user = currentUser();
  if (source)
    source(user.get(), relyingParty, forceRefresh, std::move(completion));
  else
    xalApi->getTokenAndSignature(user.get(), relyingParty, forceRefresh, std::move(completion));
  XalGetTokenCallbackResult result = settle(answer, XalGetTokenCallbackResult{});

  XalStatus status = result.status;
  if (status == XalStatus::Success) {
    token = std::move(result.token);
    QUILL_LOG_BREADCRUMB(Info, xboxlive) << "Successfully retrieved token";
    return status;
  }
  // Only this status leads to a look at the network, to tell a user problem from a lost
  // connection. If the query is unsupported, fails or knows nothing, the original status is
  // returned; a level of 1 or 2 turns it into NetworkError, and another level falls through to the
  // general failure below.
  if (status == XalStatus::UserTokenError) {
    QUILL_LOG(Info) << "Failed to get token [" << number(status) << "], checking network status";
    io::gamecore::GamecoreApi::ConnectivityHint hint;
    const HRESULT queried = gamecoreApi ? gamecoreApi->getConnectivityLevel(hint) : kNotSupported;
    if (queried == kNotSupported) {
      QUILL_LOG(Info) << "Unable to get network status - [" << number(status)
                      << "]: 0x" << hex(queried);
      token.reset();
      return status;
    }
    if (FAILED(queried) || !hint.known) {
      QUILL_LOG_BREADCRUMB(Info, xboxlive)
          << "Failed to get network status - [" << number(status) << "]: 0x" << hex(queried);
      token.reset();
      return status;
    }
    QUILL_LOG(Info) << "Got a network status: " << hint.connectivityLevel;
    if (hint.connectivityLevel == 1 || hint.connectivityLevel == 2) {
      QUILL_LOG_BREADCRUMB(Info, xboxlive)
          << "Network offline [" << hint.connectivityLevel
          << "] which is likely the cause for token failures";
      token.reset();
      return XalStatus::NetworkError;
    }
  }
  QUILL_LOG_BREADCRUMB(Warning, xboxlive)
      << "Failed to get token [" << number(status) << "], clearing token";
  // Clears whatever the caller passed in, so that an old value cannot be taken for the result of
  // this request.
  token.reset();
  return status;
}

// Shows the library's own dialog and blocks until it is finished. Success only means that the
// issue is settled; the caller still has to request the token again.
XalStatus UserIdentity::resolveTokenIssue(const TokenType& type) {
  const std::string relyingParty = relyingPartyForType(type);
  if (relyingParty.empty())
    return unknownTokenType(type);
  auto done = std::make_shared<std::promise<XalStatus>>();
  auto answer = done->get_future();
  const XalUserReference user = currentUser();
  xalApi->resolveIssueWithUi(user.get(), relyingParty,
                             [done = std::move(done)](XalStatus status) { fulfil(*done, status); });
  return settle(answer, XalStatus::Unhandled);
}

// Returns a copy of the cached services token, renewed first if it is missing, expiring soon or
// forceRefresh is set. After a failed renewal the old token is still returned as long as it is not
// expiring soon, so a result does not prove that the renewal worked.
std::optional<AuthenticationToken> UserIdentity::retrieveToken(bool forceRefresh,
                                                               bool resetXalCache) {
  if (!isSignedIn())
    return std::nullopt;
  if (resetXalCache)
    io::XalHttpHook::clearRequestFailureCache();

  bool withRefresh = true;
  std::string reason;
  {
    // The lock covers only this decision and ends with the block, because the renewal below locks
    // again.
    std::lock_guard<std::mutex> lock(tokenMutex);
    if (!forceRefresh && servicesTokenValidLocked())
      withRefresh = false;
    if (forceRefresh)
      reason += "[forced]";
    // The parts add up: a forced call with a token that is expiring soon logs "[forced][expired]",
    // and a first unforced call logs "[first]".
    if (servicesToken && servicesToken->isExpiringSoonAt(steadyNow()))
      reason += "[expired]";
    else if (!servicesToken)
      reason += "[first]";
  }
  if (withRefresh) {
    if (reason.empty())
      reason = "[unknown]";
    QUILL_LOG_BREADCRUMB(Info, xboxlive) << "Retrieving token due to " << reason;

    std::optional<std::string> token;
    const XalStatus status = getTokenForType(forceRefresh, TokenType::Services, token);
    QUILL_LOG_BREADCRUMB(Info, xboxlive)
        << "Attempted to retrieved token - " << forcedOrNormal(forceRefresh) << " - "
        << notNull(token.has_value()) << " - " << number(status);
    // One retry at most: a second UiRequired leaves token empty and ends in the "not used" branch
    // below.
    if (status == XalStatus::UiRequired) {
      const XalStatus resolved = resolveTokenIssue(TokenType::Services);
      QUILL_LOG_BREADCRUMB(Warning, xboxlive)
          << "User interaction required to retrieve token [" << number(resolved) << "]";
      if (resolved == XalStatus::Success) {
        const XalStatus again = getTokenForType(forceRefresh, TokenType::Services, token);
        QUILL_LOG_BREADCRUMB(Info, xboxlive)
            << "Retrieved token again - " << forcedOrNormal(forceRefresh) << " - "
            << notNull(token.has_value()) << " - " << number(again) << " - " << number(status);
      }
    }

    std::optional<AuthenticationToken> fresh;
    // status is still the first answer here. After a successful retry it is UiRequired, which
    // passes this test; a failed retry has reset token, so the check of token stops it.
    if (token && status != XalStatus::NetworkError) {
      if (token->empty())
        QUILL_LOG_BREADCRUMB(Warning, auth) << "Used an empty token for a request!";
      // Without a servicesApi a ready failure takes the place of the login, so the code below
      // handles both cases alike.
      auto login = servicesApi ? servicesApi->loginWithXbox(*token)
                               : io::quillmereservices::makeReadyResponse(
                                     ApiResponse<AuthenticationToken>::failure(
                                         io::quillmereservices::ServiceError::NotSent));
      ApiResponse<AuthenticationToken> response = settle(
          login,
          ApiResponse<AuthenticationToken>::failure(io::quillmereservices::ServiceError::NotSent));
      if (response.error != io::quillmereservices::ServiceError::NoError)
        QUILL_LOG_REPORT(Error) << "Error refreshing token: " << static_cast<int>(response.error);
      fresh = std::move(response.value);
    } else {
      // Without a token and without a network this logs "[null][failed network]"; for other
      // failures the second part carries the number of the status.
      std::string notUsed = token ? "" : "[null]";
      notUsed += status == XalStatus::NetworkError ? std::string("[failed network]")
                                                   : "[error:" + std::to_string(number(status)) +
                                                         "]";
      QUILL_LOG_BREADCRUMB(Info, auth) << "Token not used due to " << notUsed;
    }

    // This guard ends with the surrounding if block, before the same mutex is locked again below.
    std::lock_guard<std::mutex> lock(tokenMutex);
    if (fresh) {
      servicesToken = std::move(fresh);
      // Reached only with a fresh token. Without one, the cached token is dropped if it is
      // expiring soon and kept otherwise.
      QUILL_LOG_BREADCRUMB(Info, auth) << "Using new token";
    } else if (servicesToken && servicesToken->isExpiringSoonAt(steadyNow())) {
      servicesToken.reset();
      QUILL_LOG_BREADCRUMB(Info, auth) << "Current token has expired, cleared token";
    }
  }
  std::lock_guard<std::mutex> lock(tokenMutex);
  QUILL_LOG_BREADCRUMB(Info, auth) << "Current token [with-refresh:" << (withRefresh ? "true]" : "false]")
                                   << " - " << notNull(servicesToken.has_value());
  return servicesToken;
}

// Always asks for a new PlayFab token, then needs both the authentication URI and the title id of
// the environment before it can start a session. If either is missing it returns nullopt and
// leaves the stored qmToken as it was.
std::optional<QMTokenResponse> UserIdentity::refreshQMToken(
    std::weak_ptr<varnok::net::NetQueue> netQueue,
    bool resetXalCache) {
  if (!isSignedIn())
    return std::nullopt;
  if (resetXalCache)
    io::XalHttpHook::clearRequestFailureCache();

  std::optional<std::string> token;
  const XalStatus status = getTokenForType(true, TokenType::PlayFab, token);
  // The result of the second request is not kept: a failure shows as an empty token, and status
  // stays UiRequired, which the check before the session start lets through.
  if (status == XalStatus::UiRequired && resolveTokenIssue(TokenType::PlayFab) == XalStatus::Success)
    getTokenForType(true, TokenType::PlayFab, token);

  const std::string environment = getFranchiseServicesEnvironment();
  auto discovery = io::franchiseservices::discoverServiceUri(
      io::franchiseservices::ServiceType::Auth, environment, netQueue);
  const std::optional<std::string> uri = settle(discovery, std::optional<std::string>());
  if (!uri) {
    QUILL_LOG_BREADCRUMB(Warning, xboxlive)
        << "Unable to determine authentication URI for environment: " << environment;
    return std::nullopt;
  }
  const std::optional<std::string> titleId =
      io::franchiseservices::titleIdForEnvironment(environment);
  if (!titleId) {
    QUILL_LOG_BREADCRUMB(Warning, xboxlive)
        << "Unable to determine PlayFab title id for environment: " << environment;
    return std::nullopt;
  }

  if (token && status != XalStatus::NetworkError) {
    auto session = io::franchiseservices::requestSessionStart(*token, *uri, *titleId, netQueue);
    const QMTokenResponse response = settle(
        session, QMTokenResponse::failed(io::franchiseservices::ServiceError::RequestFailed));
    if (response.error != io::franchiseservices::ServiceError::None) {
      QUILL_LOG_BREADCRUMB(Warning, franchiseservices)
          << "ServiceError: " << static_cast<int>(response.error)
          << " while trying to refresh QMToken.";
    } else {
      std::lock_guard<std::mutex> lock(tokenMutex);
      // Stored only when the response carries no error, so a failed session start does not
      // overwrite an earlier token that may still be valid.
      qmToken = response;
    }
  }
  // A token that is expiring soon is never handed out, whether the renewal failed or the new
  // one is already short-lived.
  std::lock_guard<std::mutex> lock(tokenMutex);
  if (qmToken && !qmTokenValidLocked())
    qmToken.reset();
  return qmToken;
}

// Looks only at the cached tokens and starts no renewal. The user is checked before locking, so a
// token left in the cache does not count once there is no user.
bool UserIdentity::hasValidToken(const TokenType& type) {
  if (!currentUser())
    return false;
  std::lock_guard<std::mutex> lock(tokenMutex);
  switch (type) {
    case TokenType::PlayFab:
      return qmTokenValidLocked();
    case TokenType::Services:
      return servicesTokenValidLocked();
  }
  return false;
}

// Returns a copy without checking its expiry; hasValidToken or clearQMTokenIfExpiringSoon does
// that.
std::optional<QMTokenResponse> UserIdentity::getQMToken() const {
  std::lock_guard<std::mutex> lock(tokenMutex);
  return qmToken;
}

// The check and the reset share one lock, so a token that refreshQMToken stores meanwhile cannot
// be cleared on the strength of the old one.
void UserIdentity::clearQMTokenIfExpiringSoon() {
  std::lock_guard<std::mutex> lock(tokenMutex);
  if (qmToken && !qmTokenValidLocked())
    qmToken.reset();
}

}  // namespace controller
