/*
 * Tests the authenticate, refresh, validate and invalidate requests over HTTP against fake account
 * servers. What counts is the RequestResult that a status or answer turns into, the lines logged
 * on the way, and the exact records that the server receives. The second argument picks the
 * server: true goes to `server`, false to `staging`. The tests lend the fixture's queue to a
 * request, and a queue that is already gone is a case of its own.
 */
#include "launcher/core/controller/account/EndpointAPI.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "tests/launcher/core/controller/account/LegacyServerFixture.h"
#include "tests/launcher/core/io/LogSearch.h"

namespace {

using endpoint::RequestResult;
using fakes::FakeLegacyAccountServer;
using namespace std::chrono_literals;

constexpr const char* kLogin = "rowan@example.test";
constexpr const char* kPassword = "correct horse";
constexpr const char* kClientToken = "00112233445566778899aabbccddeeff";

class EndpointAPITest : public LegacyServerFixture {
 protected:
  // Sends the fixed client token, so tokens from here and from liveToken() belong to the same
  // client.
  RequestResult authenticate(endpoint::User& out) {
    return endpoint::requestAuthenticate(queue, true, out, kLogin, kPassword,
                                         std::string(kClientToken));
  }
  // Makes the token on the server itself without a request, so the journal gets no entry. The
  // redirect test depends on that.
  std::string liveToken() { return server.issueToken(kLogin, kClientToken); }
};

TEST_F(EndpointAPITest, OutcomesByStatusAndAnswer) {
  // One row: prepare the server, make the call, then compare the result and look for a text in the
  // log.
  struct Case {
    const char* name;
    std::function<void(FakeLegacyAccountServer&)> arrange;
    std::function<RequestResult()> call;
    RequestResult expected;
    const char* logged;
  };
  // The token is issued when the row's call runs and not when the table is built, so it comes
  // after the row's arrangement of the server.
  const auto validateLive = [this] {
    return endpoint::requestValidate(queue, true, kClientToken, liveToken());
  };
  const auto refreshLive = [this] {
    endpoint::User out;
    return endpoint::requestRefresh(queue, true, out, kClientToken, liveToken());
  };
  const auto authenticateRowan = [this] {
    endpoint::User out;
    return authenticate(out);
  };
  const auto none = [](FakeLegacyAccountServer&) {};
  // 403 means Unauthorized, 410 Gone, 429 Busy, and 500 and 503 Unavailable. A 200 whose body
  // cannot be read as the record is InvalidResponse, while an unknown key is merely logged and the
  // request still succeeds.
  const Case cases[] = {
      {"validate 204", none, validateLive, RequestResult::Success, ""},
      {"validate of an unknown token: 403",
       none,
       [this] {
         return endpoint::requestValidate(queue, true, kClientToken, "not-a-token");
       },
       RequestResult::Unauthorized, "Code: 403"},
      {"validate bound to another client: 403",
       none,
       [this] {
         return endpoint::requestValidate(queue, true, "ffffffffffffffffffffffffffffffff",
                                          liveToken());
       },
       RequestResult::Unauthorized, "Code: 403"},
      {"migrated: 410", [](auto& fake) { fake.setMigrated(kLogin, true); }, authenticateRowan,
       RequestResult::Gone, "Code: 410"},
      {"500", [](auto& fake) { fake.failNext(500); }, authenticateRowan, RequestResult::Unavailable,
       "Code: 500"},
      {"429", [](auto& fake) { fake.failNext(429); }, validateLive, RequestResult::Busy,
       "Code: 429"},
      {"503", [](auto& fake) { fake.failNext(503); }, refreshLive, RequestResult::Unavailable,
       "Error: , Code: 503"},
      {"200 that is not JSON",
       [](auto& fake) { fake.setAnswerFault(FakeLegacyAccountServer::AnswerFault::EmptyBody); },
       authenticateRowan, RequestResult::InvalidResponse, "Deserialization failed"},
      {"200 with a number for the token",
       [](auto& fake) { fake.setAnswerFault(FakeLegacyAccountServer::AnswerFault::WrongType); },
       refreshLive, RequestResult::InvalidResponse, "Expected string value"},
      {"200 with an unknown key",
       [](auto& fake) { fake.setAnswerFault(FakeLegacyAccountServer::AnswerFault::UnknownKey); },
       refreshLive, RequestResult::Success, "Unknown key"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Remembers how many records there were before this row. Without it, the "Code: 403" of one
    // row would also satisfy the next.
    const std::size_t seen = log.records().size();
    const auto logged = [&](const std::string& text) {
      // Both iterators have to come from the same container, so the records are taken once into a
      // local before the older ones are skipped.
      const auto records = log.records();
      return anyContains({records.begin() + seen, records.end()}, text);
    };
    // Migration and answer faults stay set on the server until changed, so they are cleared before
    // the row arranges its own.
    server.setMigrated(kLogin, false);
    server.setAnswerFault(FakeLegacyAccountServer::AnswerFault::None);
    test.arrange(server);
    EXPECT_EQ(test.call(), test.expected);
    EXPECT_TRUE(logged(test.logged));
    // The row with the unknown key may warn, but a success must not log an error.
    if (test.expected == RequestResult::Success) {
      EXPECT_FALSE(logged("Error: "));
    }
  }
}

// The extra key costs one warning, and the known fields are still filled in.
TEST_F(EndpointAPITest, UnknownKeyGivesExactlyOneWarningAndTheAnswer) {
  server.setAnswerFault(FakeLegacyAccountServer::AnswerFault::UnknownKey);
  endpoint::User out;
  EXPECT_EQ(authenticate(out), RequestResult::Success);
  EXPECT_EQ(log.count("Unknown key"), 1u);
  EXPECT_EQ(out.user.id, "5e1f0c2a9b8d4e7f");
  EXPECT_FALSE(out.accessToken.empty());
}

// The answer is held back for 3 s and the request gives up after 300 ms. Running out of time
// counts as Offline, not as Unavailable, which stands for a server that answered with an error.
TEST_F(EndpointAPITest, ServerThatDoesNotAnswerInTimeIsOffline) {
  endpoint::setRequestTimeoutForTesting(300ms);
  server.setDelay(3s);
  endpoint::User out;
  EXPECT_EQ(authenticate(out), RequestResult::Offline);
  EXPECT_TRUE(log.contains("Error: "));
  server.setDelay(0ms);
}

// The weak pointer is taken first and then the fixture's queue is released. Each request finds no
// queue, logs that once and returns Offline, hence two log lines and an empty journal.
TEST_F(EndpointAPITest, ReleasedQueueSendsNothing) {
  std::weak_ptr<varnok::net::NetQueue> released = queue;
  queue.reset();
  endpoint::User out;
  EXPECT_EQ(endpoint::requestAuthenticate(released, true, out, kLogin, kPassword, std::nullopt),
            RequestResult::Offline);
  EXPECT_EQ(endpoint::requestInvalidate(released, true, kClientToken, "t"),
            RequestResult::Offline);
  EXPECT_EQ(log.count("Unable to use endpoiint, no available Netqueue"), 2u);
  EXPECT_TRUE(server.journal().empty());
}

// One token's life in five requests: two logins, a refresh that replaces the token and ends the
// old one, a validation, and an invalidation that ends the new one. The first login sends no
// client token and gets one of 32 characters back; the second gets back the one it sent.
TEST_F(EndpointAPITest, RequestsArePostsOfTheirRecords) {
  endpoint::User out;
  ASSERT_EQ(endpoint::requestAuthenticate(queue, true, out, kLogin, kPassword, std::nullopt),
            RequestResult::Success);
  const std::string minted = out.clientToken;
  EXPECT_EQ(minted.size(), 32u);
  ASSERT_EQ(authenticate(out), RequestResult::Success);
  EXPECT_EQ(out.clientToken, kClientToken);
  const std::string token = out.accessToken;
  ASSERT_EQ(endpoint::requestRefresh(queue, true, out, kClientToken, token),
            RequestResult::Success);
  EXPECT_FALSE(server.isLive(token));
  const std::string refreshed = out.accessToken;
  ASSERT_EQ(endpoint::requestValidate(queue, true, kClientToken, refreshed),
            RequestResult::Success);
  ASSERT_EQ(endpoint::requestInvalidate(queue, true, kClientToken, refreshed),
            RequestResult::Success);
  EXPECT_FALSE(server.isLive(refreshed));

  const auto journal = server.journal();
  ASSERT_EQ(journal.size(), 5u);
  const char* paths[] = {"/authenticate", "/authenticate", "/refresh", "/validate", "/invalidate"};
  // The first body has no "clientToken" because none was given, and the last has no "requestUser".
  // That flag is the text "true", not a boolean. The bodies are compared as parsed JSON, so
  // spacing does not matter.
  const std::string bodies[] = {
      R"({"agent": {"name": "Quillmere", "version": "1"}, "username": ")" + std::string(kLogin) +
          R"(", "password": ")" + kPassword + R"(", "requestUser": "true"})",
      R"({"agent": {"name": "Quillmere", "version": "1"}, "username": ")" + std::string(kLogin) +
          R"(", "password": ")" + kPassword + R"(", "clientToken": ")" + kClientToken +
          R"(", "requestUser": "true"})",
      R"({"accessToken": ")" + token + R"(", "clientToken": ")" + kClientToken +
          R"(", "requestUser": "true"})",
      R"({"accessToken": ")" + refreshed + R"(", "clientToken": ")" + kClientToken +
          R"(", "requestUser": "true"})",
      R"({"accessToken": ")" + refreshed + R"(", "clientToken": ")" + kClientToken + R"("})",
  };
  for (std::size_t i = 0; i < journal.size(); ++i) {
    EXPECT_EQ(journal[i].method, "POST");
    EXPECT_EQ(journal[i].path, paths[i]);
    EXPECT_EQ(journal[i].header("Content-Type"), "application/json");
    EXPECT_TRUE(json_test::jsonEq(json_test::parsed(journal[i].body), json_test::parsed(bodies[i])))
        << paths[i];
  }
}

