// "getCommunityVotes" and "setCommunityVotes" against the fake franchise services.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/src/build/Constants.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "launcher/core/controller/QMTokenProvider.h"
#include "launcher/core/io/franchiseservices/FranchiseDiscovery.h"
#include "launcher/core/model/LauncherSettings.h"
#include "tests/fakes/FakeFranchiseServices.h"
#include "tests/launcher/core/controller/ControllerTestBase.h"

namespace controller {
namespace {

using namespace std::chrono_literals;
using fakes::FakeFranchiseServices;
using fakes::FakeResponse;
using io::franchiseservices::QMTokenResponse;
using Route = FakeFranchiseServices::Route;

// Answers the tokens it holds: `cached` first, then `refreshed`.
class FakeQMTokens : public QMTokenProvider {
 public:
  // Handing out the cached token leaves `refreshes` alone, so that number counts attempts to
  // refresh only.
  std::optional<QMTokenResponse> getQMToken() override { return cached; }
  // The refreshed token is not stored in `cached`. The next method therefore starts from the old
  // token again and needs a refresh of its own, which the expected counts below rely on.
  std::optional<QMTokenResponse> refreshQMToken(bool) override {
    ++refreshes;
    return refreshed;
  }
  // Both start empty, which stands for a user with accounts but no token to be had.
  std::optional<QMTokenResponse> cached;
  std::optional<QMTokenResponse> refreshed;
  int refreshes = 0;
};

// The session string is the entire header value, with nothing put in front of it.
QMTokenResponse tokenOf(const std::string& header) {
  QMTokenResponse token;
  token.authorizationHeader = header;
  token.error = io::franchiseservices::ServiceError::None;
  return token;
}

class CommunityVoteMethodsTest : public ControllerTestBase {
 protected:
  void SetUp() override {
    ControllerTestBase::SetUp();
    ASSERT_TRUE(varnok::net::CurlApi::load());
    // Discovered addresses are cached outside the fixture, so one left by an earlier test could
    // point at a fake that no longer exists.
    io::franchiseservices::clearServiceUriCacheForTesting();
    // A copy in which only the two discovery addresses change; the call that installs it returns
    // the previous set for TearDown.
    ServiceAddresses addresses = serviceAddresses();
    addresses.discoveryUrl = franchise_.prodDiscoveryUrl();
    addresses.discoveryStagingUrl = franchise_.stageDiscoveryUrl();
    previousAddresses_ = setServiceAddressesForTesting(addresses);
    franchise_.openVotingEvent("e1");
    // Votes cast with this session are stored under "player", the name the tests later ask for.
    session_ = franchise_.sessions().mint("session", "player", 3600s);
    netQueue_ = std::make_shared<varnok::net::NetQueue>();
    makeController();
  }
  void TearDown() override {
    // The base goes first, while the replaced addresses still hold. Clearing the cache afterwards
    // keeps this fake's addresses from reaching the next test.
    ControllerTestBase::TearDown();
    io::franchiseservices::clearServiceUriCacheForTesting();
    setServiceAddressesForTesting(previousAddresses_);
  }

  // Gives the launcher a token that is already cached, so no refresh is needed. Tests about
  // refreshing set up `tokens_` themselves.
  void signIn() {
    tokens_->cached = tokenOf(session_);
    launcher_->setQMTokenProvider(tokens_);
  }

