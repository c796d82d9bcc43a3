#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "tests/fakes/FakeHttpService.h"
#include "tests/fakes/MintedTokens.h"
#include "tests/fakes/ScriptedRoutes.h"

namespace fakes {

// The franchise services:
//   GET  /api/v1.0/discovery/QuillmereMX/builds/1.18.12  discovery of the environment "prod"
//   GET  /api/v1.0/discovery/web/builds/1.0.0.0          discovery of the environment "stage"
//        → {"result":{"serviceEnvironments":{"<service>":{"<environment>":{"serviceUri"}}}}}
//        with "voting" and "auth" of that environment only
//   POST /api/v1.0/session/start  {"device":{…,"playFabTitleId"},"user":{"tokenType":"Xbox",
//        "token"}} → {"result":{"authorizationHeader","validUntil":"Jun 14 2022 18:30:00"}}
//        (local standard time of this machine); 401 unless the token is one of `xboxTokens()`
//        and still valid, 400 without a title id
//   GET  /api/v1.0/voting/<event>  → {"result":[votes]} of the session's owner for an event
//        opened with openVotingEvent (404 for another event)
//   POST /api/v1.0/voting/<event>  {"votes":[…]} → {} and keeps the votes; 400 for another body
//        Both answer 401 unless "Authorization" is a session header it issued, still valid.
// Session headers go to the secret ledger, as the minted Xbox tokens do.
//
// Runs on a server of its own (kernel-chosen port) or on the servers it is given, on each of
// which it answers every route (tools/devservices puts the two discovery addresses on servers
// of their own). Every service of both environments is discovered at the first server's base
// address until set otherwise. Thread-safe; routes run on the servers' threads.
class FakeFranchiseServices {
 public:
  enum class Route { DiscoveryProd, DiscoveryStage, SessionStart, VotesRead, VotesCast };

  static constexpr const char* kProdDiscoveryPath = "/api/v1.0/discovery/QuillmereMX/builds/1.18.12";
  static constexpr const char* kStageDiscoveryPath = "/api/v1.0/discovery/web/builds/1.0.0.0";
  static constexpr const char* kSessionStartPath = "/api/v1.0/session/start";
  static constexpr const char* kVotingPath = "/api/v1.0/voting/";

  struct Options {
    std::vector<FakeHttpService*> servers;     // empty: a server of its own
    std::shared_ptr<MintedTokens> xboxTokens;  // null: tokens of its own
    std::chrono::seconds sessionLifetime{3600};
  };

  FakeFranchiseServices();
  explicit FakeFranchiseServices(Options options);
  FakeFranchiseServices(const FakeFranchiseServices&) = delete;
  FakeFranchiseServices& operator=(const FakeFranchiseServices&) = delete;

  std::string baseUrl() const { return servers_.front()->baseUrl(); }
  std::string prodDiscoveryUrl() const { return baseUrl() + kProdDiscoveryPath; }
  std::string stageDiscoveryUrl() const { return baseUrl() + kStageDiscoveryPath; }

  // What discovery answers for (service, environment).
  void setServiceUri(const std::string& service, const std::string& environment, std::string uri);
  std::string mintXboxToken(const std::string& user,
                            std::chrono::seconds lifetime = std::chrono::hours(1));
  MintedTokens& xboxTokens() { return *xboxTokens_; }
  // The session headers it issued, with the Xbox token's owner.
  MintedTokens& sessions() { return sessions_; }
  // Answers the voting routes of `eventId` (as decoded from the path) on every server.
  void openVotingEvent(const std::string& eventId);
  // The votes kept for (session owner, event).
  std::vector<std::string> votesOf(const std::string& owner, const std::string& eventId) const;

  // What a restart must keep (tools/devservices): the votes. restore() takes what state() gave.
  Json::Value state() const;
  void restore(const Json::Value& state);

  void script(Route route, FakeResponse response) { routes_.script(route, std::move(response)); }
  void clearScript(Route route) { routes_.clearScript(route); }
  std::vector<ScriptedRoutes<Route>::Entry> journal() const { return routes_.journal(); }
  std::vector<FakeRequest> requestsAt(Route route) const { return routes_.requestsAt(route); }

  // "%b %d %Y %H:%M:%S" of `time` as local standard time (daylight saving never applied).
  static std::string validUntilText(std::chrono::system_clock::time_point time);

 private:
  FakeResponse discovery(const std::string& environment) const;
  FakeResponse sessionStart(const FakeRequest& request);
  FakeResponse readVotes(const FakeRequest& request, const std::string& eventId) const;
  FakeResponse castVotes(const FakeRequest& request, const std::string& eventId);

  std::unique_ptr<FakeHttpService> ownServer_;
  std::vector<FakeHttpService*> servers_;
  std::shared_ptr<MintedTokens> xboxTokens_;
  MintedTokens sessions_;
  const std::chrono::seconds sessionLifetime_;
  ScriptedRoutes<Route> routes_;

  mutable std::mutex mutex_;
  // (service, environment) → address. Guarded by mutex_.
  std::map<std::pair<std::string, std::string>, std::string> serviceUris_;
  // (owner, event) → votes. Guarded by mutex_.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> votes_;
};

}  // namespace fakes
