#include <gtest/gtest.h>

#include <iterator>

#include "common/src/net/ContentHosts.h"
#include "common/src/net/NetRequest.h"
#include "common/src/net/UrlParts.h"
#include "tests/common/net/NetTestSupport.h"

namespace varnok::net {
namespace {

TEST(NetRequestTest, NewRequestHasNotRunYet) {
  NetRequest request("https://example.localhost/a");
  EXPECT_EQ(request.error.result, NetResult::None);
  EXPECT_EQ(request.error.status, -100);
  EXPECT_EQ(request.method, NetRequest::Method::Get);
  EXPECT_EQ(request.getHandler(), nullptr);
}

struct HostCase {
  const char* name;
  const char* url;
  const char* host;
};
void PrintTo(const HostCase& c, std::ostream* out) {
  *out << c.name;
}

class NetRequestHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(NetRequestHostTest, HostIsTakenFromTheAddress) {
  EXPECT_EQ(NetRequest(GetParam().url).host, GetParam().host);
}

const HostCase kHostCases[] = {
    HostCase{"Plain", "http://files.example/a/b", "files.example"},
    HostCase{"WithPort", "https://files.example:8443/a", "files.example"},
    HostCase{"UserName", "https://someone@files.example/a", "files.example"},
    // A password holds a ":", which must not end the host early.
    HostCase{"UserAndPassword", "https://user:pw@files.example/a", "files.example"},
    HostCase{"Ipv6Literal", "http://[::1]:8080/a", "[::1]"},
    HostCase{"OtherScheme", "ftp://files.example/a", ""},
    HostCase{"NotAnAddress", "files.example/a", ""}};

INSTANTIATE_TEST_SUITE_P(Addresses,
                         NetRequestHostTest,
                         ::testing::ValuesIn(kHostCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A thread keeps what it read of its last few addresses: read in turn, more of them than it
// keeps, then again in the other order, each address still gives its own host.
TEST(NetRequestTest, AddressesReadInTurnEachGiveTheirOwnHost) {
  for (int pass = 0; pass < 2; ++pass) {
    for (const HostCase& c : kHostCases)
      EXPECT_EQ(NetRequest(c.url).host, c.host) << c.name;
    for (auto c = std::rbegin(kHostCases); c != std::rend(kHostCases); ++c)
      EXPECT_EQ(NetRequest(c->url).host, c->host) << c->name;
  }
}

TEST(NetRequestTest, ContentTypeIsOneHeader) {
  NetRequest request("http://files.example/");
  request.setContentType("text/plain");
  request.setContentType("application/json");
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers.at("Content-Type"), "application/json");
}

TEST(NetRequestTest, FutureIsHandedOutOnce) {
  NetRequest request("http://files.example/");
  auto first = request.getFuture();
  try {
    request.getFuture();
    FAIL() << "a second future was handed out";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::future_already_retrieved);
  }
}

TEST(NetErrorTest, HeaderNamesCompareWithoutCase) {
  NetError error;
  error.headers["ETag"] = "\"1\"";
  EXPECT_EQ(error.headers.count("etag"), 1u);
  EXPECT_EQ(error.headers.at("ETAG"), "\"1\"");
}

// The swap settings name hosts with ports, as the build's settings do.
class ContentHostSwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ContentHosts::setForTesting({"legacy-content.localhost:1001", "lanyte-data.localhost:1002",
                                 "legacy-meta.localhost:1003", "lanyte-meta.localhost:1004"});
  }
  void TearDown() override { NetRequest::setPreferLanyteHosts(false); }
};

struct SwapCase {
  const char* name;
  bool preferLanyte;
  bool fallback;
  const char* url;
  const char* expected;  // the url after the call; unchanged when equal to url
};
void PrintTo(const SwapCase& c, std::ostream* out) {
  *out << c.name;
}

class ContentHostSwapTableTest : public ContentHostSwapTest,
                                 public ::testing::WithParamInterface<SwapCase> {};

