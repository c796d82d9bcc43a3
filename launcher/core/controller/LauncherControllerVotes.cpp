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

std::optional<std::string> LauncherController::Private::votingServiceUri(
    const std::string& environment) {
  auto uri = io::franchiseservices::discoverServiceUri(io::franchiseservices::ServiceType::Voting,
                                                       environment, netQueue)
                 .get();
  if (!uri) {
    QUILL_LOG_BREADCRUMB(Error, franchiseservices)
        << "Unable to get voting service URI for environment: " << environment;
  }
  return uri;
}

std::future<MethodResult<CommunityVotes>> LauncherController::Private::getCommunityVotes(
    const CommunityVotes& parameters) {
  const auto token = obtainQMToken();
  if (!token) {
    return makeReadyMethodResult<CommunityVotes>(MethodError(
        MethodErrorCodes::UNABLE_TO_GET_QMTOKEN,
        "Unable to get QMToken after attempting refresh while getting community votes."));
  }
  const std::string environment = getFranchiseServicesEnvironment();
  const auto uri = votingServiceUri(environment);
  if (!uri) {
    return makeReadyMethodResult<CommunityVotes>(MethodError(
        MethodErrorCodes::COMMUNITYVOTE_GET_FAILED,
        "Unable to determine voting service URI from discovery service for environment " +
            environment));
  }
  auto response = io::franchiseservices::getCommunityVotes(token->authorizationHeader,
                                                           parameters.eventId, *uri, netQueue);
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
  const auto token = obtainQMToken();
  if (!token) {
    QUILL_LOG_BREADCRUMB(Error, franchiseservices) << "Unable to get QMToken";
    return makeReadyMethodResult<void>(MethodError(
        MethodErrorCodes::UNABLE_TO_GET_QMTOKEN,
        "Unable to get QMToken after attempting refresh while setting community votes."));
  }
  const std::string environment = getFranchiseServicesEnvironment();
  const auto uri = votingServiceUri(environment);
  if (!uri) {
    return makeReadyMethodResult<void>(MethodError(
        MethodErrorCodes::COMMUNITYVOTE_SET_FAILED,
        "Unable to determine voting service URI from discovery service for environment " +
            environment));
  }
  auto outcome = io::franchiseservices::castCommunityVote(
      token->authorizationHeader, parameters.eventId, parameters.votes, *uri, netQueue);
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
