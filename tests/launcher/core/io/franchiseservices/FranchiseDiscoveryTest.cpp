// Discovery of the franchise services' addresses, and their cache.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/RawSocketServer.h"
#include "tests/launcher/core/io/franchiseservices/FranchiseFixture.h"

namespace franchisetest {
namespace {

using io::franchiseservices::discoverServiceUri;
using io::franchiseservices::ServiceType;

// A domain of the discovery service besides loopback, for https addresses.
const std::string kDomain = "franchise.quill-test.invalid";
// The tail of the log line for a refused address, shared by the tests that expect it and the one
// that must not see it.
constexpr const char* kRefused =
    "refused: not https on a host of the discovery service's domains";

// Builds the nesting that discovery reads: result, serviceEnvironments, service, environment,
// serviceUri. With "voting", "prod" and "u" it gives
// {"result":{"serviceEnvironments":{"voting":{"prod":{"serviceUri":"u"}}}}}. The arguments are
// inserted without escaping, so they must not contain quotes or backslashes.
std::string answerFor(const std::string& service, const std::string& environment,
                      const std::string& uri) {
  return R"({"result":{"serviceEnvironments":{")" + service + R"(":{")" + environment +
         R"(":{"serviceUri":")" + uri + R"("}}}}})";
}

TEST_F(FranchiseTest, TheFirstDiscoverySendsAndTheSecondAnswersFromTheCache) {
  franchise_.setServiceUri("voting", "prod", franchise_.baseUrl() + "/voting-base");
  EXPECT_EQ(await(discoverServiceUri(ServiceType::Voting, "prod", queue_)),
            franchise_.baseUrl() + "/voting-base");
  // Not awaited: a cached address has to be there when the call returns, which the zero wait
  // checks. The single request counted below confirms that the second call sent nothing.
  auto second = discoverServiceUri(ServiceType::Voting, "prod", queue_);
  ASSERT_EQ(second.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(second.get(), franchise_.baseUrl() + "/voting-base");
  const auto sent = franchise_.requestsAt(Route::DiscoveryProd);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(sent[0].hasHeader("Authorization"));
  // The other service and environment are asked on their own.
  EXPECT_EQ(await(discoverServiceUri(ServiceType::Auth, "stage", queue_)), franchise_.baseUrl());
  EXPECT_EQ(franchise_.requestsAt(Route::DiscoveryStage).size(), 1u);
}

TEST_F(FranchiseTest, AnHttpsHostOfTheDomainsOrLoopbackOverHttpIsKept) {
  // Without this the https addresses under kDomain would be refused, since the fixture's discovery
  // service otherwise lives on loopback.
  allowDomain(kDomain);
  // Covers a subdomain, the domain itself, a host in other letter case, and loopback with either
  // scheme. Plain http appears for loopback only.
  const std::vector<std::string> uris = {"https://voting." + kDomain + "/base",
                                         "https://" + kDomain,
                                         "https://VOTING.Franchise.Quill-Test.Invalid",
                                         "https://127.0.0.1:1", "http://127.0.0.1:1"};
  for (const std::string& uri : uris) {
    SCOPED_TRACE(uri);
    franchise_.script(Route::DiscoveryProd, FakeResponse::text(answerFor("voting", "prod", uri)));
    // The address comes back exactly as the service sent it, so the capital letters of the third
    // one are kept even though the host is compared without regard to case.
    EXPECT_EQ(await(discoverServiceUri(ServiceType::Voting, "prod", queue_)), uri);
    // All addresses use the same service and environment, so without clearing, the second round
    // would get the first address from the cache.
    io::franchiseservices::clearServiceUriCacheForTesting();
  }
  EXPECT_FALSE(log_.contains(kRefused));
}

TEST_F(FranchiseTest, AStageAnswerWithoutStageLeavesTheProdEntry) {
  ASSERT_EQ(await(discoverServiceUri(ServiceType::Voting, "prod", queue_)), franchise_.baseUrl());
  // Asked for stage, the service answers with prod only, and with an address different from the
  // one already cached for prod.
  franchise_.script(Route::DiscoveryStage,
                    FakeResponse::text(answerFor("voting", "prod", "http://127.0.0.1:1")));
  EXPECT_EQ(await(discoverServiceUri(ServiceType::Voting, "stage", queue_)), std::nullopt);
  EXPECT_TRUE(log_.contains(
      "Unable to find environment named: stage in discovery service response"));
  auto prod = discoverServiceUri(ServiceType::Voting, "prod", queue_);
  ASSERT_EQ(prod.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(prod.get(), franchise_.baseUrl());
}

TEST_F(FranchiseTest, UnknownServicesAndEnvironmentsSendNothing) {
  struct Case {
    const char* name;
    ServiceType service;
    std::string environment;
    std::string line;
  };
  // The value 2 lies outside the named services, and its number appears in the log line.
  // Environment names are matched exactly, so "Prod" is unknown, and an empty name leaves nothing
  // after the colon.
  const std::vector<Case> cases = {
      {"service 2", static_cast<ServiceType>(2), "prod", "Unable to find name for service: 2"},
      {"Prod", ServiceType::Voting, "Prod",
       "Unable to find base discovery service URL for environment: Prod"},
      {"no environment", ServiceType::Auth, "",
       "Unable to find base discovery service URL for environment: "},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto future = discoverServiceUri(test.service, test.environment, queue_);
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(future.get(), std::nullopt);
    EXPECT_TRUE(log_.contains(test.line));
  }
  // Looks at requests on every route, not just the discovery ones.
  EXPECT_TRUE(franchise_.journal().empty());
}

// A whole answer announced, a part of it sent.
FakeResponse brokenAfter200() {
  FakeResponse response = FakeResponse::text(answerFor("voting", "prod", "http://127.0.0.1:1"));
  // Ten bytes end just after {"result": so the status 200 has arrived but the body has not. The
  // call must wait for the end of the transfer and not decide by the status alone.
  response.cutBodyAfter = 10;
  return response;
}

TEST_F(FranchiseTest, AnAnswerThatGivesNoUsableAddressGivesNoValueAndIsNotKept) {
  allowDomain(kDomain);
  struct Case {
    const char* name;
    FakeResponse answer;
    std::string line;  // empty: none asked for
  };
  const std::vector<Case> cases = {
      {"no result", FakeResponse::text(R"({"other":1})"),
       "Unable to find 'result' in discovery service response"},
      {"no serviceEnvironments", FakeResponse::text(R"({"result":{}})"),
       "Unable to find 'serviceEnvironments' in discovery service response"},
      {"no such service", FakeResponse::text(answerFor("auth", "prod", "http://127.0.0.1:1")),
       "Unable to find service named: voting in discovery service response"},
      {"no serviceUri", FakeResponse::text(R"({"result":{"serviceEnvironments":{"voting":{"prod":{}}}}})"),
       "Unable to find 'serviceUri' in discovery service response"},
      {"an empty serviceUri", FakeResponse::text(answerFor("voting", "prod", "")), kRefused},
      {"no host", FakeResponse::text(answerFor("voting", "prod", "http://")), kRefused},
      {"plain http to a host of the domains that is not loopback",
       FakeResponse::text(answerFor("voting", "prod", "http://voting." + kDomain)), kRefused},
      {"a loopback name outside the domains",
       FakeResponse::text(answerFor("voting", "prod", "http://localhost:1")), kRefused},
      {"another host over https",
       FakeResponse::text(answerFor("voting", "prod", "https://voting.quill-other.invalid")), kRefused},
      {"a name that only ends like a domain",
       FakeResponse::text(answerFor("voting", "prod", "https://evil" + kDomain)), kRefused},
      {"a domain followed by another",
       FakeResponse::text(answerFor("voting", "prod", "https://" + kDomain + ".quill-other.invalid")),
       kRefused},
      {"not http", FakeResponse::text(answerFor("voting", "prod", "ftp://voting." + kDomain)),
       kRefused},
      {"a 500 with the whole path", FakeResponse::text(answerFor("voting", "prod", "http://127.0.0.1:1"), 500),
       ""},
      {"not JSON", FakeResponse::text("<html>"), ""},
      {"a body broken after a 200", brokenAfter200(), ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    franchise_.script(Route::DiscoveryProd, test.answer);
    // Both counts are taken anew for each case because requests and log lines pile up, and many
    // cases share the refusal line.
    const std::size_t before = franchise_.requestsAt(Route::DiscoveryProd).size();
    const std::size_t linesBefore = test.line.empty() ? 0 : log_.count(test.line);
    EXPECT_EQ(await(discoverServiceUri(ServiceType::Voting, "prod", queue_)), std::nullopt);
    if (!test.line.empty()) {
      EXPECT_EQ(log_.count(test.line), linesBefore + 1);
    }
    // Nothing kept: the next call asks again.
    franchise_.clearScript(Route::DiscoveryProd);
    // With the script removed the fake gives its own valid answer, so this call succeeds if it
    // really asks again.
    EXPECT_EQ(await(discoverServiceUri(ServiceType::Voting, "prod", queue_)), franchise_.baseUrl());
    // One request for the failing answer and one for the good one. A remembered failure would
    // leave it at one.
    EXPECT_EQ(franchise_.requestsAt(Route::DiscoveryProd).size(), before + 2);
    // The good answer is in the cache now; without clearing it, the next case would be served from
    // there and its scripted answer would not be requested.
    io::franchiseservices::clearServiceUriCacheForTesting();
  }
}

TEST_F(FranchiseTest, AnUnreachableDiscoveryGivesNoValueAndNoCrashEvent) {
  // A port that refuses connections, so the request fails without any HTTP status or body. Only
  // the prod address is moved; stage stays as it was.
  fakes::RefusingPort refusing;
  pointDiscoveryAt(refusing.url(FakeFranchiseServices::kProdDiscoveryPath),
                   franchise_.stageDiscoveryUrl());
  EXPECT_EQ(await(discoverServiceUri(ServiceType::Auth, "prod", queue_)), std::nullopt);
  // With no answer there is nothing to parse, so the failure must not appear as a JSON error.
  EXPECT_FALSE(log_.contains("Failed json parsing"));
  // The one crash event is the network queue's own line of the failed transfer.
  const auto reports = LogRecorder::reports();
  // Stops before reports[0] is read if there is none, and also catches a second report from the
  // discovery code itself.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("NetQueue: Action failed with result "), std::string::npos) << reports[0];
}

TEST_F(FranchiseTest, WithoutTheQueueDiscoverySendsNothing) {
  std::weak_ptr<varnok::net::NetQueue> gone;
  {
    // The queue's only owner ends with this block, so gone is left expired. This is a queue that
    // once existed, as at shutdown, and not a pointer that was never set.
    auto queue = std::make_shared<varnok::net::NetQueue>();
    gone = queue;
  }
  auto future = discoverServiceUri(ServiceType::Voting, "prod", gone);
  // The answer must be there at once, since no queue is left that could deliver it later.
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(future.get(), std::nullopt);
  EXPECT_TRUE(log_.contains("Unable to access FranchiseServices, no available NetQueue"));
  EXPECT_TRUE(franchise_.journal().empty());
}

TEST(FranchiseSettingsTest, TitleIdsAndServiceNamesByTheirTables) {
  const ServiceAddresses& addresses = serviceAddresses();
  struct Case {
    std::string environment;
    std::optional<std::string> titleId;
  };
  // Only the exact names "prod" and "stage" have a title id; another letter case, an unknown name
  // and an empty one give no value.
  for (const Case& test : std::vector<Case>{{"prod", addresses.playFabTitleId},
                                            {"stage", addresses.playFabStagingTitleId},
                                            {"Prod", std::nullopt},
                                            {"dev", std::nullopt},
                                            {"", std::nullopt}}) {
    EXPECT_EQ(io::franchiseservices::titleIdForEnvironment(test.environment), test.titleId)
        << test.environment;
  }
  // If the two ids were equal, the loop above could not notice prod and stage being swapped.
  EXPECT_NE(addresses.playFabTitleId, addresses.playFabStagingTitleId);
  EXPECT_EQ(io::franchiseservices::serviceName(ServiceType::Voting), "voting");
  EXPECT_EQ(io::franchiseservices::serviceName(ServiceType::Auth), "auth");
  // A value outside the enum gives an empty name, which discovery turns into its "Unable to find
  // name for service" line.
  EXPECT_EQ(io::franchiseservices::serviceName(static_cast<ServiceType>(2)), "");
}

}  // namespace
}  // namespace franchisetest
