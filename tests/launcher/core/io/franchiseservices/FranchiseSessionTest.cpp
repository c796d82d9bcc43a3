// The franchise session token: its request, its answers and its expiry.

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/src/build/BuildInfo.h"
#include "tests/launcher/core/io/SecretMasking.h"
#include "tests/launcher/core/io/franchiseservices/FranchiseFixture.h"

namespace franchisetest {
namespace {

using io::franchiseservices::QMTokenResponse;
using io::franchiseservices::Ticks;
using io::franchiseservices::TokenTime;

// One tick is 100 ns, so a second holds 10,000,000 of them.
constexpr std::int64_t kTicksPerSecond = 10'000'000;

// Sets TZ for the life of the object, then puts the old value back.
class PinnedTimeZone {
 public:
  explicit PinnedTimeZone(const char* zone) {
    // The value is copied into a string before setenv runs, because the pointer from getenv may no
    // longer be valid once the environment changes.
    if (const char* old = std::getenv("TZ"))
      previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~PinnedTimeZone() {
    // An unset TZ and an empty one mean different things, so a variable that was absent is removed
    // again instead of being set to an empty text.
    if (previous_)
      ::setenv("TZ", previous_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was not set at construction.
  std::optional<std::string> previous_;
};

// Seconds since 1970 of a calendar time read as UTC.
std::int64_t utcSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  // std::tm counts years from 1900 and months from 0, so June 2022 is stored as year 122 and month
  // 5.
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // timegm reads the fields as UTC whatever TZ says, so the expected values do not move when a
  // test pins another zone.
  return ::timegm(&fields);
}

std::int64_t ticksOf(TokenTime time) {
  return time.time_since_epoch().count();
}

TokenTime nowTicks() {
  // The cast drops what is finer than a tick, so values from here compare exactly with other tick
  // times.
  return std::chrono::time_point_cast<Ticks>(std::chrono::system_clock::now());
}

TEST_F(FranchiseTest, TheSessionStartBodyIsCompactSortedAndFixedButForTitleAndToken) {
  const std::string token = franchise_.mintXboxToken("player-wren");
  const auto response = await(io::franchiseservices::requestSessionStart(
      token, franchise_.baseUrl(), "5E7C1", queue_));
  EXPECT_EQ(response.error, ServiceError::None);
  const auto sent = franchise_.requestsAt(Route::SessionStart);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/api/v1.0/session/start");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // The Xbox token travels in the body only.
  EXPECT_FALSE(sent[0].hasHeader("Authorization"));
  // The body is compared byte for byte: keys in alphabetical order at both levels, no blanks
  // between members, memory as a bare number and storePlatform present although empty. The calling
  // address and the version are taken from the running settings, so the test follows them when
  // they change.
  EXPECT_EQ(sent[0].body,
            R"({"device":{"applicationType":"QuillmereMX","callingIpAddress":")" +
                serviceAddresses().sessionCallingIpAddress + R"(","gameVersion":")" +
                buildInfo().version +
                R"(","id":"QuillmereLauncherQMToken","memory":0,"platform":"Windows","playFabTitleId":"5E7C1","storePlatform":"","type":"Windows"},"user":{"token":")" +
                token + R"(","tokenType":"Xbox"}})");
  expectNoLeak();
}

TEST_F(FranchiseTest, TheFakesTokenIsAcceptedWithItsTimeInEitherZone) {
  for (const char* zone : {"UTC", "America/New_York"}) {
    SCOPED_TRACE(zone);
    // The zone has to stay pinned until the answer has been read, since the end time arrives as
    // text without a zone.
    PinnedTimeZone pinned(zone);
    const auto before = nowTicks();
    const auto response = await(io::franchiseservices::requestSessionStart(
        franchise_.mintXboxToken("player-wren"), franchise_.baseUrl(), "5E7C1", queue_));
    ASSERT_EQ(response.error, ServiceError::None);
    EXPECT_EQ(franchise_.sessions().ownerOf(response.authorizationHeader), "player-wren");
    // An hour ahead, to the second the text carries.
    EXPECT_GE(ticksOf(response.validUntil), ticksOf(before) + (3600 - 2) * kTicksPerSecond);
    // The allowed window runs from 3598 s after the time taken before the call to 3601 s after the
    // time taken now. The slack covers the fraction of a second that the text cannot carry.
    EXPECT_LE(ticksOf(response.validUntil), ticksOf(nowTicks()) + (3600 + 1) * kTicksPerSecond);
    EXPECT_FALSE(response.isExpiringSoon());
  }
  // An Xbox token the service did not issue is refused.
  const auto refused = await(io::franchiseservices::requestSessionStart(
      "xbox-foreign", franchise_.baseUrl(), "5E7C1", queue_));
  // A 401 gets no error code of its own here; only the log line tells the status.
  EXPECT_EQ(refused.error, ServiceError::RequestFailed);
  EXPECT_TRUE(log_.contains("Franchise Services login request failed with http code 401 - "));
  expectNoLeak();
}

TEST_F(FranchiseTest, AnswersAreReadByTheTable) {
  // One scripted answer and what must be read from it. The header is compared even when an error
  // is expected, and it must then be empty.
  struct Case {
    const char* name;
    FakeResponse answer;
    ServiceError error;
    std::string header;
    // The expected end, by the zone's standard offset in seconds; null: see `receipt`.
    std::function<std::int64_t(std::int64_t standardOffset)> validUntilTicks;
    // When set, validUntilTicks is null and must not be called; the end is checked against a
    // window around the time of receipt instead.
    bool aDayFromReceipt = false;
  };
  // Gives the expected ticks for a calendar time in the pinned zone. With New York's offset of
  // 18000 s, Jun 14 2022 18:30:00 must come out as 23:30:00 UTC: the standard five hours are used,
  // although daylight time would be only four hours behind in June.
  const auto at = [](std::int64_t utc) {
    return [utc](std::int64_t offset) { return (utc + offset) * kTicksPerSecond; };
  };
  // For results that do not depend on the zone. The value -10'000'000 is one second before 1970,
  // expected for text that cannot be read as a time; 0 is the untouched end of a failed answer.
  const auto fixed = [](std::int64_t ticks) { return [ticks](std::int64_t) { return ticks; }; };
  const auto body = [](const std::string& text, int status = 200) {
    return FakeResponse::text(text, status);
  };
  // Breaks the body off after five bytes although the status is 200, so the failure comes from the
  // transfer and not from the status.
  const auto cut = [](FakeResponse response) {
    response.cutBodyAfter = 5;
    return response;
  };
  // The table separates a missing header from a null one: without the member the answer is
  // invalid, while null gives an empty header and no error. A number is taken over as its text. A
  // bad or missing validUntil does not fail the answer; it only changes the end, to one second
  // before 1970 or to a day after receipt.
  const std::vector<Case> cases = {
      {"abbreviated month", body(R"({"result":{"authorizationHeader":"hdr-1234","validUntil":"Jun 14 2022 18:30:00"}})"),
       ServiceError::None, "hdr-1234", at(utcSeconds(2022, 6, 14, 18, 30, 0))},
      {"full month and two blanks",
       body(R"({"result":{"authorizationHeader":"hdr-1234","validUntil":"June  4 2022 08:05:09"}})"),
       ServiceError::None, "hdr-1234", at(utcSeconds(2022, 6, 4, 8, 5, 9))},
      {"no validUntil", body(R"({"result":{"authorizationHeader":"hdr-1234"}})"),
       ServiceError::None, "hdr-1234", nullptr, true},
      {"garbage validUntil", body(R"({"result":{"authorizationHeader":"hdr-1234","validUntil":"garbage"}})"),
       ServiceError::None, "hdr-1234", fixed(-10'000'000)},
      {"a null header", body(R"({"result":{"authorizationHeader":null,"validUntil":"Jun 14 2022 18:30:00"}})"),
       ServiceError::None, "", at(utcSeconds(2022, 6, 14, 18, 30, 0))},
      {"a number as header", body(R"({"result":{"authorizationHeader":4242,"validUntil":"garbage"}})"),
       ServiceError::None, "4242", fixed(-10'000'000)},
      {"no result", body(R"({"other":{}})"), ServiceError::InvalidTokenResponse, "", fixed(0)},
      {"validUntil without header", body(R"({"result":{"validUntil":"Jun 14 2022 18:30:00"}})"),
       ServiceError::InvalidTokenResponse, "", fixed(0)},
      {"an empty object", body("{}"), ServiceError::InvalidTokenResponse, "", fixed(0)},
      {"not JSON", body("<html>"), ServiceError::InvalidTokenResponse, "", fixed(0)},
      {"a 401, body unread", body("<html>not json", 401), ServiceError::RequestFailed, "",
       fixed(0)},
      {"a body broken after a 200", cut(body(R"({"result":{"authorizationHeader":"hdr-1234"}})")),
       ServiceError::RequestFailed, "", fixed(0)},
  };
  // These two values are written by hand in this test, so they are entered in the ledger for the
  // leak check at the end to look for them.
  fakes::SecretLedger::instance().record("hdr-1234");
  fakes::SecretLedger::instance().record("xbox-table-token");
  for (const char* zone : {"UTC", "America/New_York"}) {
    PinnedTimeZone pinned(zone);
    // Seconds to add to a local standard time to reach UTC, so a zone west of Greenwich is
    // positive: 5 * 3600 = 18000.
    const std::int64_t standardOffset = std::string(zone) == "UTC" ? 0 : 5 * 3600;
    for (const Case& test : cases) {
      SCOPED_TRACE(std::string(zone) + ": " + test.name);
      franchise_.script(Route::SessionStart, test.answer);
      // Reports pile up over the rounds, and earlier cases may have left a parsing report.
      // Remembering the count lets the check below look only at what this case added.
      const std::size_t reportsBefore = LogRecorder::reports().size();
      const auto before = nowTicks();
      const auto response = await(io::franchiseservices::requestSessionStart(
          "xbox-table-token", franchise_.baseUrl(), "5E7C1", queue_));
      // Taken once the answer is here, so the moment of receipt lies between before and after.
      const auto after = nowTicks();
      EXPECT_EQ(response.error, test.error);
      EXPECT_EQ(response.authorizationHeader, test.header);
      if (test.aDayFromReceipt) {
        // Without validUntil the token lasts one day, 86400 s, counted from receipt. The exact
        // moment is unknown to the test, so both ends of the window are checked.
        EXPECT_GE(ticksOf(response.validUntil), ticksOf(before) + 86400 * kTicksPerSecond);
        EXPECT_LE(ticksOf(response.validUntil), ticksOf(after) + 86400 * kTicksPerSecond);
      } else {
        EXPECT_EQ(ticksOf(response.validUntil), test.validUntilTicks(standardOffset));
      }
      // The log line carries the real status, which is 401 for the refused case and 200 for the
      // one whose body broke off.
      if (test.error == ServiceError::RequestFailed) {
        EXPECT_TRUE(log_.contains("Franchise Services login request failed with http code " +
                                  std::to_string(test.answer.status) + " - "));
        // The body was never parsed.
        const auto reports = LogRecorder::reports();
        EXPECT_FALSE(anyContains({reports.begin() + reportsBefore, reports.end()},
                                 "Failed json parsing"));
      }
    }
  }
  expectNoLeak();
}

TEST_F(FranchiseTest, WithoutTheQueueNothingIsSentAndTheAnswerIsReadyAtOnce) {
  // Outlives the queue: the only shared owner ends with the block below, so locking this pointer
  // yields nothing.
  std::weak_ptr<varnok::net::NetQueue> gone;
  {
    auto queue = std::make_shared<varnok::net::NetQueue>();
    gone = queue;
  }
  auto future = io::franchiseservices::requestSessionStart("xbox-t", franchise_.baseUrl(), "5E7C1", gone);
  // A wait of zero finds the answer already there. A deferred future would report deferred here
  // and fail the test.
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
  const auto response = future.get();
  EXPECT_EQ(response.error, ServiceError::NoNetQueue);
  EXPECT_EQ(ticksOf(response.validUntil), 0);
  EXPECT_TRUE(log_.contains("Unable to access QuillmereServices, no available NetQueue"));
  // An empty journal means that no request of any kind reached the fake.
  EXPECT_TRUE(franchise_.journal().empty());
}

// The session's authorization header goes on the masking list as it is read: logged
// afterwards, at any level, it reaches neither the log file nor the crash events.
TEST_F(FranchiseTest, TheSessionsAuthorizationHeaderIsMaskedWhereverItIsLogged) {
  const auto response = await(io::franchiseservices::requestSessionStart(
      franchise_.mintXboxToken("player-wren"), franchise_.baseUrl(), "5E7C1", queue_));
  ASSERT_EQ(response.error, ServiceError::None);
  expectLoggedSecretMasked(response.authorizationHeader);
}

TEST_F(FranchiseTest, TheSessionStartBodyIsNeverSentOnToWhereARedirectPoints) {
  fakes::FakeHttpService elsewhere;
  // Status 307 asks a client to repeat the same method and body at the new address, so following
  // it would hand the token to the other server.
  franchise_.script(Route::SessionStart,
                    FakeResponse::redirect(elsewhere.url("/api/v1.0/session/start"), 307));
  const auto response = await(io::franchiseservices::requestSessionStart(
      "xbox-redirected-token", franchise_.baseUrl(), "5E7C1", queue_));
  // The redirect itself ends the call as a failed request.
  EXPECT_EQ(response.error, ServiceError::RequestFailed);
  EXPECT_TRUE(elsewhere.journal().empty());
}

TEST(QMTokenResponseTest, ValidUntilReadsPartialAndExtremeTexts) {
  // The expected seconds below are UTC, so the parser's zone is fixed to match.
  PinnedTimeZone pinned("UTC");
  struct Case {
    std::string text;
    std::int64_t seconds;
  };
  // Missing trailing fields count as zero, so a bare date means midnight. The empty text gives -1,
  // the same value as Dec 31 1969 23:59:59, so the result alone cannot tell the two apart. The
  // last case guards the range: 253,402,300,799 s is about 2.5e18 ticks, which fits a signed
  // 64-bit count, while the same time in nanoseconds would not.
  for (const Case& test : std::vector<Case>{
           {"Jan 01 1970 00:00:00", 0},
           {"Dec 31 1969 23:59:59", -1},
           {"", -1},
           {"Jun 14 2022", utcSeconds(2022, 6, 14, 0, 0, 0)},
           {"Jun 14 2022 18:30", utcSeconds(2022, 6, 14, 18, 30, 0)},
           {"Dec 31 9999 23:59:59", utcSeconds(9999, 12, 31, 23, 59, 59)},
       }) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(ticksOf(io::franchiseservices::parseValidUntil(test.text)),
              test.seconds * kTicksPerSecond);
  }
}

