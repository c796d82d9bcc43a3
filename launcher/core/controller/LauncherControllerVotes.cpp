// The community-vote methods: the player's votes for one event at the franchise voting service.

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>

#include "common/src/logging/LogStatements.h"
#include "launcher/core/controller/LauncherControllerPrivate.h"
#include "launcher/core/controller/QMTokenProvider.h"
#include "launcher/core/io/franchiseservices/CommunityVotes.h"
#include "launcher/core/io/franchiseservices/FranchiseDiscovery.h"
#include "launcher/core/model/FranchiseServicesEnvironment.h"

namespace controller {
namespace {

using io::franchiseservices::ServiceError;

// Gives the enum's numeric value for the error texts below.
std::string numberOf(ServiceError error) {
  return std::to_string(static_cast<std::int32_t>(error));
}

// The header of a fresh QM token after the voting service refused `refused` (a 401, a session
// revoked mid-session); none when the refresh brings nothing new. One refusal leads to one
// refresh and one retry at most; a second refusal is the answer.
std::optional<std::string> renewedAuthorization(const std::shared_ptr<QMTokenProvider>& provider,
                                                const std::string& refused) {
  QUILL_LOG_BREADCRUMB(Info, franchiseservices)
      << "The voting service refused the session token: refreshing it once";
  // Without a provider there is nothing to refresh, which counts the same as a refresh that
  // returned no token.
  const auto fresh = provider ? provider->refreshQMToken(false) : std::nullopt;
  // A header equal to the refused one would be refused again, so it is not worth a second request.
  if (!fresh || fresh->authorizationHeader.empty() || fresh->authorizationHeader == refused)
    return std::nullopt;
  return fresh->authorizationHeader;
}

// Runs `send` with the call's header and, after a 401, once more with a renewed one.
template <class Answer, class ErrorOf>
Answer withRenewal(const std::shared_ptr<QMTokenProvider>& provider,
                   const std::string& authorization,
                   std::future<Answer> first,
                   const std::function<std::future<Answer>(const std::string&)>& send,
                   ErrorOf errorOf) {
  // Blocks until the first request is answered, so this belongs on the task's thread and not on
  // the caller's.
  Answer answer = first.get();
  // Only a 401 leads to a retry; success and every other error go back unchanged.
  if (errorOf(answer) != ServiceError::Unauthorized)
    return answer;
  // When no new header is available, `answer` keeps the first refusal, so the caller still sees
  // Unauthorized.
  if (const auto renewed = renewedAuthorization(provider, authorization))
    answer = send(*renewed).get();
  // Covers both ways to end up refused: no renewed header, or a second 401 with the renewed one.
  if (errorOf(answer) == ServiceError::Unauthorized)
    QUILL_LOG(Warning) << "The voting service refused the session token: sign in again";
  return answer;
}

}  // namespace

// Asks for the token at hand first and refreshes only when there is none. The local copy of the
// pointer keeps the provider alive across both calls, even if the member is replaced meanwhile.
std::optional<io::franchiseservices::QMTokenResponse> LauncherController::Private::obtainQMToken() {
  const std::shared_ptr<QMTokenProvider> provider = qmTokenProvider;
  if (!provider)
    return std::nullopt;
  if (auto token = provider->getQMToken())
    return token;
  return provider->refreshQMToken(false);
}

// Collects what a voting request needs: first the token, then the service address. The return
// value is inverted compared with the other helpers, since none means success and a value is the
// error to answer with. It runs on the caller's thread and waits there for discovery.
std::optional<MethodError> LauncherController::Private::prepareVoting(VotingAction action,
                                                                      VotingCall& call) {
  const bool setting = action == VotingAction::Set;
  const auto token = obtainQMToken();
  if (!token) {
    // The breadcrumb is written only when setting votes; the returned error is produced for both
    // actions.
    if (setting)
      QUILL_LOG_BREADCRUMB(Error, franchiseservices) << "Unable to get QMToken";
    return MethodError(MethodErrorCodes::UNABLE_TO_GET_QMTOKEN,
                       std::string("Unable to get QMToken after attempting refresh while ") +
                           (setting ? "setting" : "getting") + " community votes.");
  }
  const std::string environment = getFranchiseServicesEnvironment();
  auto uri = io::franchiseservices::discoverServiceUri(io::franchiseservices::ServiceType::Voting,
                                                       environment, netQueue)
                 .get();
  if (!uri) {
    QUILL_LOG_BREADCRUMB(Error, franchiseservices)
        << "Unable to get voting service URI for environment: " << environment;
    return MethodError(setting ? MethodErrorCodes::COMMUNITYVOTE_SET_FAILED
                               : MethodErrorCodes::COMMUNITYVOTE_GET_FAILED,
                       "Unable to determine voting service URI from discovery service for "
                       "environment " +
                           environment);
  }
  // `call` is written only after the last check has passed, so on an error it stays as the caller
  // passed it.
  call.authorization = token->authorizationHeader;
  call.uri = std::move(*uri);
  return std::nullopt;
}

// Preparation comes first, and its error is answered through a ready future without starting a
// thread. The task then works on copies and does not capture the controller. Its future comes from
// std::async, so destroying it waits for the task to end.
std::future<MethodResult<CommunityVotes>> LauncherController::Private::getCommunityVotes(
    const CommunityVotes& parameters) {
  VotingCall call;
  if (auto error = prepareVoting(VotingAction::Get, call))
    return makeReadyMethodResult<CommunityVotes>(std::move(*error));
  // Kept as a reusable function because withRenewal may call it a second time with another header.
  // Event id and address are copied, as `parameters` may be gone by then, and the weak pointer
  // lets the queue be destroyed while a vote request is pending.
  std::function<std::future<io::franchiseservices::CommunityVotesResponse>(const std::string&)>
      send = [eventId = parameters.eventId, uri = call.uri,
              queue = std::weak_ptr<varnok::net::NetQueue>(netQueue)](const std::string& header) {
        return io::franchiseservices::getCommunityVotes(header, eventId, uri, queue);
      };
  // The request runs on the call's own thread, so the method answers at once.
  return std::async(std::launch::async,
                    [eventId = parameters.eventId, provider = qmTokenProvider,
                     authorization = call.authorization,
                     send = std::move(send)]() mutable -> MethodResult<CommunityVotes> {
                      // The first request starts here, as an argument, and withRenewal receives
                      // its future together with `send` for the possible retry.
                      const auto answer = withRenewal(
                          provider, authorization, send(authorization), send,
                          [](const auto& read) { return read.error; });
                      if (answer.error != ServiceError::None) {
                        return MethodError(MethodErrorCodes::COMMUNITYVOTE_GET_FAILED,
                                           "Unable to get votes. ServiceError: " +
                                               numberOf(answer.error));
                      }
                      CommunityVotes votes;
                      // The event id is taken from the request; only the votes come from the
                      // service's answer.
                      votes.eventId = eventId;
                      votes.votes = answer.votes;
                      return votes;
                    });
}

// Follows the same path as getCommunityVotes, but the service answers with a bare ServiceError.
// The votes are copied twice, into `send` for the request and into the task for the log line after
// success.
std::future<MethodResult<void>> LauncherController::Private::setCommunityVotes(
    const CommunityVotes& parameters) {
  VotingCall call;
  if (auto error = prepareVoting(VotingAction::Set, call))
    return makeReadyMethodResult<void>(std::move(*error));
  std::function<std::future<ServiceError>(const std::string&)> send =
      [eventId = parameters.eventId, votes = parameters.votes, uri = call.uri,
       queue = std::weak_ptr<varnok::net::NetQueue>(netQueue)](const std::string& header) {
        return io::franchiseservices::castCommunityVote(header, eventId, votes, uri, queue);
      };
  // The request runs on the call's own thread, so the method answers at once.
  return std::async(std::launch::async,
                    [eventId = parameters.eventId, votes = parameters.votes,
                     provider = qmTokenProvider, authorization = call.authorization,
                     send = std::move(send)]() mutable -> MethodResult<void> {
                      // The answer is itself the error, so the accessor passes it through, where
                      // the read path picks a field.
                      const ServiceError error =
                          withRenewal(provider, authorization, send(authorization), send,
                                      [](ServiceError cast) { return cast; });
                      if (error != ServiceError::None) {
                        return MethodError(MethodErrorCodes::COMMUNITYVOTE_SET_FAILED,
                                           "Unable to set votes. ServiceError: " + numberOf(error));
                      }
                      // Reached only after the service accepted the votes, so the log line records
                      // completed votes only.
                      std::ostringstream list;
                      for (const std::string& vote : votes)
                        list << vote << ", ";
                      QUILL_LOG(Info) << "Community vote for event (" << eventId << ") "
                                      << "successfully set to [" << list.str() << "]";
                      return MethodResult<void>();
                    });
}

}  // namespace controller