TEST_P(ContentHostSwapTableTest, RewritesOnlyTheWholeHost) {
  const SwapCase& c = GetParam();
  NetRequest::setPreferLanyteHosts(c.preferLanyte);
  NetRequest request(c.url);
  const bool swapped = request.swapContentHost(c.fallback);
  EXPECT_EQ(request.url, c.expected);
  EXPECT_EQ(swapped, std::string(c.url) != c.expected);
  // Cookies and log lines follow the request to its new host.
  EXPECT_EQ(request.host, NetRequest(c.expected).host);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ContentHostSwapTableTest,
    ::testing::Values(
        SwapCase{"QueuedLanyteMovesToLegacy", false, false,
                 "https://lanyte-data.localhost:1002/obj/1?x=y",
                 "https://legacy-content.localhost:1001/obj/1?x=y"},
        SwapCase{"FailedLegacyFallsBackToLanyte", false, true,
                 "https://legacy-content.localhost:1001/obj/1",
                 "https://lanyte-data.localhost:1002/obj/1"},
        SwapCase{"QueuedLegacyStaysWhenLegacyPreferred", false, false,
                 "https://legacy-content.localhost:1001/obj/1",
                 "https://legacy-content.localhost:1001/obj/1"},
        SwapCase{"PreferLanyteMovesLegacyToLanyte", true, false,
                 "https://legacy-content.localhost:1001/obj/1",
                 "https://lanyte-data.localhost:1002/obj/1"},
        SwapCase{"PreferLanyteFallsBackToLegacy", true, true,
                 "https://lanyte-data.localhost:1002/obj/1",
                 "https://legacy-content.localhost:1001/obj/1"},
        SwapCase{"MetadataPair", false, true, "https://legacy-meta.localhost:1003/v1/products",
                 "https://lanyte-meta.localhost:1004/v1/products"},
        SwapCase{"BothPairsOnlyDataMoves", false, true,
                 "https://legacy-content.localhost:1001/legacy-meta.localhost:1003/x",
                 "https://lanyte-data.localhost:1002/legacy-meta.localhost:1003/x"},
        SwapCase{"UserInformationKept", false, true, "https://u:p@legacy-content.localhost:1001/a",
                 "https://u:p@lanyte-data.localhost:1002/a"},
        SwapCase{"HostNameCaseIgnored", false, true, "https://Legacy-Content.localhost:1001/a",
                 "https://lanyte-data.localhost:1002/a"},
        // A longer host that ends in a content host's name is another host.
        SwapCase{"SuffixOfLongerHost", false, true, "https://evillegacy-content.localhost:1001/a",
                 "https://evillegacy-content.localhost:1001/a"},
        SwapCase{"HostInQueryOnly", false, true,
                 "https://other.localhost/r?to=legacy-content.localhost:1001/a",
                 "https://other.localhost/r?to=legacy-content.localhost:1001/a"},
        SwapCase{"HostInUserInformationOnly", false, true,
                 "https://legacy-content.localhost:1001@other.localhost/a",
                 "https://legacy-content.localhost:1001@other.localhost/a"},
        SwapCase{"OtherPort", false, true, "https://legacy-content.localhost:1009/a",
                 "https://legacy-content.localhost:1009/a"},
        SwapCase{"NoPathAfterHost", false, true, "https://legacy-content.localhost:1001",
                 "https://legacy-content.localhost:1001"},
        SwapCase{"UnrelatedHost", false, true, "https://files.localhost/a",
                 "https://files.localhost/a"}),
    [](const auto& info) { return std::string(info.param.name); });

struct VerdictCase {
  const char* name;
  NetResult result;
  const char* url;
  NetHandler::FinishAction verdict;
};
void PrintTo(const VerdictCase& c, std::ostream* out) {
  *out << c.name;
}

class DefaultFinalizeTest : public ContentHostSwapTest,
                            public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(DefaultFinalizeTest, RetriesOnceOnTheOtherGeneration) {
  NetRequest request(GetParam().url);
  request.error.result = GetParam().result;
  NetHandler handler;
  EXPECT_EQ(handler.finalize(&request), GetParam().verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts,
    DefaultFinalizeTest,
    ::testing::Values(
        VerdictCase{"Success", NetResult::Success, "https://legacy-content.localhost:1001/a",
                    NetHandler::FinishAction::finalized},
        VerdictCase{"FailedOnContentHost", NetResult::Failed,
                    "https://legacy-content.localhost:1001/a", NetHandler::FinishAction::retry},
        VerdictCase{"NoNetworkOnContentHost", NetResult::NoNetwork,
                    "https://legacy-content.localhost:1001/a", NetHandler::FinishAction::retry},
        // After the fallback the address names the other generation: no second swap.
        VerdictCase{"FailedAfterFallback", NetResult::Failed,
                    "https://lanyte-data.localhost:1002/a", NetHandler::FinishAction::failed},
        VerdictCase{"FailedElsewhere", NetResult::Failed, "https://files.localhost/a",
                    NetHandler::FinishAction::failed}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnok::net

namespace varnok::net {
namespace {

struct LoopbackCase {
  const char* url;
  bool loopback;
};

class UrlLoopbackTest : public ::testing::TestWithParam<LoopbackCase> {};

// Requests to these need no network; anything else asks the network check.
TEST_P(UrlLoopbackTest, KnowsAddressesThatStayOnTheMachine) {
  const std::optional<UrlParts> parts = UrlParts::parse(GetParam().url);
  ASSERT_TRUE(parts) << GetParam().url;
  EXPECT_EQ(parts->isLoopback(), GetParam().loopback) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(Hosts,
                         UrlLoopbackTest,
                         ::testing::Values(LoopbackCase{"http://127.0.0.1:8080/x", true},
                                           LoopbackCase{"http://127.4.5.6/", true},
                                           LoopbackCase{"http://[::1]:9/", true},
                                           LoopbackCase{"http://[::ffff:127.0.0.1]/", true},
                                           LoopbackCase{"http://localhost/", true},
                                           LoopbackCase{"http://LOCALHOST:1/", true},
                                           LoopbackCase{"http://legacy-content.localhost:17110/",
                                                        true},
                                           LoopbackCase{"https://user:pw@localhost/", true},
                                           LoopbackCase{"http://128.0.0.1/", false},
                                           LoopbackCase{"http://[::2]/", false},
                                           LoopbackCase{"http://localhost.example.com/", false},
                                           LoopbackCase{"http://notlocalhost/", false},
                                           LoopbackCase{"https://api.example.com/", false}));

}  // namespace
}  // namespace varnok::net
