/*
 * Runs the crash reporter against a fake HTTP store and checks what it posts, which texts it
 * scrubs and how the store's answers hold back later posts. The fixture gives the poster a clock
 * that the test owns, so a back-off passes by assignment instead of by waiting. A test usually
 * scripts an answer, captures a record, waits for the post and then polls the poster's deadline or
 * the captured log, because the answer is handled after the post has arrived. The reporter is a
 * single static instance, so SetUp replaces it and TearDown destroys it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/src/logging/LogStatements.h"
#include "common/src/net/CurlApi.h"
#include "common/src/utils/SentryAPI.h"
#include "common/src/utils/SentryPoster.h"
#include "tests/fakes/FakeCrashStore.h"
#include "tests/fakes/RawSocketServer.h"
#include "tests/support/environment/Eventually.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/support/json/JsonTestSupport.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

// Expected unchanged in the X-Sentry-Auth header.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
// The reporter splits this form: the source position before the closing bracket becomes the
// culprit, and the message is that position followed by the text after the bracket,
// "Worker.cpp(12) Disk full".
constexpr const char* kRecord = "[Error: 2021-01-02 03:04:05: Worker.cpp(12)] Disk full";
constexpr std::int64_t kStart = 1'700'000'000'000;  // the injected wall clock's first reading

// A crash reporter posting to a fake store, with a wall clock the test moves.
class SentryPosterTest : public ::testing::Test {
 protected:
  // A failed load ends SetUp before a poster is made, and gtest then skips the test body.
  void SetUp() override {
    ASSERT_TRUE(varnok::net::CurlApi::load());
    start(store_.host(), "1");
  }
  // Has to happen here, while now_ still exists: the poster's clock callback holds this fixture's
  // pointer, and the members go away only after TearDown.
  void TearDown() override { SentryAPI::destroyInstanceForTesting(); }

  // Can be called again within a test to swap in another host or an empty setting; the old
  // reporter goes first.
  void start(const std::string& host, const std::string& projectId) {
    SentryAPI::destroyInstanceForTesting();
    SentryAPI::initialize("launcher-core@1.2.3", host, projectId, kKey,
                          {"Debian GNU/Linux 12", "6.1", "x86_64"},
                          SentryPoster::factory([this] { return now_.load(); }));
    // Set after initialize() has put in the three platform tags, which gives the tag order that
    // the envelope test expects.
    SentryAPI::setTag("application_type", "QuillmereLauncher");
  }
  SentryAPI& sentry() { return *SentryAPI::instance(); }
  // True once the store has handled `posts` posts.
  bool received(std::size_t posts) {
    // Counts all posts since the store was made, so a second capture waits for 2. It accepts more
    // than asked for; a test that must rule out extra posts compares the size afterwards.
    return eventually([&] { return store_.posts().size() >= posts; });
  }
  // Needs a reporter started with both host and project id. Without one of them transport() is
  // null, and so would be the pointer dereferenced here.
  SentryPoster& poster() { return *dynamic_cast<SentryPoster*>(sentry().transport()); }

  // Captures kRecord and waits for the store to have `posts` posts.
  Json::Value captureAndReceive(std::size_t posts = 1) {
    sentry().captureMessage(logging::Level::Error, kRecord);
    // gtest's fatal assertions need a void function, so a time-out is only recorded here, and the
    // empty check below keeps back() from being called on an empty vector.
    EXPECT_TRUE(received(posts));
    const auto bodies = store_.bodies();
    return bodies.empty() ? Json::Value() : json_test::parsed(bodies.back());
  }

  testsupport::LogCapture log_;  // first: it sets up a reporter of its own, replaced in SetUp
  fakes::FakeCrashStore store_;
  // In milliseconds. Atomic because the poster may read it while the test moves it.
  std::atomic<std::int64_t> now_{kStart};
};

TEST_F(SentryPosterTest, EventGoesToTheStoreWithItsEnvelopeAndBody) {
  const Json::Value body = captureAndReceive();
  const fakes::FakeRequest post = store_.posts().at(0);
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/api/1/store/");
  EXPECT_EQ(post.header("X-Sentry-Auth"),
            std::string("Sentry sentry_version=7, sentry_key=") + kKey +
                ", sentry_client=sentry-light-native/0.1");
  EXPECT_EQ(post.header("User-Agent"), "sentry-light-native/0.1");
  EXPECT_EQ(post.header("Content-Type"), "application/json");

  // JsonCpp keeps an object's members sorted by name, hence the alphabetical list. The match is
  // exact, so an added field fails the test as much as a lost one.
  EXPECT_THAT(body.getMemberNames(),
              ElementsAre("breadcrumbs", "culprit", "event_id", "extra", "level", "message",
                          "platform", "release", "tags", "timestamp"));
  // 12 + 1 + 19 makes 32 hex digits without dashes, the 13th being the UUID version.
  EXPECT_THAT(body["event_id"].asString(), MatchesRegex("^[0-9a-f]{12}4[0-9a-f]{19}$"));
  EXPECT_EQ(body["culprit"].asString(), "Worker.cpp(12)");
  EXPECT_EQ(body["message"].asString(), "Worker.cpp(12) Disk full");
  EXPECT_EQ(body["level"].asString(), "error");
  EXPECT_EQ(body["platform"].asString(), "");
  EXPECT_EQ(body["release"].asString(), "launcher-core@1.2.3");
  EXPECT_TRUE(body["breadcrumbs"].isObject());  // the request queue's own lines may be there
  EXPECT_TRUE(body["extra"].isObject() && body["extra"].empty());
  // Tags travel as an array of two-element arrays. They are joined to name=value here so that one
  // matcher checks names, values and order.
  std::vector<std::string> tags;
  for (const Json::Value& tag : body["tags"])
    tags.push_back(tag[0].asString() + "=" + tag[1].asString());
  EXPECT_THAT(tags, ElementsAre("platform=Debian GNU/Linux 12", "platform_version=6.1",
                                "platform_arch=x86_64", "application_type=QuillmereLauncher"));
}

// One row of the scrubbing table. The texts are sought in the raw JSON, not in parsed values, so
// escapes and quotes count exactly as they were sent.
struct ScrubCase {
  const char* name;
  std::function<void(SentryAPI&)> arrange;  // registrations, breadcrumbs, extras
  std::string report;                       // the captured record
  std::vector<std::string> absent;          // texts the posted body must not hold
  std::vector<std::string> present;         // texts it must hold
};

class SentryPostScrubTest : public SentryPosterTest,
                            public ::testing::WithParamInterface<ScrubCase> {};

void addCrumb(SentryAPI& sentry, const std::string& message) {
  sentry::details::SentryBreadCrumb crumb;
  crumb.message = message;
  // addBreadcrumb() takes what lockEvent() returns, so the event has to be locked before the crumb
  // goes in.
  auto held = sentry.lockEvent();
  sentry.addBreadcrumb(held, std::move(crumb));
}

TEST_P(SentryPostScrubTest, PostedBodyHoldsNoRegisteredSecret) {
  GetParam().arrange(sentry());
  sentry().captureMessage(logging::Level::Error, GetParam().report);
  ASSERT_TRUE(received(1));
  // The test needs the body in both forms: raw for the substring checks, parsed for the culprit.
  const std::string body = store_.bodies().at(0);
  const Json::Value parsed = json_test::parsed(body);
  EXPECT_EQ(parsed["culprit"].asString(), "Worker.cpp(12)");  // found before scrubbing
  for (const std::string& text : GetParam().absent)
    EXPECT_THAT(body, Not(HasSubstr(text)));
  for (const std::string& text : GetParam().present)
    EXPECT_THAT(body, HasSubstr(text));
}

// The first two rows enclose the minimum length: a three-byte text stays in the body, while a
// four-byte one becomes "...".
INSTANTIATE_TEST_SUITE_P(
    Table, SentryPostScrubTest,
    ::testing::Values(
        ScrubCase{"ThreeBytesAreNotRegistered",
                  [](SentryAPI&) { SentryAPI::addToLoggingBlacklist("abc"); },
                  "[Error: t: Worker.cpp(12)] abc",
                  {},
                  {"Worker.cpp(12) abc"}},
        ScrubCase{"FourBytesAreRegistered",
                  [](SentryAPI&) { SentryAPI::addToLoggingBlacklist("abcd"); },
                  "[Error: t: Worker.cpp(12)] abcd",
                  {"abcd"},
                  {"Worker.cpp(12) ..."}},
        ScrubCase{"DuplicateRegistrationKeepsOneEntry",
                  [](SentryAPI&) {
                    // The expected text ends with the closing quote of the JSON string, so exactly
                    // three dots must follow the position even though the secret was registered
                    // twice.
                    SentryAPI::addToLoggingBlacklist("hunter22");
                    SentryAPI::addToLoggingBlacklist("hunter22");
                  },
                  "[Error: t: Worker.cpp(12)] hunter22",
                  {"hunter22"},
                  {"Worker.cpp(12) ...\""}},
        ScrubCase{"SecretTwiceIsReplacedTwice",
                  [](SentryAPI&) { SentryAPI::addToLoggingBlacklist("hunter22"); },
                  "[Error: t: Worker.cpp(12)] hunter22 and hunter22",
                  {"hunter22"},
                  {"Worker.cpp(12) ... and ..."}},
        ScrubCase{"DoubledBackslashFormInsideExtra",
                  [](SentryAPI& sentry) {
                    // JSON writes each backslash as two, so the registered text does not occur
                    // byte for byte in the body. The user name must still be gone, while the rest
                    // of the path stays.
                    SentryAPI::addToLoggingBlacklist("C:\\Users\\robin");
                    Json::Value settings;
                    settings["gameDir"] = "C:\\Users\\robin\\games";
                    sentry.setExtra("settings", settings);
                  },
                  kRecord,
                  {"robin"},
                  {"games"}},
        ScrubCase{"NonAsciiPathInsideExtra",
                  [](SentryAPI& sentry) {
                    SentryAPI::addToLoggingBlacklist("/home/J\xc3\xbcrgen");
                    Json::Value settings;
                    settings["gameDir"] = "/home/J\xc3\xbcrgen/games";
                    sentry.setExtra("settings", settings);
                  },
                  kRecord,
                  {"rgen", "J\\u00fc", "J\xc3\xbc"},
                  {"games"}},
        ScrubCase{"SecretRegisteredAfterItsBreadcrumb",
                  [](SentryAPI& sentry) {
                    // The order is the point: the crumb is stored before its secret is known, so
                    // scrubbing crumbs only as they are added would let this one through.
                    addCrumb(sentry, "Signed in as gamer-robin-77");
                    SentryAPI::addToLoggingBlacklist("gamer-robin-77");
                  },
                  kRecord,
                  {"gamer-robin-77"},
                  {"Signed in as ..."}},
        ScrubCase{"ShortSecretInsideALongerOne",
                  [](SentryAPI&) {
                    // The short secret is registered first on purpose. Replacing it first inside
                    // the longer one would give "token-of-...-1234", which the longer entry no
                    // longer matches, so the longer one has to be replaced as a whole.
                    SentryAPI::addToLoggingBlacklist("robin");
                    SentryAPI::addToLoggingBlacklist("token-of-robin-1234");
                  },
                  "[Error: t: Worker.cpp(12)] robin has token-of-robin-1234",
                  {"robin", "token-of", "1234"},
                  {"Worker.cpp(12) ... has ..."}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SentryPosterTest, The301stBreadcrumbEvictsTheFirst) {
  // The poster's queue says from its own thread that it started, which is a breadcrumb too:
  // it must come before the test's own ones.
  ASSERT_TRUE(eventually([&] { return log_.contains("NetQueue: worker thread started."); }));
  // With room for 300, crumbs 2 to 301 remain, oldest first. A line from the queue arriving among
  // them would take one place and make crumb 3 the first.
  for (int i = 1; i <= 301; ++i)
    addCrumb(sentry(), "crumb " + std::to_string(i));
  const Json::Value crumbs = captureAndReceive()["breadcrumbs"]["values"];
  ASSERT_EQ(crumbs.size(), 300u);
  EXPECT_EQ(crumbs[0]["message"].asString(), "crumb 2");
  EXPECT_EQ(crumbs[299]["message"].asString(), "crumb 301");
}

struct BackOffCase {
  const char* name;
  int status;
  std::string header;  // empty: none
  std::string value;
  // Counted from the clock's reading when the answer is handled. Negative values are kept: -4 puts
  // the deadline four seconds before kStart.
  std::int64_t seconds;
};

class SentryBackOffTest : public SentryPosterTest,
                          public ::testing::WithParamInterface<BackOffCase> {};

TEST_P(SentryBackOffTest, StoreAnswerSetsTheBackOffAndCapturesWaitForIt) {
  const BackOffCase& c = GetParam();
  auto answer = fakes::FakeResponse::text("", c.status);
  if (!c.header.empty())
    answer.headers.emplace_back(c.header, c.value);
  store_.script(answer);
  captureAndReceive();
  // The clock still stands at kStart when the answer is handled, so the deadline is exact: "2.6"
  // rounds to 3 and gives 1'700'000'003'000.
  const std::int64_t deadline = kStart + c.seconds * 1000;
  // The store having the post does not mean that the poster has handled the answer yet, hence the
  // polling.
  ASSERT_TRUE(eventually([&] { return poster().backOffDeadlineMs() == deadline; }))
      << poster().backOffDeadlineMs();
  EXPECT_TRUE(log_.contains("Rate limiting activated (" + std::to_string(c.status) +
                            "). Instructed to back off for " + std::to_string(c.seconds) +
                            " seconds."));
  store_.clearScript();

  // Captures up to the deadline are dropped at once; the first after it is posted.
  if (deadline >= kStart) {
    // This block is left out for the -4 row, whose deadline has already passed at kStart.
    sentry().captureMessage(logging::Level::Error, kRecord);
    // Tests the limit itself: a capture at exactly the deadline is still dropped. In a row with 0
    // seconds both captures happen at kStart and are dropped for the same reason.
    now_ = deadline;
    sentry().captureMessage(logging::Level::Error, kRecord);
    EXPECT_EQ(store_.posts().size(), 1u);
  }
  // One millisecond past the deadline is enough to post again. The max keeps the clock from
  // running backwards in the -4 row, where it becomes kStart + 1 instead of kStart - 3999.
  now_ = std::max(deadline, kStart) + 1;
  captureAndReceive(2);
  // A capture that was kept for later instead of dropped would raise this count.
  EXPECT_EQ(store_.posts().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SentryBackOffTest,
    ::testing::Values(BackOffCase{"TooManyWithoutHeader", 429, "", "", 60},
                      BackOffCase{"LowerCaseHeader", 429, "retry-after", "2.6", 3},
                      BackOffCase{"MixedCaseHeader", 429, "Retry-After", "2.6", 3},
                      BackOffCase{"NotANumber", 429, "Retry-After", "abc", 0},
                      BackOffCase{"NegativeEndsAtOnce", 429, "Retry-After", "-4.6", -4},
                      BackOffCase{"UnavailableLikeTooMany", 503, "retry-after", "2.6", 3},
                      BackOffCase{"HugeIsClampedToADay", 429, "Retry-After", "1e300", 86400},
                      BackOffCase{"EmptyValueIsTheDefault", 503, "Retry-After", "", 60}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SentryPosterTest, AnswerArrivingDuringABackOffIsCancelled) {
  auto tooMany = fakes::FakeResponse::text("", 429);
  tooMany.headers.emplace_back("Retry-After", "100");
  store_.script(tooMany);
  captureAndReceive();
  ASSERT_TRUE(eventually([&] { return poster().backOffDeadlineMs() == kStart + 100'000; }));

  now_ = kStart + 200'000;  // past the deadline: the next capture is posted
  auto slow = fakes::FakeResponse::text("{\"id\":\"0123456789abcdef\"}");
  // The answer has 25 bytes, so it takes 13 chunks and over two seconds, which leaves time to move
  // the clock while data is still coming in.
  slow.chunkSize = 2;
  slow.chunkDelay = 200ms;
  store_.script(slow);
  sentry().captureMessage(logging::Level::Error, kRecord);
  // The clock may be turned back only after this post has arrived; earlier, the capture itself
  // could fall into the back-off and be dropped.
  ASSERT_TRUE(received(2));
  // Going back below kStart + 100'000 puts the first answer's deadline ahead again, so no second
  // 429 is needed.
  now_ = kStart + 50'000;  // the answer's data now arrives during the back-off
  EXPECT_TRUE(eventually([&] { return log_.contains("NetQueue: Action aborted"); }));
  EXPECT_FALSE(log_.contains("Unknown key"));
}

TEST_F(SentryPosterTest, RefusedStoreMakesOneAttemptAndNoFurtherEvent) {
  fakes::RefusingPort refused;
  start("127.0.0.1:" + std::to_string(refused.port()), "1");
  sentry().captureMessage(logging::Level::Error, kRecord);
  ASSERT_TRUE(eventually([&] { return log_.contains("NetQueue: Action failed with result"); }));
  std::this_thread::sleep_for(500ms);  // room for a chain of posts, were there one
  // If the queue's failure line were itself captured as an event, that post would fail too and log
  // another line, and so on. A count of one shows that the chain does not start.
  EXPECT_EQ(log_.count("NetQueue: Action failed with result"), 1u);
}

TEST_F(SentryPosterTest, AnEmptySettingSendsNothing) {
  for (const auto& [host, project] : {std::pair{std::string(), std::string("1")},
                                      std::pair{store_.host(), std::string()}}) {
    start(host, project);
    // Without a host or project id no transport is made, and the capture below must cope with
    // that.
    EXPECT_EQ(sentry().transport(), nullptr);
    sentry().captureMessage(logging::Level::Error, kRecord);
  }
  // A post that is never sent cannot be waited for, so a complete reporter sends one as a marker.
  // A post from the pair with the real host and no project would show up as an extra one.
  start(store_.host(), "1");
  captureAndReceive();  // only the one capture with complete settings arrives
  EXPECT_EQ(store_.posts().size(), 1u);
}

struct AnswerCase {
  const char* name;
  fakes::FakeResponse answer;
  std::string line;  // the handler's one line for it
};

class SentryAnswerTest : public SentryPosterTest,
                         public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SentryAnswerTest, EachAnswerGivesItsOneLogLine) {
  store_.script(GetParam().answer);
  captureAndReceive();
  ASSERT_TRUE(eventually([&] { return log_.contains(GetParam().line); }));
  // Gives a repeated line time to appear before the lines are counted.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log_.count(GetParam().line), 1u);
  // The deadline is still 0, so none of these answers started a back-off, not even the 413 and the
  // 500.
  EXPECT_EQ(poster().backOffDeadlineMs(), 0);
}

// The last row looks for the start of an error record instead of a certain text, so a second error
// line of whatever kind fails it.
INSTANTIATE_TEST_SUITE_P(
    Table, SentryAnswerTest,
    ::testing::Values(
        AnswerCase{"PayloadTooLarge", fakes::FakeResponse::text("", 413),
                   "Payload too large response."},
        AnswerCase{"NotJson", fakes::FakeResponse::text("<html>busy</html>"),
                   "Deserialization failed"},
        AnswerCase{"ExtraKeys", fakes::FakeResponse::text("{\"id\":\"x\",\"queue\":3}"),
                   "queue: Unknown key"},
        AnswerCase{"OtherStatus", fakes::FakeResponse::text("", 500), "[Error"}),
    [](const auto& info) { return std::string(info.param.name); });

// As with strtod, leading blanks and trailing text are ignored. It also reads "inf" and "nan" as
// numbers, but these give the default of 60 instead of being clamped to a day, while -1e300 is
// clamped to -86400.
TEST(SentryBackOffSecondsTest, ReadsLikeStrtodAndClamps) {
  EXPECT_EQ(sentry::backOffSeconds(" 2.6s"), 3);
  EXPECT_EQ(sentry::backOffSeconds("-0.4"), 0);
  EXPECT_EQ(sentry::backOffSeconds("-1e300"), -86400);
  EXPECT_EQ(sentry::backOffSeconds("inf"), 60);
  EXPECT_EQ(sentry::backOffSeconds("nan"), 60);
}

}  // namespace
