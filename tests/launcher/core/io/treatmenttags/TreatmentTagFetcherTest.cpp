/*
 * Drives the treatment tag fetcher against a fake experimentation service and a temporary home,
 * checking the headers it sends, which answers replace the stored tags, and what it does on a
 * time-out, a released queue, an empty endpoint or a pending request. A test first prepares the
 * stored state and scripts the service, then starts the fetcher, because the fetcher works with
 * what it finds from then on. Results are read back from the tag store, the log and the JSON file
 * on disk. A subscription opened during set-up counts changes of the store, so a needless write
 * shows up as one notification too many.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/src/build/BuildInfo.h"
#include "common/src/build/Constants.h"
#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "launcher/core/io/treatmenttags/TreatmentTagFetcher.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/TreatmentTags.h"
#include "tests/fakes/FakeExperimentationService.h"
#include "tests/support/environment/Eventually.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/support/environment/TemporaryHome.h"
#include "tests/support/json/JsonTestSupport.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

// Its 36 bytes encode to 36 / 3 * 4 = 48 base64 characters without padding, the size the header
// test expects.
constexpr const char* kClientId = "3f2a6c1e-8d4b-4e7a-9c0f-1b2d3e4f5a6b";  // 36 characters

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Holds the store, service and queue that a fetcher needs, but starts no fetcher itself, so that
// each test can still change the locale, the tags on disk or the scripted answer first.
class TreatmentTagFetcherTest : public ::testing::Test {
 protected:
  // The order matters: libcurl is loaded before the queue is made, and the client id is on disk
  // before any fetcher exists. The store outlives a single test within the process, so it is
  // emptied here, before the subscription opens, and that reset stays out of the count.
  void SetUp() override {
    ASSERT_TRUE(varnok::net::CurlApi::load());
    queue_ = std::make_shared<varnok::net::NetQueue>();
    std::filesystem::create_directories(work());
    std::ofstream(work() / "clientId.txt") << kClientId;
    setLocale("en_US");
    store({}, "");
    subscription_.emplace(model::TreatmentTags::subscribe(
        [this](const model::TreatmentTags&) { ++notifications_; }, false));
  }
  // The fetcher goes first, while the queue it was given still exists; the subscription goes last,
  // as its callback writes to a member of this fixture.
  void TearDown() override {
    fetcher_.reset();
    queue_.reset();
    subscription_.reset();
  }

  std::filesystem::path work() const { return home_.workDirectory(); }
  static void setLocale(const std::string& locale) {
    model::LauncherSettings::WriteAccess settings;
    settings.get().locale = locale;
  }
  static void store(std::vector<std::string> tags, std::string entityTag) {
    model::TreatmentTags::WriteAccess access;
    access.get().tags = std::move(tags);
    access.get().entityTag = std::move(entityTag);
  }
  // Reads through peek() instead of get(). The answer test compares the notification count right
  // after this call, so reading must not count as a change.
  static model::TreatmentTags stored() {
    model::TreatmentTags::WriteAccess access;
    return access.peek();
  }
  // Writes the tags as the previous run left them in treatment_tags.json.
  void persisted(const std::vector<std::string>& tags, const std::string& entityTag) {
    // Must run before the fetcher starts, or the load does not see these tags. The temporary
    // stream below closes at the end of its statement, so the file is complete on return.
    Json::Value document(Json::objectValue);
    document["version"] = 2;
    document["entityTag"] = entityTag;
    document["tags"] = Json::Value(Json::arrayValue);
    for (const std::string& tag : tags)
      document["tags"].append(tag);
    std::ofstream(work() / "treatment_tags.json") << document.toStyledString();
  }

  // The default interval of an hour leaves a test with its first attempt only; tests that need
  // several attempts pass some milliseconds.
  void startFetcher(std::chrono::steady_clock::duration interval = 1h,
                    std::int32_t timeoutMs = TreatmentTagFetcher::kTimeoutMs) {
    fetcher_ = std::make_unique<TreatmentTagFetcher>(
        filesystem_, varnok::filesystem::path(work().string()), interval, queue_, service_.url(),
        std::nullopt, TreatmentTagFetcher::Headers{});
    fetcher_->setTimeoutForTesting(timeoutMs);
    // Fixed values, so that the platform and device type headers can be compared with constants on
    // whatever machine runs the test.
    fetcher_->setSystemFactsForTesting("Debian GNU/Linux 12", "6.1");
    fetcher_->start();
  }
  // True once the service has `count` requests: with a short interval the second attempt is
  // sent only after the first answer was handled.
  bool requested(std::size_t count) {
    return eventually([&] { return service_.requests().size() >= count; });
  }

  testsupport::TemporaryHome home_;
  testsupport::LogCapture log_;
  // Handed to the fetcher along with the service's address; both members are declared before
  // fetcher_ and therefore destroyed after it.
  varnok::filesystem::posix_filesystem filesystem_;
  fakes::FakeExperimentationService service_;
  std::shared_ptr<varnok::net::NetQueue> queue_;  // made once libcurl is loaded
  std::optional<model::Subscription> subscription_;
  // Atomic because the store may be changed from another thread while the test reads the count.
  std::atomic<int> notifications_{0};
  std::unique_ptr<TreatmentTagFetcher> fetcher_;
};

// One locale setting and the headers expected from it. An empty expected value means that the
// header must be missing, not sent empty.
struct LocaleCase {
  const char* name;
  std::string locale;
  std::string language;
  std::string region;
};

class TreatmentTagHeadersTest : public TreatmentTagFetcherTest,
                                public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(TreatmentTagHeadersTest, RequestCarriesTheInstallationsHeaders) {
  // Replaces the en_US of the set-up, and has to come before the start because the first request
  // already carries the locale.
  setLocale(GetParam().locale);
  startFetcher();
  ASSERT_TRUE(requested(1));
  const fakes::FakeRequest request = service_.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/ab");
  EXPECT_EQ(request.header("Charset"), "utf-8");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  const std::string clientId = request.header("X-MSEDGE-CLIENTID");
  EXPECT_EQ(clientId.size(), 48u);
  // The base64 form of kClientId; for instance its first three characters "3f2" become "M2Yy".
  EXPECT_EQ(clientId, "M2YyYTZjMWUtOGQ0Yi00ZTdhLTljMGYtMWIyZDNlNGY1YTZi");
  EXPECT_EQ(request.header("X-XBOX-APPVERSION"), buildInfo().version);
  EXPECT_EQ(request.header("X-XBOX-APPID"), "QuillmereLauncher");
  EXPECT_EQ(request.header("X-XBOX-PLATFORM"), "Debian GNU/Linux 12");
  EXPECT_EQ(request.header("X-XBOX-DEVICETYPE"), "6.1");
  EXPECT_FALSE(request.hasHeader("If-None-Match"));  // no entity tag stored: not sent
  const std::vector<std::pair<std::string, std::string>> localeHeaders{
      {"X-XBOX-LOCALE", GetParam().locale},
      {"X-XBOX-LANGUAGE", GetParam().language},
      {"X-XBOX-REGION", GetParam().region}};
  for (const auto& [name, value] : localeHeaders) {
    if (value.empty())
      EXPECT_FALSE(request.hasHeader(name)) << name;
    else
      EXPECT_EQ(request.header(name), value) << name;
  }
}

// The locale is cut at its first underscore only: "zh_Hant_TW" gives language "zh" and region
// "Hant_TW". Without an underscore the whole text serves as both, so "de" gives "de" and "de". An
// empty locale drops all three headers.
INSTANTIATE_TEST_SUITE_P(Table, TreatmentTagHeadersTest,
                         ::testing::Values(LocaleCase{"LanguageAndRegion", "en_US", "en", "US"},
                                           LocaleCase{"LanguageOnly", "de", "de", "de"},
                                           LocaleCase{"Empty", "", "", ""},
                                           LocaleCase{"ScriptAndRegion", "zh_Hant_TW", "zh",
                                                      "Hant_TW"}),
                         [](const auto& info) { return std::string(info.param.name); });

// One answer of the service, with the assignment before and after it. The tags are compared in
// order, so the same tags in another order count as a different assignment.
struct AnswerCase {
  const char* name;
  std::vector<std::string> before;  // tags and entity tag in treatment_tags.json at start
  std::string beforeTag;
  // Scripts the service before the fetcher starts, so the very first request meets this answer.
  std::function<void(fakes::FakeExperimentationService&)> answer;
  std::vector<std::string> after;
  std::string afterTag;
  int writes;              // notifications of the store beyond the load's own
  std::string logLine;     // a line the answer must leave; empty: none asked for
  bool reported = false;   // whether "Errors parsing response" was sent as a report
};

class TreatmentTagAnswerTest : public TreatmentTagFetcherTest,
                               public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(TreatmentTagAnswerTest, AnswerIsTakenOnlyWhenItChangesTheAssignment) {
  const AnswerCase& c = GetParam();
  persisted(c.before, c.beforeTag);
  c.answer(service_);
  // A short interval, since the test needs a second request as the sign that the first answer is
  // done with.
  startFetcher(100ms);
  ASSERT_TRUE(requested(2));  // the first answer has been handled
  const model::TreatmentTags now = stored();
  EXPECT_EQ(now.tags, c.after);
  EXPECT_EQ(now.entityTag, c.afterTag);
  // With one write expected the count is 2, with none it stays 1; a rewrite of equal tags would
  // show here although the tags themselves look right.
  EXPECT_EQ(notifications_.load(), 1 + c.writes);  // the load notifies once
  if (!c.logLine.empty()) {
    EXPECT_TRUE(log_.contains(c.logLine)) << c.logLine;
  }
  const auto reports = testsupport::LogCapture::reports();
  EXPECT_EQ(std::any_of(reports.begin(), reports.end(),
                        [](const std::string& report) {
                          return report.find("Errors parsing response. Trying to continue...") !=
                                 std::string::npos;
                        }),
            c.reported);
  // Checked only after a write: otherwise the file is still the one persisted() made, and reading
  // it would prove nothing. JsonCpp returns member names sorted, hence the alphabetical order.
  if (c.writes > 0) {
    const Json::Value file = json_test::parsed(readFile(work() / "treatment_tags.json"));
    EXPECT_THAT(file.getMemberNames(), ElementsAre("entityTag", "tags", "version"));
    EXPECT_EQ(file["version"].asInt(), 2);
    EXPECT_EQ(file["entityTag"].asString(), c.afterTag);
  }
}

// Without the second argument the answer carries no ETag, which the fetcher is expected to store
// as an empty entity tag.
fakes::FakeResponse withBody(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  auto response = fakes::FakeResponse::text(std::move(body));
  response.headers = std::move(headers);
  return response;
}

// An answer is written when its tags or its entity tag differ from the stored pair. ["b","a"] over
// ["a","b"] with the same "v1" is one write; the identical pair is none. A 304, a 500 and a body
// that is not JSON leave both values alone, and of these only the unparsable body is also sent as
// a report. An unknown member is logged, yet the tags beside it are taken.
INSTANTIATE_TEST_SUITE_P(
    Table, TreatmentTagAnswerTest,
    ::testing::Values(
        AnswerCase{"NotModified", {"a", "b"}, "v1",
                   [](auto& s) { s.script(fakes::FakeResponse::text("", 304)); },
                   {"a", "b"}, "v1", 0, ""},
        AnswerCase{"EqualAssignmentWritesNothing", {"a", "b"}, "v1",
                   [](auto& s) { s.script(withBody(R"({"Features":["a","b"]})", {{"ETag", "v1"}})); },
                   {"a", "b"}, "v1", 0, ""},
        AnswerCase{"SameTagsInAnotherOrderAreWritten", {"a", "b"}, "v1",
                   [](auto& s) { s.script(withBody(R"({"Features":["b","a"]})", {{"ETag", "v1"}})); },
                   {"b", "a"}, "v1", 1, ""},
        AnswerCase{"NewAssignmentWithLowerCaseEtag", {}, "",
                   [](auto& s) { s.setAssignment({"rvtod483", "x"}, "v2", "etag"); },
                   {"rvtod483", "x"}, "v2", 1, ""},
        AnswerCase{"NoEtagStoresAnEmptyOne", {"a"}, "v1",
                   [](auto& s) { s.script(withBody(R"({"Features":["c"]})")); },
                   {"c"}, "", 1, ""},
        AnswerCase{"HtmlPageKeepsTheTags", {"a", "b"}, "v1",
                   [](auto& s) { s.script(withBody("<html><body>Sign in to the network</body></html>")); },
                   {"a", "b"}, "v1", 0, "[Error", true},
        AnswerCase{"ServerErrorKeepsTheTags", {"a"}, "v1",
                   [](auto& s) { s.script(fakes::FakeResponse::text("busy", 500)); },
                   {"a"}, "v1", 0, " with response code 500 and error string "},
        AnswerCase{"UnknownMembersAreLoggedNotReported", {}, "",
                   [](auto& s) { s.script(withBody(R"({"Features":["a"],"Flights":[]})", {{"ETag", "v3"}})); },
                   {"a"}, "v3", 1, "Flights: Unknown key"}),
    [](const auto& info) { return std::string(info.param.name); });

// The set-up leaves no entity tag, so the "v1" in the second request can only come from the first
// answer.
TEST_F(TreatmentTagFetcherTest, EntityTagComesBackAsIfNoneMatch) {
  service_.setAssignment({"a", "b"}, "v1");
  startFetcher(100ms);
  ASSERT_TRUE(requested(2));
  EXPECT_EQ(service_.requests().at(1).header("If-None-Match"), "v1");
  EXPECT_THAT(stored().tags, ElementsAre("a", "b"));
}

TEST_F(TreatmentTagFetcherTest, TimeOutKeepsTheTags) {
  persisted({"a"}, "v1");
  auto slow = fakes::FakeResponse::text(R"({"Features":[]})");
  // Far beyond the 200 ms time-out used below. The body holds an empty list, so taking the late
  // answer would visibly wipe the stored "a".
  slow.delayBeforeHeaders = 3s;
  service_.script(slow);
  startFetcher(1h, 200);
  ASSERT_TRUE(eventually([&] { return log_.contains("with response code -100"); }));
  EXPECT_THAT(stored().tags, ElementsAre("a"));
  // The one notification is that of the load; the failed attempt adds none.
  EXPECT_EQ(notifications_.load(), 1);
}

TEST_F(TreatmentTagFetcherTest, ReleasedQueueLogsItsLineAndTheTimerGoesOn) {
  // Drops the fixture's queue before the start, so the fetcher is handed an empty pointer.
  queue_.reset();
  startFetcher(20ms);
  // One line would only prove the first attempt; three show that the timer keeps firing after a
  // failed one.
  EXPECT_TRUE(eventually([&] {
    return log_.count("Unable to access treatment service, no available NetQueue") >= 3;
  }));
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(TreatmentTagFetcherTest, AnEmptyEndpointSettingSendsNothing) {
  ServiceAddresses addresses = serviceAddresses();
  addresses.experimentationEndpoint.clear();
  const ServiceAddresses previous = setServiceAddressesForTesting(addresses);
  persisted({"a"}, "v1");
  // Built by hand because startFetcher() always passes the service's address; with std::nullopt
  // the endpoint comes from the service addresses changed above.
  fetcher_ = std::make_unique<TreatmentTagFetcher>(
      filesystem_, varnok::filesystem::path(work().string()), 20ms, queue_, std::nullopt,
      std::nullopt, TreatmentTagFetcher::Headers{});
  fetcher_->start();
  std::this_thread::sleep_for(200ms);  // some ten attempts
  // The fetcher must be gone before the previous addresses return, or a late attempt could pick up
  // a real endpoint.
  fetcher_.reset();
  setServiceAddressesForTesting(previous);
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_THAT(stored().tags, ElementsAre("a"));  // loaded, and left as loaded
  EXPECT_FALSE(log_.contains("[Error"));
}

// The service never answers, so the first request stays pending while the timer goes on. Later
// attempts must not add a second one.
TEST_F(TreatmentTagFetcherTest, OneRequestInFlightAndDestructionCancelsIt) {
  service_.script(fakes::FakeResponse::noAnswer());
  startFetcher(20ms);
  ASSERT_TRUE(requested(1));
  std::this_thread::sleep_for(300ms);  // some fifteen attempts, each finding the request pending
  EXPECT_EQ(service_.requests().size(), 1u);
  // Only the fetcher is destroyed; the queue lives on to abort the request and log the line
  // awaited below.
  fetcher_.reset();
  EXPECT_TRUE(eventually([&] { return log_.contains("NetQueue: Action aborted"); }));
}

}  // namespace
