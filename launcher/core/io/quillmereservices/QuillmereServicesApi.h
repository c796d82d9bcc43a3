#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/src/net/NetRequest.h"
#include "launcher/core/io/quillmereservices/ApiResponse.h"
#include "launcher/core/io/quillmereservices/AuthenticationToken.h"
#include "launcher/core/io/quillmereservices/Messages.h"
#include "launcher/core/io/quillmereservices/TransferStats.h"

namespace varnok::net {
class NetQueue;
}

namespace io::quillmereservices {

// The client of the game-services REST API: login with an Xbox token, the game profile, its
// name, skins and capes, and rollout questions.
//
// Every call but the rollouts builds one request and returns a future of its ApiResponse;
// nothing is thrown (a request the queue drops at shutdown leaves a broken promise). Made on a
// thread that is no network queue's worker, the call runs its transfer on that thread and
// returns a future that is ready (so a caller that waits pays no hand-off to the worker and
// back); made on a worker, it hands the request to the queue and returns at once. Nothing is retried, with one exception: a call made with a token
// that the service answers 401 (a token revoked mid-session) asks the token renewer, when one
// is set, for a fresh token once and is made once more with it; a second 401 is the answer. Without the queue a call answers NotSent at
// once and sends nothing. Answers are read and converted on the thread that runs the transfer.
//
// Made only by create() and owned through std::shared_ptr; several independent clients exist
// in one process, each with its own statistics. The client holds the queue weakly, and its
// requests hold the client weakly: a response that arrives after the client was released is
// still delivered, only not counted. Calls may be made from any thread at once.
class QuillmereServicesApi : public std::enable_shared_from_this<QuillmereServicesApi> {
 public:
  // The base address is io::servicesApiBaseUrl() as it stands now (the launcher setting
  // "quillmereServicesEnvironment" chooses staging or production).
  static std::shared_ptr<QuillmereServicesApi> create(std::weak_ptr<varnok::net::NetQueue> queue);

  // POST /launcher/login with the Xbox token in the body (no "Authorization").
  std::future<ApiResponse<AuthenticationToken>> loginWithXbox(const std::string& xboxToken);
  // GET /quillmere/profile. NotFound: the account has no profile yet.
  std::future<ApiResponse<QuillmereProfile>> getProfile(const std::string& accessToken);
  // POST /quillmere/profile {"profileName":name}.
  std::future<ApiResponse<QuillmereProfile>> createProfile(const std::string& accessToken,
                                                           const std::string& name);
  // GET /quillmere/profile/name/<name, percent-encoded>/available: true exactly when the
  // service answers "status":"AVAILABLE". An empty name sends nothing and answers NotSent.
  std::future<ApiResponse<bool>> isProfileNameAvailable(const std::string& accessToken,
                                                        const std::string& name);
  // PUT /quillmere/profile/capes/active {"capeId":capeId}; the profile after the change.
  std::future<ApiResponse<QuillmereProfile>> setActiveCape(const std::string& accessToken,
                                                           const std::string& capeId);
  // DELETE /quillmere/profile/capes/active; the profile after the change.
  std::future<ApiResponse<QuillmereProfile>> clearActiveCape(const std::string& accessToken);
  // POST /quillmere/profile/skins, a multipart form of the PNG bytes ("file", "skin.png") and
  // the variant ("SLIM" or "CLASSIC"); the profile after the upload.
  std::future<ApiResponse<QuillmereProfile>> uploadSkin(const std::string& accessToken,
                                                        const std::string& image,
                                                        const std::string& variant);

  // GET /rollout/v1/<feature> (the name unescaped), waiting on the calling thread: the
  // "rollout" member of a readable answer, no value otherwise. Never call these on a network
  // queue's worker thread, which would wait for itself: a debug build stops there, and any
  // other build refuses with an Error line and no value.
  std::optional<bool> getRollout(const std::string& accessToken, const std::string& feature);
  std::optional<bool> isEligibleForMigration(const std::string& accessToken);  // "msamigration"
  std::optional<bool> isInForcedMigration(const std::string& accessToken);  // "msamigrationforced"

  const std::string& baseUrl() const { return baseUrl_; }

  // A fresh game-services token (a forced refresh), none when it cannot be had. Waits for the
  // network: called on a thread of its own, never on the queue's worker.
  using TokenRenewer = std::function<std::optional<std::string>()>;
  // Sets the renewer that a 401 asks (any thread; the calls made from then on use it).
  void setTokenRenewer(TokenRenewer renewer);

  // Counted by the calls' conversions; owners record their own downloads here too.
  TransferStats transferStats;

 private:
  struct Private {};

 public:
  // For std::make_shared inside create() only.
  QuillmereServicesApi(Private, std::weak_ptr<varnok::net::NetQueue> queue, std::string baseUrl);

 private:
  // A request for `baseUrl_` + `path`, with "Authorization: Bearer" and the token unless the
  // token is empty (a header without a value is never sent).
  std::shared_ptr<varnok::net::NetRequest> newRequest(const std::string& path,
                                                      varnok::net::NetRequest::Method method,
                                                      const std::string& accessToken) const;
  // A profile call: `request` with a handler that counts into these statistics.
  std::future<ApiResponse<QuillmereProfile>> sendProfileRequest(
      const std::shared_ptr<varnok::net::NetRequest>& request);
  // `send` made with `accessToken`; after a 401, once more with the renewer's fresh token (on
  // the calling thread, or on a thread of its own when the call was made on a queue's worker,
  // so that the renewal never waits there).
  template <class Result>
  std::future<ApiResponse<Result>> sendWithToken(
      const std::string& accessToken,
      std::function<std::future<ApiResponse<Result>>(const std::string& token)> send);
  TokenRenewer tokenRenewer() const;

  mutable std::mutex renewerMutex_;
  TokenRenewer renewer_;  // Guarded by renewerMutex_.

  std::weak_ptr<varnok::net::NetQueue> netQueue_;
  const std::string baseUrl_;
};

// The login body: {"platform":"PC_LAUNCHER","xtoken":<token as a JSON string>}, compact.
std::string makeLoginRequestBody(const std::string& xboxToken);

}  // namespace io::quillmereservices
