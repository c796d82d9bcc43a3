/*
 * Checks what the context does around the sign-in calls: it filters and scrubs the library's trace
 * lines, reports and erases a stored clock skew at start-up, and merges the game's credentials
 * when the game instances change. The trace tests call the static sink directly and need no open
 * facade. The others open one and judge it by log records, breadcrumbs and the stored data.
 * Records and breadcrumbs pile up during a test, so a check either clears the records first or
 * compares counts.
 */
#include <gtest/gtest.h>

#include "launcher/core/utils/CoreFileUtils.h"
#include "launcher/core/model/GameInstances.h"
#include "tests/launcher/core/io/xal/XalFlowsFixture.h"

namespace {

// plantCredentials() must run while the facade is closed: openApi() reads the file, and closing
// lets the storage write its own version over it.
class XalContextTest : public XalFlowsFixture {
 public:
  void clearRecords() {
    std::lock_guard<std::mutex> lock(recordsMutex);
    records.clear();
  }
  // The credentials file of an earlier run: a device key (so that start-up asks nothing) and a
  // clock-skew entry.
  void plantCredentials(const std::string& clockSkew) {
    Json::Value common(Json::objectValue);
    common["ClockSkew"] = clockSkew;
    common["Xal.Production." + clientId() + ".DeviceIdentity"] = "{\"deviceToken\":\"planted\"}";
    Json::Value data(Json::objectValue);
    data["activeUserXuid"] = "";
    data["credentials"]["common"] = common;
    ASSERT_FALSE(varnok::filesystem::writeWholeFileProtected(
        filesystem, work / "launcher_msa_credentials.bin", data.toStyledString()));
  }
  // Breadcrumbs are not cleared between steps, so callers compare with an earlier count instead of
  // expecting a fixed number.
  std::size_t merges() {
    std::size_t count = 0;
    for (const std::string& crumb : log.breadcrumbs())
      count += crumb.find("Game closed, merging") != std::string::npos;
    return count;
  }
};

// The identifier filter depends on the indentation: "    titleId: " with four blanks is dropped,
// the same text with two is written. It applies at Error level too. Among the other lines
// Important becomes Info, Error and Warning keep their level, and Information, Verbose and Off
// write nothing.
TEST_F(XalContextTest, TraceFilterDropsTheIdentifiersAndMapsTheLevels) {
  struct Case {
    HCTraceLevel level;
    const char* message;
    const char* record;  // the beginning of the record; empty: nothing is written
  };
  const Case cases[] = {
      {HCTraceLevel::Important, "    clientId: 51a7", ""},
      {HCTraceLevel::Important, "    titleId: 1563415366", ""},
      {HCTraceLevel::Error, "    deviceId: d-1", ""},
      {HCTraceLevel::Important, "  titleId: 1563415366", "[Info"},
      {HCTraceLevel::Error, "refused", "[Error"},
      {HCTraceLevel::Warning, "slow", "[Warning"},
      {HCTraceLevel::Important, "signed in", "[Info"},
      {HCTraceLevel::Information, "details", ""},
      {HCTraceLevel::Verbose, "more details", ""},
      {HCTraceLevel::Off, "nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    clearRecords();
    io::XalContext::traceSink("XAL", c.level, 0, 0, c.message);
    const auto written = lockedRecords();
    if (std::string(c.record).empty()) {
      EXPECT_TRUE(written.empty());
      continue;
    }
    ASSERT_EQ(written.size(), 1u);
    // rfind with position 0 can match just at the start, so this is a test for the prefix.
    EXPECT_EQ(written[0].rfind(c.record, 0), 0u) << written[0];
    EXPECT_NE(written[0].find(std::string("XAL: ") + c.message), std::string::npos);
    EXPECT_TRUE(anyContains(log.breadcrumbs(), std::string("XAL: ") + c.message));
  }
}

TEST_F(XalContextTest, TraceLinesAreScrubbedOfKnownSecrets) {
  SentryAPI::addToLoggingBlacklist("secret-token-7777");
  io::XalContext::traceSink("XAL", HCTraceLevel::Error, 0, 0, "token secret-token-7777 refused");
  EXPECT_FALSE(anyContains(lockedRecords(), "secret-token-7777"));
  EXPECT_FALSE(anyContains(log.breadcrumbs(), "secret-token-7777"));
  // Shows that the line was written with the secret cut out; had it been dropped whole, the two
  // checks above would pass as well.
  EXPECT_TRUE(logged("refused"));
}

// The skew counts units of 100 ns, so 600000000 / 10000000 is 60 seconds. The division drops the
// fraction before the limit is applied: 609000000 gives 60 and is still usual, 610000000 gives 61
// and is not. The sign does not matter for the limit. A JSON number, or text too large for 64
// bits, gives no line.
TEST_F(XalContextTest, ClockSkewIsReportedOnceAndErased) {
  struct Case {
    std::string stored;
    std::string line;  // empty: no line
    bool unusual;
  };
  const Case cases[] = {
      {"{\"Skew\":\"600000000\"}", "ClockSkew is 600000000 (60 seconds)", false},
      {"{\"Skew\":\"610000000\"}", "ClockSkew is 610000000 (61 seconds)", true},
      {"{\"Skew\":\"-610000000\"}", "ClockSkew is -610000000 (-61 seconds)", true},
      {"{\"Skew\":\"609000000\"}", "ClockSkew is 609000000 (60 seconds)", false},
      {"{\"Skew\":600000000}", "", false},
      // Only whole decimal text is a skew.
      {"{\"Skew\":\"600000000s\"}", "", false},
      {"{\"Skew\":\" 600000000\"}", "", false},
      {"{\"Skew\":\"99999999999999999999\"}", "", false},
      {"{\"Skew\":\"-9223372036854775807\"}",
       "ClockSkew is -9223372036854775807 (-922337203685 seconds)", true},
      {"not json", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    plantCredentials(c.stored);
    clearRecords();
    openApi();
    EXPECT_EQ(anyContains(lockedRecords(), "ClockSkew is"), !c.line.empty());
    if (!c.line.empty()) {
      EXPECT_TRUE(logged(c.line));
    }
    EXPECT_EQ(logged("Unusually large ClockSkew!"), c.unusual);
    // The entry goes in every case, including those whose text could not be read as a skew.
    EXPECT_EQ(storageData().credentials["common"].count("ClockSkew"), 0u);
    closeApi();
  }
}

// Each block ends its write access before the count is read, as the change takes effect for
// listeners when the access closes. Adding "other" merges again because "torvanel" is still Ended:
// the state counts, not the transition into it.
TEST_F(XalContextTest, EveryChangeWhileTheGameHasEndedMergesItsCredentials) {
  openApi();
  const std::size_t before = merges();
  {
    model::GameInstances::WriteAccess access;
    access.get().createInstance("torvanel");
    access.get().setState("torvanel", model::GameInstanceState::Running);
  }
  EXPECT_EQ(merges(), before);
  {
    model::GameInstances::WriteAccess access;
    access.get().setState("torvanel", model::GameInstanceState::Ended);
  }
  EXPECT_EQ(merges(), before + 1);
  {
    model::GameInstances::WriteAccess access;
    access.get().createInstance("other");
  }
  EXPECT_EQ(merges(), before + 2);
  {
    model::GameInstances::WriteAccess access;
    // The instances outlive the test, so an Ended one left here would trigger merges in later
    // tests.
    access.get().instances.clear();
  }
  closeApi();
}

}  // namespace