TEST(QMTokenResponseTest, ExpiresSoonFromFiveMinutesBeforeItsEnd) {
  // One fixed moment serves all cases, so the limit can be tested to the tick without the clock
  // moving on.
  const TokenTime now = nowTicks();
  struct Case {
    const char* name;
    TokenTime validUntil;
    bool expiringSoon;
  };
  // The limit itself is not yet soon: exactly 300 s ahead gives false, and 100 ns less gives true.
  // A default time, the epoch, is long past and so expiring.
  for (const Case& test : std::vector<Case>{{"now + 300 s", now + 300s, false},
                                            {"one tick less", now + 300s - Ticks(1), true},
                                            {"the epoch", TokenTime{}, true},
                                            {"a day ahead", now + 24h, false}}) {
    SCOPED_TRACE(test.name);
    QMTokenResponse token;
    token.validUntil = test.validUntil;
    // The same error value in each case leaves validUntil as the only thing that varies.
    token.error = ServiceError::None;
    EXPECT_EQ(token.isExpiringSoonAt(now), test.expiringSoon);
  }
  // An unusable token reports itself as expiring, so code that looks only at the expiry does not
  // go on using it.
  EXPECT_TRUE(QMTokenResponse::unusable().isExpiringSoon());
}

}  // namespace
}  // namespace franchisetest