  FakeFranchiseServices franchise_;
  std::string session_;
  std::shared_ptr<FakeQMTokens> tokens_ = std::make_shared<FakeQMTokens>();
  ServiceAddresses previousAddresses_;
};

const char* kGetMessage =
    "Unable to get QMToken after attempting refresh while getting community votes.";
const char* kSetMessage =
    "Unable to get QMToken after attempting refresh while setting community votes.";

TEST_F(CommunityVoteMethodsTest, WithoutATokenBothAnswerThatOnlyTheSetterLogs) {
  struct Case {
    const char* name;
    bool provider;  // false: no accounts at all
  };
  // The order of the cases matters: a provider stays set on launcher_, so the case without one has
  // to come first.
  for (const Case& c : {Case{"no accounts", false}, Case{"no token even after refresh", true}}) {
    SCOPED_TRACE(c.name);
    if (c.provider)
      launcher_->setQMTokenProvider(tokens_);
    // Counts the short log line only. The messages in the answers begin with the same words but go
    // on with "after attempting refresh", and lines containing that are left out. Each comparison
    // adds 0 or 1.
    const auto logged = [this] {
      std::size_t n = 0;
      for (const std::string& line : records())
        n += line.find("Unable to get QMToken") != std::string::npos &&
             line.find("after attempting refresh") == std::string::npos;
      return n;
    };
    // The log grows over both cases, so each case compares with its own starting count.
    const std::size_t before = logged();
    const MethodAnswer get = call("getCommunityVotes", R"({"eventId":"e1"})");
    ASSERT_TRUE(get.error);
    EXPECT_EQ(get.error->errorCode, MethodErrorCodes::UNABLE_TO_GET_QMTOKEN);
    EXPECT_EQ(get.error->errorMessage, kGetMessage);
    EXPECT_EQ(logged(), before);
    const MethodAnswer set = call("setCommunityVotes", R"({"eventId":"e1","votes":["a"]})");
    ASSERT_TRUE(set.error);
    EXPECT_EQ(set.error->errorCode, MethodErrorCodes::UNABLE_TO_GET_QMTOKEN);
    EXPECT_EQ(set.error->errorMessage, kSetMessage);
    EXPECT_EQ(logged(), before + 1);
  }
  // Both come from the second case, one from the getter and one from the setter; in the first
  // there was no provider to ask.
  EXPECT_EQ(tokens_->refreshes, 2) << "each method tried a refresh once";
  // Without a token no request goes out at all.
  EXPECT_TRUE(franchise_.journal().empty());
}

TEST_F(CommunityVoteMethodsTest, ARefreshedTokenIsUsedWhenNoneIsCached) {
  // `cached` stays empty, so the cast below can only succeed with the refreshed token.
  tokens_->refreshed = tokenOf(session_);
  launcher_->setQMTokenProvider(tokens_);
  EXPECT_FALSE(call("setCommunityVotes", R"({"eventId":"e1","votes":["a"]})").error);
  EXPECT_EQ(franchise_.votesOf("player", "e1"), std::vector<std::string>{"a"});
}

TEST_F(CommunityVoteMethodsTest, WithoutAVotingAddressBothFailNamingTheEnvironment) {
  signIn();
  // Discovery answers, but its result names no voting service.
  franchise_.script(Route::DiscoveryProd, FakeResponse::text(R"({"result":{}})"));
  const std::string message =
      "Unable to determine voting service URI from discovery service for environment prod";
  const MethodAnswer get = call("getCommunityVotes", R"({"eventId":"e1"})");
  ASSERT_TRUE(get.error);
  EXPECT_EQ(get.error->errorCode, MethodErrorCodes::COMMUNITYVOTE_GET_FAILED);
  EXPECT_EQ(get.error->errorMessage, message);
  const MethodAnswer set = call("setCommunityVotes", R"({"eventId":"e1","votes":[]})");
  ASSERT_TRUE(set.error);
  EXPECT_EQ(set.error->errorCode, MethodErrorCodes::COMMUNITYVOTE_SET_FAILED);
  EXPECT_EQ(set.error->errorMessage, message);
  // The failure comes before either voting route is contacted.
  EXPECT_TRUE(franchise_.requestsAt(Route::VotesRead).empty());
  EXPECT_TRUE(franchise_.requestsAt(Route::VotesCast).empty());
}

TEST_F(CommunityVoteMethodsTest, AServiceErrorIsAnsweredWithItsNumber) {
  signIn();
  struct Case {
    const char* name;
    FakeResponse read;
    const char* getMessage;
  };
  // The two failures keep different numbers: status 500 gives 2, while an answer whose result is a
  // string instead of votes gives 4.
  for (const Case& c : {Case{"failed request", FakeResponse::text("down", 500),
                             "Unable to get votes. ServiceError: 2"},
                        Case{"unusable answer", FakeResponse::text(R"({"result":"a"})"),
                             "Unable to get votes. ServiceError: 4"}}) {
    SCOPED_TRACE(c.name);
    franchise_.script(Route::VotesRead, c.read);
    const MethodAnswer get = call("getCommunityVotes", R"({"eventId":"e1"})");
    ASSERT_TRUE(get.error);
    EXPECT_EQ(get.error->errorCode, MethodErrorCodes::COMMUNITYVOTE_GET_FAILED);
    EXPECT_EQ(get.error->errorMessage, c.getMessage);
  }
  // A 403 on the cast is reported as 2, just like the 500 on the read; the refused sessions in the
  // next test end in 5.
  franchise_.script(Route::VotesCast, FakeResponse::text("no", 403));
  const MethodAnswer set = call("setCommunityVotes", R"({"eventId":"e1","votes":["a"]})");
  ASSERT_TRUE(set.error);
  EXPECT_EQ(set.error->errorCode, MethodErrorCodes::COMMUNITYVOTE_SET_FAILED);
  EXPECT_EQ(set.error->errorMessage, "Unable to set votes. ServiceError: 2");
}

// A session revoked mid-session: a 401 leads to one refresh and one retry; a second 401 is
// the failure the page shows.
TEST_F(CommunityVoteMethodsTest, ARefusedSessionIsRefreshedOnceAndTheCallMadeOnceMore) {
  struct Case {
    const char* name;
    // Receives the revoked session so that the last case can hand the very same one back.
    std::function<std::optional<QMTokenResponse>(const std::string& revoked)> refreshed;
    bool succeeds;
    std::size_t requests;  // of each method
  };
  // With a fresh session each method sends two requests, the refused one and the retry, whether or
  // not the retry succeeds. With no session, or the same one again, there is nothing new to try,
  // so it stays at one.
  const std::vector<Case> cases = {
      {"a fresh session", [this](const std::string&) { return tokenOf(session_); }, true, 2},
      {"a fresh session that is refused too",
       [](const std::string&) { return tokenOf("session-also-refused"); }, false, 2},
      {"no session", [](const std::string&) { return std::optional<QMTokenResponse>(); }, false, 1},
      {"the same session", [](const std::string& revoked) { return tokenOf(revoked); }, false, 1},
  };
  // Set once for all cases: the launcher shares this object, and the loop only changes what it
  // answers.
  launcher_->setQMTokenProvider(tokens_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Minted and then revoked, so it is a session the service once knew. It belongs to the same
    // player as session_, which stays valid for the first case.
    const std::string revoked = franchise_.sessions().mint("session", "player", 3600s);
    franchise_.sessions().revoke(revoked);
    tokens_->cached = tokenOf(revoked);
    tokens_->refreshed = c.refreshed(revoked);
    tokens_->refreshes = 0;
    // The fake keeps its requests over all cases, so only the growth within this one is compared.
    const std::size_t castsBefore = franchise_.requestsAt(Route::VotesCast).size();
    const std::size_t readsBefore = franchise_.requestsAt(Route::VotesRead).size();
    // The cast comes first because the read after it must return the vote "r" in the case that
    // succeeds.
    const MethodAnswer set = call("setCommunityVotes", R"({"eventId":"e1","votes":["r"]})");
    const MethodAnswer get = call("getCommunityVotes", R"({"eventId":"e1"})");
    EXPECT_EQ(tokens_->refreshes, 2) << "one refresh for each method";
    EXPECT_EQ(franchise_.requestsAt(Route::VotesCast).size(), castsBefore + c.requests);
    EXPECT_EQ(franchise_.requestsAt(Route::VotesRead).size(), readsBefore + c.requests);
    if (c.succeeds) {
      EXPECT_FALSE(set.error);
      ASSERT_FALSE(get.error);
      EXPECT_EQ(get.result, R"({"eventId":"e1","votes":["r"]})");
      continue;
    }
    ASSERT_TRUE(set.error);
    // All failing cases end with the same number, whether the refresh gave no session, the old one
    // or another that was refused.
    EXPECT_EQ(set.error->errorMessage, "Unable to set votes. ServiceError: 5");
    ASSERT_TRUE(get.error);
    EXPECT_EQ(get.error->errorMessage, "Unable to get votes. ServiceError: 5");
  }
}

TEST_F(CommunityVoteMethodsTest, ACastIsLoggedAndReadBackWithTheGivenEventId) {
  signIn();
  EXPECT_FALSE(call("setCommunityVotes", R"({"eventId":"e1","votes":["a","b"]})").error);
  bool logged = false;
  // The expected text has a separator after the last vote too, so [a, b, ] is the exact form and
  // not a slip.
  for (const std::string& line : records())
    logged |= line.find("Community vote for event (e1) successfully set to [a, b, ]") !=
              std::string::npos;
  EXPECT_TRUE(logged);
  const auto cast = franchise_.requestsAt(Route::VotesCast);
  ASSERT_EQ(cast.size(), 1u);
  EXPECT_EQ(cast[0].header("Authorization"), session_) << "sent unchanged, no scheme word";
  // The body carries the votes alone, without the event id that the page passed in.
  EXPECT_EQ(cast[0].body, R"({"votes":["a","b"]})");

  // The extra "votes" parameter has no effect on a read: the answer holds the stored a and b, not
  // z, together with the event id from the call.
  const MethodAnswer read = call("getCommunityVotes", R"({"eventId":"e1","votes":["z"]})");
  ASSERT_FALSE(read.error);
  EXPECT_EQ(read.result, R"({"eventId":"e1","votes":["a","b"]})");
}

}  // namespace
}  // namespace controller