// A 307 asks the client to repeat the POST with its body at the new address, which would hand
// password and tokens to the target. The request ends as Offline, and the target's empty journal
// shows that nothing arrived there.
TEST_F(EndpointAPITest, RedirectIsNotFollowedWithTheSecrets) {
  fakes::FakeHttpService redirecting;
  const std::string target = server.baseUrl();
  for (const char* path : {"/authenticate", "/validate"}) {
    redirecting.route("POST", path, [target, path](const fakes::FakeRequest&) {
      return fakes::FakeResponse::redirect(target + path, 307);
    });
  }
  // The flag is false in these calls, so the staging address is the one to replace, and it has to
  // be in place before the first request.
  BuildInfo info = buildInfo();
  info.accountAuthStagingUrl = redirecting.baseUrl();
  setBuildInfoForTesting(info);
  endpoint::User out;
  EXPECT_EQ(endpoint::requestAuthenticate(queue, false, out, kLogin, kPassword, std::nullopt),
            RequestResult::Offline);
  EXPECT_EQ(endpoint::requestValidate(queue, false, kClientToken, liveToken()),
            RequestResult::Offline);
  EXPECT_EQ(redirecting.journal().size(), 2u);
  EXPECT_TRUE(server.journal().empty());
  EXPECT_TRUE(log.contains("Error: redirect not followed, Code: 307"));
  queue.reset();  // before the redirecting fake goes
}

// The token is unknown to the staging server, so Unauthorized is its answer. The two journals show
// which server was asked.
TEST_F(EndpointAPITest, ProductionFlagChoosesTheServer) {
  EXPECT_EQ(endpoint::requestValidate(queue, false, kClientToken, "t"),
            RequestResult::Unauthorized);
  EXPECT_EQ(staging.journal().size(), 1u);
  EXPECT_TRUE(server.journal().empty());
}

}  // namespace
