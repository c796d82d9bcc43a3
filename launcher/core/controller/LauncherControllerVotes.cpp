// The community-vote methods: the player's votes for one event at the franchise voting service.

#include <future>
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

std::string numberOf(ServiceError error) {
  return std::to_string(static_cast<std::int32_t>(error));
}

}  // namespace

std::optional<io::franchiseservices::QMTokenResponse> LauncherController::Private::obtainQMToken() {
  const std::shared_ptr<QMTokenProvider> provider = qmTokenProvider;
  if (!provider)
    return std::nullopt;
  if (auto token = provider->getQMToken())
    return token;
  return provider->refreshQMToken(false);
}

std::optional<MethodError> LauncherController::Private::prepareVoting(VotingAction action,
                                                                      VotingCall& call) {
  const bool setting = action == VotingAction::Set;
  const auto token = obtainQMToken();
  if (!token) {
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
  call.authorization = token->authorizationHeader;
  call.uri = std::move(*uri);
  return std::nullopt;
}

std::future<MethodResult<CommunityVotes>> LauncherController::Private::getCommunityVotes(
    const CommunityVotes& parameters) {
  VotingCall call;
  if (auto error = prepareVoting(VotingAction::Get, call))
    return makeReadyMethodResult<CommunityVotes>(std::move(*error));
  auto response = io::franchiseservices::getCommunityVotes(call.authorization, parameters.eventId,
                                                           call.uri, netQueue);
  return std::async(std::launch::async,
                    [eventId = parameters.eventId,
                     response = std::move(response)]() mutable -> MethodResult<CommunityVotes> {
                      const auto answer = response.get();
                      if (answer.error != ServiceError::None) {
                        return MethodError(MethodErrorCodes::COMMUNITYVOTE_GET_FAILED,
                                           "Unable to get votes. ServiceError: " +
                                               numberOf(answer.error));
                      }
                      CommunityVotes votes;
                      votes.eventId = eventId;
                      votes.votes = answer.votes;
                      return votes;
                    });
}

std::future<MethodResult<void>> LauncherController::Private::setCommunityVotes(
    const CommunityVotes& parameters) {
  VotingCall call;
  if (auto error = prepareVoting(VotingAction::Set, call))
    return makeReadyMethodResult<void>(std::move(*error));
  auto outcome = io::franchiseservices::castCommunityVote(
      call.authorization, parameters.eventId, parameters.votes, call.uri, netQueue);
  return std::async(std::launch::async,
                    [eventId = parameters.eventId, votes = parameters.votes,
                     outcome = std::move(outcome)]() mutable -> MethodResult<void> {
                      const ServiceError error = outcome.get();
                      if (error != ServiceError::None) {
                        return MethodError(MethodErrorCodes::COMMUNITYVOTE_SET_FAILED,
                                           "Unable to set votes. ServiceError: " + numberOf(error));
                      }
                      std::ostringstream list;
                      for (const std::string& vote : votes)
                        list << vote << ", ";
                      QUILL_LOG(Info) << "Community vote for event (" << eventId << ") "
                                      << "successfully set to [" << list.str() << "]";
                      return MethodResult<void>();
                    });
}

}  // namespace controller
