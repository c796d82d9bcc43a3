// The login: the Xbox token for a game-services access token.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/ReflectedField.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/io/quillmereservices/Common_p.h"
#include "launcher/core/io/quillmereservices/QuillmereServicesApi.h"
#include "launcher/core/io/servicerequests/ServiceRequests.h"

namespace io::quillmereservices {
namespace {

using varnok::net::NetRequest;

constexpr const char* kLoginPath = "/launcher/login";
constexpr const char* kPlatform = "PC_LAUNCHER";
// The lifetime of an access token whose answer does not say.
constexpr std::chrono::seconds kDefaultLifetime{86400};

// Fields without a value are left out of the JSON, which is why all of them are optional.
struct LoginRequestBody : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LoginRequestBody);
  std::optional<std::string> identityToken;  // never set, so never sent
  QUILL_FIELD(identityToken);
  std::optional<std::string> xtoken;
  QUILL_FIELD(xtoken);
  std::optional<std::string> platform;
  QUILL_FIELD(platform);
};

struct LoginWithXboxLauncherData : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LoginWithXboxLauncherData);
  std::string azureAccessToken;
  QUILL_FIELD(azureAccessToken, "azure_access_token");
};

// The second argument of QUILL_FIELD is the JSON key where it differs from the member's name, as
// "access_token" for accessToken. These keys must match the service's answer; renaming a member
// that has no second argument changes its key.
struct LoginWithXboxResponse : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LoginWithXboxResponse);
  std::string username;
  QUILL_FIELD(username);
  std::vector<std::string> roles;  // read, not used
  QUILL_FIELD(roles);
  std::string accessToken;
  QUILL_FIELD(accessToken, "access_token");
  std::string tokenType;  // read, not used
  QUILL_FIELD(tokenType, "token_type");
  // Optional so that a missing value differs from 0: missing means kDefaultLifetime, while 0 gives
  // a token that expires at once.
  std::optional<std::uint32_t> expiresIn;
  QUILL_FIELD(expiresIn, "expires_in");
  std::optional<LoginWithXboxLauncherData> launcherData;
  QUILL_FIELD(launcherData, "launcher_data");
};

}  // namespace

// The order of the assignments does not matter, since compactJson writes the keys sorted:
// "platform" comes before "xtoken".
std::string makeLoginRequestBody(const std::string& xboxToken) {
  LoginRequestBody body;
  body.xtoken = xboxToken;
  body.platform = kPlatform;
  return servicerequests::compactJson(reflection::toJson(body));
}

// Does not go through sendWithToken: there is no game-services token to renew yet, so a 401 is the
// final answer here.
std::future<ApiResponse<AuthenticationToken>> QuillmereServicesApi::loginWithXbox(
    const std::string& xboxToken) {
  // The body carries the token; from here on no log line or report may show it.
  SentryAPI::addToLoggingBlacklist(xboxToken);
  // The empty token makes newRequest leave out the "Authorization" header.
  auto request = newRequest(kLoginPath, NetRequest::Method::Post, "");
  request->setContentType("application/json");
  request->body = makeLoginRequestBody(xboxToken);
  auto handler = std::make_shared<RequestHandler<LoginWithXboxResponse, AuthenticationToken>>(
      [weak = weak_from_this()](LoginWithXboxResponse&& answer, const NetRequest& finished) {
        // Secrets go on the scrub list before anything else can mention them.
        SentryAPI::addToLoggingBlacklist(answer.accessToken);
        // Stays without a value when the answer has no "launcher_data"; the login still succeeds
        // then.
        std::optional<std::string> azureToken;
        if (answer.launcherData) {
          SentryAPI::addToLoggingBlacklist(answer.launcherData->azureAccessToken);
          azureToken = std::move(answer.launcherData->azureAccessToken);
        }
        // Done before the name is moved into the result below. The log line prints only what
        // sanitize makes of it.
        const std::string user = SentryAPI::addToLoggingBlacklist(answer.username);
        QUILL_LOG(Info) << "Signed in to quillmere services with user " << SentryAPI::sanitize(user);
        if (const auto api = weak.lock())
          api->transferStats.record(TransferCategory::Login, finished.error.elapsedMs, true);
        // With "expires_in" 3600 the token lasts an hour from now; without it, 86400 seconds,
        // which is a day.
        const std::chrono::seconds lifetime =
            answer.expiresIn ? std::chrono::seconds(*answer.expiresIn) : kDefaultLifetime;
        // The strings are moved out last, because the lines above still read `answer`. The
        // lifetime counts from this conversion and not from the moment the request was sent.
        return AuthenticationToken(std::move(answer.username), std::move(answer.accessToken),
                                   AuthenticationToken::Clock::now() + lifetime,
                                   std::move(azureToken));
      });
  return sendRequest(netQueue_, request, handler);
}

}  // namespace io::quillmereservices
