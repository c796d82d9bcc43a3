// Reading and casting community votes against the fake franchise services.

#include <string>
#include <vector>

#include "launcher/core/io/franchiseservices/CommunityVotes.h"
#include "tests/fakes/FakeHttpService.h"
#include "tests/launcher/core/io/franchiseservices/FranchiseFixture.h"

namespace franchisetest {
namespace {

using io::franchiseservices::castCommunityVote;
using io::franchiseservices::getCommunityVotes;

// Starts each test from a state in which calls succeed: event "e1" is open and session_ belongs to
// "player". A failing case then has to change just the one thing it is about.
class CommunityVotesTest : public FranchiseTest {
 protected:
  CommunityVotesTest() {
    franchise_.openVotingEvent("e1");
    // One hour, far longer than a test runs, so the session does not expire in the middle of one.
    session_ = franchise_.sessions().mint("session", "player", 3600s);
  }
  std::string session_;
};

// A scripted answer together with the votes, error and log line it must lead to.
struct ReadCase {
  const char* name;
  FakeResponse answer;
  std::vector<std::string> votes;
  ServiceError error;
  const char* warning;  // empty: no "GetCommunityVote" line
};

FakeResponse jsonAnswer(const char* body, int status = 200) {
  return FakeResponse::text(body, status);
}

TEST_F(CommunityVotesTest, ReadsAnswerTheVotesOrTheirError) {
  // A malformed 200 gives no votes at all: ["a", 3] does not yield the "a" before the bad element.
  // A 404 counts as an empty list without an error, and its body is ignored. A 401 has its own
  // error and no warning, while 500 and 307 are failed requests that are logged with their code.
  const std::vector<ReadCase> cases = {
      {"two votes", jsonAnswer(R"({"result": ["a", "b"]})"), {"a", "b"}, ServiceError::None, ""},
      {"empty list", jsonAnswer(R"({"result": []})"), {}, ServiceError::None, ""},
      {"non-string element", jsonAnswer(R"({"result": ["a", 3]})"), {},
       ServiceError::InvalidVotesResponse, ""},
      {"result not an array", jsonAnswer(R"({"result": "a"})"), {},
       ServiceError::InvalidVotesResponse, ""},
      {"no result", jsonAnswer(R"({"votes": ["a"]})"), {}, ServiceError::InvalidVotesResponse, ""},
      {"root an array", jsonAnswer(R"(["a"])"), {}, ServiceError::InvalidVotesResponse, ""},
      {"not JSON", jsonAnswer("{"), {}, ServiceError::InvalidVotesResponse, ""},
      {"404", jsonAnswer(R"({"result": ["a"]})", 404), {}, ServiceError::None, ""},
      {"500", jsonAnswer("down", 500), {}, ServiceError::RequestFailed,
       "GetCommunityVote request failed with http code 500 - "},
      {"401", jsonAnswer(R"("invalid session")", 401), {}, ServiceError::Unauthorized, ""},
      {"a redirect, not followed", FakeResponse::redirect("http://127.0.0.1:1/elsewhere", 307),
       {}, ServiceError::RequestFailed, "GetCommunityVote request failed with http code 307 - "},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The log keeps the lines of earlier cases, so each case looks at the difference: the 500 case
    // goes from 0 to 1 and the 307 case from 1 to 2.
    const std::size_t failuresBefore = log_.count("GetCommunityVote request failed");
    franchise_.script(Route::VotesRead, c.answer);
    const auto response =
        await(getCommunityVotes(session_, "e1", franchise_.baseUrl(), queue_));
    EXPECT_EQ(response.votes, c.votes);
    EXPECT_EQ(response.error, c.error);
    const std::size_t failures = log_.count("GetCommunityVote request failed") - failuresBefore;
    // *c.warning is the first character, which is 0 for an empty string, so cases without a
    // warning expect no new line.
    EXPECT_EQ(failures, *c.warning ? 1u : 0u);
    if (*c.warning) {
      EXPECT_TRUE(log_.contains(c.warning));
    }
  }
  const auto sent = franchise_.requestsAt(Route::VotesRead);
  // Guards front() below, which would be undefined on an empty list.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().target, "/api/v1.0/voting/e1");
  EXPECT_EQ(sent.front().header("Authorization"), session_);
  EXPECT_EQ(sent.front().header("Content-Type"), "application/json");
  // Comes last so that the records of every case are covered.
  expectNoLeak();
}

// No answer is scripted here, so the fake service stores each cast and the following read returns
// what it stored.
TEST_F(CommunityVotesTest, CastsSendTheVotesAsCompactJsonAndAreReadBack) {
  struct CastCase {
    const char* name;
    std::vector<std::string> votes;
    const char* body;
  };
  // The second cast is an empty list for the same event and player. Reading back nothing after "a"
  // and "b" shows that a cast replaces the earlier votes and does not add to them.
  for (const CastCase& c : {CastCase{"two", {"a", "b"}, R"({"votes":["a","b"]})"},
                            CastCase{"none", {}, R"({"votes":[]})"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(await(castCommunityVote(session_, "e1", c.votes, franchise_.baseUrl(), queue_)),
              ServiceError::None);
    const auto sent = franchise_.requestsAt(Route::VotesCast);
    ASSERT_FALSE(sent.empty());
    // Requests pile up over the loop, so the latest one belongs to the current case.
    EXPECT_EQ(sent.back().body, c.body);
    const auto read = await(getCommunityVotes(session_, "e1", franchise_.baseUrl(), queue_));
    EXPECT_EQ(read.votes, c.votes);
  }
  const auto casts = franchise_.requestsAt(Route::VotesCast);
  ASSERT_FALSE(casts.empty());
  const auto& cast = casts.front();
  EXPECT_EQ(cast.method, "POST");
  EXPECT_EQ(cast.header("Authorization"), session_);
  expectNoLeak();
}

TEST_F(CommunityVotesTest, ACastTheServiceRefusesIsAFailedRequest) {
  EXPECT_EQ(await(castCommunityVote("not-a-session", "e1", {"a"}, franchise_.baseUrl(), queue_)),
            ServiceError::Unauthorized);
  // A second server as the redirect target. Its empty journal at the end proves that no redirect
  // was followed, so the session did not travel to another host.
  fakes::FakeHttpService elsewhere;
  struct Case {
    const char* name;
    FakeResponse answer;
  };
  // Both redirect codes are covered because HTTP clients treat them differently when they follow:
  // 307 repeats the POST with its body, while 302 is commonly turned into a GET.
  const std::vector<Case> cases = {
      {"403", FakeResponse::text("no", 403)},
      {"a 307 elsewhere, not followed",
       FakeResponse::redirect(elsewhere.url("/api/v1.0/voting/e1"), 307)},
      {"a 302 elsewhere, not followed",
       FakeResponse::redirect(elsewhere.url("/api/v1.0/voting/e1"), 302)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    franchise_.script(Route::VotesCast, c.answer);
    EXPECT_EQ(await(castCommunityVote(session_, "e1", {"a"}, franchise_.baseUrl(), queue_)),
              ServiceError::RequestFailed);
  }
  EXPECT_TRUE(franchise_.votesOf("player", "e1").empty());
  EXPECT_TRUE(elsewhere.journal().empty());
}

TEST_F(CommunityVotesTest, AnEventIdTravelsPercentEncodedAsOneSegment) {
  franchise_.openVotingEvent("a/b c");
  EXPECT_EQ(await(castCommunityVote(session_, "a/b c", {"x"}, franchise_.baseUrl(), queue_)),
            ServiceError::None);
  const auto sent = franchise_.requestsAt(Route::VotesCast);
  ASSERT_EQ(sent.size(), 1u);
  // The slash becomes %2F and the space %20. A bare slash would split the id into two path
  // segments and address a different resource.
  EXPECT_EQ(sent.back().target, "/api/v1.0/voting/a%2Fb%20c");
  // The vote is found under the plain id, so the encoding is undone on arrival and leaves no trace
  // in the stored event.
  EXPECT_EQ(franchise_.votesOf("player", "a/b c"), std::vector<std::string>{"x"});
}

TEST_F(CommunityVotesTest, WithoutAQueueNothingIsSentAndEachCallSaysSo) {
  // A weak_ptr that was never given an object; locking it gives null, as it does after the queue
  // is gone.
  const std::weak_ptr<varnok::net::NetQueue> gone;
  auto read = getCommunityVotes(session_, "e1", franchise_.baseUrl(), gone);
  // A zero wait must already find the result, so the get() below cannot block on a queue that does
  // not exist.
  ASSERT_EQ(read.wait_for(0s), std::future_status::ready);
  const auto response = read.get();
  EXPECT_EQ(response.error, ServiceError::NoNetQueue);
  EXPECT_TRUE(response.votes.empty());
  auto cast = castCommunityVote(session_, "e1", {"a"}, franchise_.baseUrl(), gone);
  ASSERT_EQ(cast.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(cast.get(), ServiceError::NoNetQueue);
  // Reading and casting log lines that differ only in the case of one letter, so each text is
  // counted once and shows which call wrote it.
  EXPECT_EQ(log_.count("Unable to access QuillmereServices, no available NetQueue"), 1u);
  EXPECT_EQ(log_.count("Unable to access QuillmereServices, no available Netqueue"), 1u);
  EXPECT_TRUE(franchise_.journal().empty());
}

}  // namespace
}  // namespace franchisetest
