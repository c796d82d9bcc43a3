/*
 * Checks how reportDeserializationErrors turns a tree of JSON errors into log records, breadcrumbs
 * and crash events. The fixture collects log records in a vector and crash events in a recording
 * transport, and addError fills the error tree. Unknown keys are warnings and leave the result
 * true; the other errors used here make it false and send one event, however many there are. A
 * budget limits how many errors become breadcrumbs, but not how many are logged.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/src/logging/DeserializationErrors.h"
#include "common/src/logging/LogSystem.h"
#include "common/src/reflection/JsonErrors.h"
#include "common/src/utils/SentryAPI.h"
#include "tests/support/environment/RecordedCrashEvents.h"

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

class DeserializationErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::resetForTesting();
    // The old instance goes first, so that no breadcrumbs of an earlier test are counted.
    SentryAPI::destroyInstanceForTesting();
    SentryAPI::initialize("r", "crash.invalid", "1", "key", {"linux", "6.1", "x86_64"},
                          testsupport::recordingCrashTransport());
    installLogSink([this](std::string_view record) { records_.emplace_back(record); });
  }
  void TearDown() override {
    SentryAPI::destroyInstanceForTesting();
    // The sink holds `this`, so it must be gone before the fixture and records_ are destroyed.
    logging::resetForTesting();
  }

  // Records `message` at the member `key` below the root.
  void addError(const std::string& key, const std::string& message) {
    // The node puts its key behind the path of the root: key "b" is reported as root.b.
    reflection::JsonPathNode member([key] { return "." + key; }, errors_);
    member.error(message);
  }

  static Json::Value breadcrumbs() {
    return SentryAPI::instance()->eventRecordForTesting()["breadcrumbs"]["values"];
  }

  reflection::JsonErrors errors_{[] { return std::string("root"); }};
  std::vector<std::string> records_;
};

TEST_F(DeserializationErrorsTest, NoErrorsReportsNothing) {
  EXPECT_TRUE(reportDeserializationErrors(errors_, "launcher_settings.json"));
  EXPECT_THAT(records_, IsEmpty());
}

TEST_F(DeserializationErrorsTest, UnknownKeysAreWarningsOnly) {
  addError("b", "Unknown key");
  addError("a", "Unknown key");
  EXPECT_TRUE(reportDeserializationErrors(errors_, "launcher_settings.json"));
  ASSERT_EQ(records_.size(), 2u);
  EXPECT_THAT(records_[0], HasSubstr("[Warning: "));
  // Key b was added first, yet a is reported first: the order does not follow the calls to
  // addError.
  EXPECT_THAT(records_[0], EndsWith("] launcher_settings.json: root.a: Unknown key"));
  EXPECT_THAT(records_[1], EndsWith("] launcher_settings.json: root.b: Unknown key"));
  ASSERT_EQ(breadcrumbs().size(), 2u);
  EXPECT_EQ(breadcrumbs()[0]["category"].asString(), "parsing");
  EXPECT_EQ(breadcrumbs()[0]["level"].asString(), "warning");
  EXPECT_THAT(testsupport::recordedCrashEvents(), IsEmpty());
}

TEST_F(DeserializationErrorsTest, ErrorsBeyondTheBudgetAreLoggedOnlyAndOneEventIsSent) {
  for (int i = 0; i < 20; ++i) {
    char key[8];
    // Two digits make text order equal number order; without the zero, k2 would sort after k10.
    std::snprintf(key, sizeof(key), "k%02d", i);
    addError(key, "Expected integer");
  }
  addError("k05", "Unknown key");  // a warning between them, not counted
  EXPECT_FALSE(reportDeserializationErrors(errors_, "profiles"));
  ASSERT_EQ(records_.size(), 21u);
  const Json::Value crumbs = breadcrumbs();
  ASSERT_EQ(crumbs.size(), 17u);  // 16 errors and the warning
  int errorCrumbs = 0;
  for (const Json::Value& crumb : crumbs) {
    if (crumb["level"].asString() == "error")
      ++errorCrumbs;
  }
  EXPECT_EQ(errorCrumbs, 16);
  // The warning takes one place without using the budget: k00 to k05 and the warning fill 0 to 6,
  // k06 is at 7, and k15, the sixteenth error, is at 16. Record 17 is then k16, the first one
  // without a breadcrumb.
  EXPECT_THAT(crumbs[16]["message"].asString(), EndsWith("profiles: root.k15: Expected integer"));
  EXPECT_THAT(records_[17], EndsWith("] profiles: root.k16: Expected integer"));
  EXPECT_THAT(records_[17], HasSubstr("[Error: "));
  const auto events = testsupport::recordedCrashEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(events[0].message, EndsWith(" Failed json parsing"));
  EXPECT_EQ(events[0].level, logging::Level::Error);
}

TEST_F(DeserializationErrorsTest, MethodParametersSpendABudgetOfOne) {
  addError("x", "Expected string value");
  addError("y", "Expected object");
  // The third argument replaces the default budget of 16.
  EXPECT_FALSE(reportDeserializationErrors(errors_, "method setStore", 1));
  EXPECT_EQ(breadcrumbs().size(), 1u);
  EXPECT_EQ(records_.size(), 2u);
  EXPECT_EQ(testsupport::recordedCrashEvents().size(), 1u);
}

}  // namespace
