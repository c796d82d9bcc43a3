/*
 * Drives one test body from a table of single bad answers. A row says which path answers, how the
 * answer is built, which call provokes it and the status that must come out. The body first brings
 * the launcher into the state that call needs, using healthy answers, then arms the bad one and
 * makes the call. A second fake service acts as the redirect target, and its empty journal is the
 * proof that nothing was followed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/launcher/core/io/xal/XalFlowsFixture.h"

// A hostile identity service: redirects towards another host, numbers no answer should carry,
// ids that are not ids. Each answer is served once at one path while the launcher signs in or
// asks for a token; the launcher must end that call with the answer's status, never follow a
// redirect (the second service, another host, sees nothing), and keep the signed-in user.
namespace {

using io::XalStatus;
using fakes::FakeResponse;

class XalHostileAnswersTest;

// Chooses the preparation as well as the call. An interactive sign-in starts with nobody, a silent
// one needs a stored refresh key from an earlier session, and a token request needs a user who is
// signed in.
enum class Step { InteractiveSignIn, SilentSignIn, Token };

struct HostileCase {
  const char* name;
  const char* path;
  // A function and not a ready answer, because a redirect has to name the address of the second
  // service, which exists only once the test's fixture does.
  std::function<FakeResponse(XalHostileAnswersTest&)> answer;
  Step step;
  XalStatus expected;
};

class XalHostileAnswersTest : public XalFlowsFixture,
                              public ::testing::WithParamInterface<HostileCase> {
 public:
  // Another service on another port of the machine: a host the secrets must never reach.
  fakes::FakeIdentityService elsewhere;
};

// Keeps the same path on the other host, so a followed redirect would look like a normal request
// there. Statuses 307 and 308 ask the client to repeat method and body, which would carry the code
// or key along.
FakeResponse redirectElsewhere(XalHostileAnswersTest& t, const char* path, int status) {
  return FakeResponse::redirect(t.elsewhere.baseUrl() + path, status);
}

// Sets the type explicitly, so that an answer is refused for its content and not because it is
// labelled as plain text.
FakeResponse json(std::string body, int status = 200) {
  FakeResponse answer = FakeResponse::text(std::move(body), status);
  answer.contentType = "application/json";
  return answer;
}

// Pastes the lifetime into the JSON as it stands. A row can therefore pass forms that a numeric
// parameter could not carry, such as 1e19, 1.5 or a quoted "3600".
FakeResponse tokenLasting(const std::string& expiresIn) {
  return json("{\"token\":\"rp-hostile\",\"expiresIn\":" + expiresIn + "}");
}

// Everything but the id is well formed, so the id alone decides the outcome.
FakeResponse userWithId(const std::string& xuid) {
  return json("{\"userToken\":\"user-hostile\",\"xuid\":\"" + xuid +
              "\",\"gamertag\":\"Mallory\",\"userHash\":\"uhs1\",\"pictureUrl\":\"\"}");
}

// Lifetimes are held to whole seconds up to one day: 86400 is accepted and 86401 refused. Of the
// large ones, 1e19 exceeds the signed 64-bit limit of about 9.22e18, while 9e18 fits but overflows
// once turned into finer clock units. Among the ids, 18446744073709551616 is 2^64, one more than
// 64 bits can hold; the blank and the trailing letter catch a parser that skips or stops early.
const HostileCase kCases[] = {
    {"CodeExchangeRedirected307", "/token",
     [](auto& t) { return redirectElsewhere(t, "/token", 307); }, Step::InteractiveSignIn,
     XalStatus::ContentDecodeError},
    {"CodeExchangeRedirected308", "/token",
     [](auto& t) { return redirectElsewhere(t, "/token", 308); }, Step::InteractiveSignIn,
     XalStatus::ContentDecodeError},
    {"CodeExchangeRedirected302", "/token",
     [](auto& t) { return redirectElsewhere(t, "/token", 302); }, Step::InteractiveSignIn,
     XalStatus::ContentDecodeError},
    {"AuthorizationRedirected307", "/authorize",
     [](auto& t) { return redirectElsewhere(t, "/authorize", 307); }, Step::InteractiveSignIn,
     XalStatus::ContentDecodeError},
    {"RefreshRedirected308", "/token", [](auto& t) { return redirectElsewhere(t, "/token", 308); },
     Step::SilentSignIn, XalStatus::ContentDecodeError},
    {"RelyingPartyTokenRedirected307", "/rp-token",
     [](auto& t) { return redirectElsewhere(t, "/rp-token", 307); }, Step::Token,
     XalStatus::ContentDecodeError},
    {"ExpiryAbove64Bits", "/rp-token", [](auto&) { return tokenLasting("1e19"); }, Step::Token,
     XalStatus::ContentDecodeError},
    {"ExpiryLargestUnsigned", "/rp-token",
     [](auto&) { return tokenLasting("18446744073709551615"); }, Step::Token,
     XalStatus::ContentDecodeError},
    {"ExpiryOverflowingTheClock", "/rp-token", [](auto&) { return tokenLasting("9e18"); },
     Step::Token, XalStatus::ContentDecodeError},
    {"ExpiryNegative", "/rp-token", [](auto&) { return tokenLasting("-1"); }, Step::Token,
     XalStatus::ContentDecodeError},
    {"ExpiryBeyondADay", "/rp-token", [](auto&) { return tokenLasting("86401"); }, Step::Token,
     XalStatus::ContentDecodeError},
    {"ExpiryFraction", "/rp-token", [](auto&) { return tokenLasting("1.5"); }, Step::Token,
     XalStatus::ContentDecodeError},
    {"ExpiryAsText", "/rp-token", [](auto&) { return tokenLasting("\"3600\""); }, Step::Token,
     XalStatus::ContentDecodeError},
    {"ExpiryOfADay", "/rp-token", [](auto&) { return tokenLasting("86400"); }, Step::Token,
     XalStatus::Success},
    {"UserIdNegative", "/authorize", [](auto&) { return userWithId("-1"); },
     Step::InteractiveSignIn, XalStatus::ContentDecodeError},
    {"UserIdWithTrailingText", "/authorize", [](auto&) { return userWithId("2535400000000001x"); },
     Step::InteractiveSignIn, XalStatus::ContentDecodeError},
    {"UserIdBeyond64Bits", "/authorize",
     [](auto&) { return userWithId("18446744073709551616"); }, Step::InteractiveSignIn,
     XalStatus::ContentDecodeError},
    {"UserIdWithBlank", "/authorize", [](auto&) { return userWithId(" 2535400000000001"); },
     Step::InteractiveSignIn, XalStatus::ContentDecodeError},
    {"RefreshServerError", "/token", [](auto&) { return json("{}", 503); }, Step::SilentSignIn,
     XalStatus::ServiceOutage},
    {"RefreshWithoutTokens", "/token", [](auto&) { return json("{\"accessToken\":7}"); },
     Step::SilentSignIn, XalStatus::ContentDecodeError},
};

// Lets gtest show the row's name in failure messages instead of the bytes of the struct.
void PrintTo(const HostileCase& hostile, std::ostream* out) {
  *out << hostile.name;
}

TEST_P(XalHostileAnswersTest, EndsTheCallWithItsStatusAndReachesNoOtherHost) {
  const HostileCase& hostile = GetParam();
  openApi();
  XalUserHandle user = nullptr;
  if (hostile.step != Step::InteractiveSignIn) {
    const auto alice = signInAs("alice");
    ASSERT_EQ(alice.status, XalStatus::Success);
    user = alice.user;
    if (hostile.step == Step::SilentSignIn) {
      // No eviction: the refresh key must survive, or the silent sign-in would never get as far as
      // /token.
      ASSERT_EQ(signOut(alice.user, false), XalStatus::Success);
    }
  }
  // Armed only after the preparation. Signing in Alice also uses /token and /authorize and would
  // use up the single bad answer, leaving the real call with a healthy service.
  identity.answerPath(hostile.path, hostile.answer(*this), 1);
  switch (hostile.step) {
    case Step::InteractiveSignIn: {
      // The account is valid and ready on the page, so the sign-in gets as far as the prepared
      // answer.
      identity.armAccount("alice");
      const auto signIn = signInWithUi();
      EXPECT_EQ(signIn.status, hostile.expected);
      EXPECT_EQ(signIn.user, nullptr);
      break;
    }
    case Step::SilentSignIn: {
      const auto signIn = signInSilently();
      EXPECT_EQ(signIn.status, hostile.expected);
      // Not a refusal of the refresh key: the user stays for the next start.
      EXPECT_EQ(storageData().activeUserXuid, xuidOf("alice"));
      break;
    }
    case Step::Token: {
      // Forced, so that no cached token can stand in for the request.
      const auto answer = token(user, XalFlowsFixture::kServicesParty, true);
      EXPECT_EQ(answer.first, hostile.expected);
      // Ties text to status in both directions: a failure must not leak a token, and a success
      // must not come without one.
      EXPECT_EQ(answer.second.empty(), hostile.expected != XalStatus::Success);
      bool signedIn = false;
      // A bad token answer concerns that one request; the session goes on.
      EXPECT_EQ(api->getUserState(user, signedIn), XalStatus::Success);
      EXPECT_TRUE(signedIn);
      break;
    }
  }
  // Holds for every row, not just the redirects: whatever the answer was, the other host was never
  // contacted.
  EXPECT_TRUE(elsewhere.journal().empty()) << "a request followed the redirect";
}

INSTANTIATE_TEST_SUITE_P(Answers,
                         XalHostileAnswersTest,
                         ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
