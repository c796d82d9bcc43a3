/*
 * Events are posted to a real Telemetry whose batches go over HTTP to a fake service, and the
 * tests read back what arrived, what was logged and what is still queued. A test sets accounts,
 * versions and token state first, then calls make, then posts. A send starts when the delay after
 * the last post has passed, when an eleventh event is queued, or at shutdown; it needs an active
 * Microsoft account and a valid token. Proof that nothing more is sent comes from sleeping for
 * twice the delay. Teardown scans the log for the token.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "common/src/threading/EventThread.h"
#include "launcher/core/controller/account/AccountData.h"
#include "launcher/core/io/telemetry/Telemetry.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/TreatmentTags.h"
#include "launcher/core/model/Versions.h"
#include "tests/fakes/FakeHttpService.h"
#include "tests/fakes/FakeTelemetryEvents.h"
#include "tests/fakes/SecretLedger.h"
#include "tests/support/environment/Eventually.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/support/json/JsonTestSupport.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;

namespace {

using namespace std::chrono_literals;
using io::quillmereservices::PrivacyTagEnterprise;
using io::quillmereservices::Telemetry;
using testsupport::eventually;

// Sleeping for twice this, 600 ms, gives a timer that is still armed time to fire before a test
// asserts that nothing came.
constexpr auto kDelay = 300ms;  // the send delay of these tests

// An identity whose game-services token the test turns valid or not. Asked for the token, it
// logs in and hands one out, as the real one does whatever the held token's state.
class TestIdentity : public io::quillmereservices::TelemetryIdentity {
 public:
  bool hasValidServicesToken() override { return valid; }
  std::optional<io::quillmereservices::AuthenticationToken> retrieveServicesToken() override {
    // Counted even while `valid` is false, so a test can show that no login was attempted for
    // telemetry's sake.
    ++retrievals;
    return io::quillmereservices::AuthenticationToken(
        "gamer-robin", token, std::chrono::steady_clock::now() + 1h, std::nullopt);
  }
  // Atomic because tests change or read these while Telemetry may use the identity from another
  // thread.
  std::atomic<bool> valid{true};
  std::atomic<int> retrievals{0};
  std::string token = "telemetry-access-token-5150";
};

// Account data with the given accounts (remote id, Xbox or not) and the active one's index.
void setAccounts(const std::vector<std::pair<std::string, bool>>& accounts,
                 std::optional<std::size_t> active) {
  // The account data is shared by the whole process. The access is held until the function
  // returns, so readers do not meet a half-filled list.
  model::accounts::AccountData::WriteAccess access;
  model::accounts::AccountData& data = access.get();
  // Each call replaces what an earlier one set, including the active account.
  data.accounts.clear();
  data.activeAccountLocalId.reset();
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    model::accounts::Account account(accounts[i].first);
    // The constructor's type is kept for the entries marked true; these are the ones counted as
    // Microsoft accounts.
    if (!accounts[i].second)
      account.type = model::accounts::AccountType::Varnok;
    account.localId = "local-" + std::to_string(i);
    // An empty optional equals no index, so std::nullopt leaves no account active.
    if (active == i)
      data.activeAccountLocalId = account.localId;
    data.accounts[account.localId] = account;
  }
}

// Gives the event names in the order they stand in the batch, so comparing lists also checks the
// posting order.
std::vector<std::string> namesOf(const fakes::FakeRequest& batch) {
  std::vector<std::string> names;
  const Json::Value body = json_test::parsed(batch.body);
  // On a const value jsoncpp reads a missing member as null, so a batch without events gives an
  // empty list instead of an error.
  for (const Json::Value& event : body["events"])
    names.push_back(event["name"].asString());
  return names;
}

// The upper bound is excluded, as in post: numbered(0, 3) gives event_0 to event_2, just what
// post(0, 3) queues.
std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> names;
  for (int i = from; i < to; ++i)
    names.push_back("event_" + std::to_string(i));
  return names;
}

class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loading curl comes before the queue is made, as the queue needs it to send.
    ASSERT_TRUE(varnok::net::CurlApi::load());
    queue_ = std::make_shared<varnok::net::NetQueue>();
    eventThread_->start();
    {
      // Each shared model is written in a block of its own, so its access is released before the
      // next one is taken.
      model::Versions::WriteAccess versions;
      versions.get().core.name = "2.3.4";
      // With no bootstrap version and, below, no device id, events show the fallbacks "" and "0".
      versions.get().bootstrap.reset();
    }
    {
      model::LauncherSettings::WriteAccess settings;
      settings.get().deviceId.reset();
    }
    setAccounts({{"2535400000000001", true}}, 0);
    fakes::SecretLedger::instance().record(identity_->token);
  }
  void TearDown() override {
    // Telemetry goes first, while the event thread and the queue it was given still exist.
    telemetry_.reset();
    eventThread_->stop();
    queue_.reset();
    // The scan waits until sender, thread and queue have been let go, so that lines logged late
    // are covered too.
    EXPECT_EQ(fakes::findLeakedSecrets({}, log_.records()), std::vector<std::string>{});
    // The ledger is a single shared instance; left filled, it would carry this test's token into
    // the next one.
    fakes::SecretLedger::instance().clear();
  }

  // Not part of SetUp, because tests change accounts, settings or the token before the sender
  // exists. The default of 1000 is far above what these tests post, so the limit matters only
  // where it is passed.
  std::shared_ptr<Telemetry> make(std::size_t maxQueued = 1000) {
    Telemetry::Options options;
    options.sendDelay = kDelay;
    options.maxQueuedEvents = maxQueued;
    telemetry_ = std::make_shared<Telemetry>(queue_, identity_, eventThread_, server_.baseUrl(),
                                             options);
    return telemetry_;
  }
  // Needs make() first, since it uses telemetry_ unchecked.
  void post(int from, int to) {
    for (int i = from; i < to; ++i)
      telemetry_->queueEvent("event_" + std::to_string(i), PrivacyTagEnterprise::SupportData, {});
  }
  // Waits for at least `count` batches. It cannot show that no further one follows; tests that
  // need this sleep and compare the exact number.
  bool batches(std::size_t count) {
    return eventually([&] { return events_.batches().size() >= count; });
  }

  // Members are destroyed in reverse order, so the log capture outlives the rest. The events
  // endpoint is built on the server and must stay declared after it.
  testsupport::LogCapture log_;
  fakes::FakeHttpService server_;
  fakes::FakeTelemetryEvents events_{server_};
  std::shared_ptr<varnok::net::NetQueue> queue_;
  std::shared_ptr<EventThread> eventThread_ = EventThread::create();
  std::shared_ptr<TestIdentity> identity_ = std::make_shared<TestIdentity>();
  std::shared_ptr<Telemetry> telemetry_;
};

TEST_F(TelemetryTest, EventHoldsEveryMemberInTheDocumentedOrder) {
  {
    model::TreatmentTags::WriteAccess tags;
    tags.get().tags = {"a", "b"};
  }
  make();
  const Json::Value event = telemetry_->makeEvent("user_active", PrivacyTagEnterprise::EUPI, {});
  // jsoncpp keeps members sorted by name, so these lists are alphabetical. ElementsAre fails on an
  // extra member as well as on a missing one, so a new field must be added here.
  EXPECT_THAT(event.getMemberNames(), ElementsAre("data", "name", "privacy_tag", "source", "timestamp"));
  const Json::Value& data = event["data"];
  EXPECT_THAT(data.getMemberNames(),
              ElementsAre("accounts", "bootstrap_version", "event_specific", "launcher_settings",
                          "launcher_version", "session", "system_info"));
  EXPECT_THAT(data["accounts"].getMemberNames(),
              ElementsAre("active_xuid", "number_of_microsoft_accounts", "number_of_varnok_accounts"));
  EXPECT_THAT(data["launcher_settings"].getMemberNames(),
              ElementsAre("channel", "crash_assistance", "keep_launcher_open", "locale",
                          "show_quillmere_log_window", "treatment_tags"));
  EXPECT_THAT(data["session"].getMemberNames(), ElementsAre("app_session_id", "device_id"));
  EXPECT_THAT(data["system_info"].getMemberNames(),
              ElementsAre("arch", "client_id", "is_gamecore", "languages", "launcher_uptime_ms",
                          "name", "update_method", "version"));
  // Empty event data arrives as null, but the member itself is still present.
  EXPECT_TRUE(data["event_specific"].isNull());
  EXPECT_EQ(data["bootstrap_version"].asString(), "");
  EXPECT_EQ(data["launcher_version"].asString(), "2.3.4");
  EXPECT_EQ(data["session"]["device_id"].asString(), "0");
  EXPECT_EQ(data["launcher_settings"]["treatment_tags"].asString(), "a,b");
  EXPECT_FALSE(data["system_info"]["is_gamecore"].asBool());
  EXPECT_TRUE(data["system_info"]["languages"].isArray());
  EXPECT_EQ(event["name"].asString(), "user_active");
  EXPECT_EQ(event["source"].asString(), "launcher");
  EXPECT_EQ(event["privacy_tag"].asString(), "EUPI");
  const std::string session = data["session"]["app_session_id"].asString();
  // The pattern is that of a random UUID: the third group starts with the version digit 4, the
  // fourth with 8, 9, a or b.
  EXPECT_THAT(session, MatchesRegex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  // A second event of the same sender must repeat the session id, and a plain number passes
  // through as event data unchanged.
  const Json::Value later = telemetry_->makeEvent("x", PrivacyTagEnterprise::SupportData, Json::Value(3));
  EXPECT_EQ(later["data"]["session"]["app_session_id"].asString(), session);
  EXPECT_EQ(later["data"]["event_specific"].asInt(), 3);
  {
    // The tags are shared by the process and SetUp does not reset them, so they are cleared here.
    model::TreatmentTags::WriteAccess tags;
    tags.get().tags.clear();
  }
}

TEST_F(TelemetryTest, TheUptimeCountsFromTheLauncherStartNotFromTheSender) {
  io::quillmereservices::markLauncherStart();
  const auto first = io::quillmereservices::launcherStartTime();
  io::quillmereservices::markLauncherStart();
  EXPECT_EQ(io::quillmereservices::launcherStartTime(), first) << "only the first mark counts";
  // The start is moved back an hour while the sender is made just now. An uptime counted from the
  // sender would be near 0 instead of at least 3,600,000 ms.
  const auto previous =
      io::quillmereservices::setLauncherStartForTesting(std::chrono::steady_clock::now() - 1h);
  make();
  const Json::Value event = telemetry_->makeEvent("x", PrivacyTagEnterprise::SupportData, {});
  // Put back before the check, so later tests see the real start again.
  io::quillmereservices::setLauncherStartForTesting(previous);
  EXPECT_GE(event["data"]["system_info"]["launcher_uptime_ms"].asInt64(), 3'600'000);
}

TEST_F(TelemetryTest, LargestDeviceIdAndAnUnknownPrivacyTag) {
  {
    model::LauncherSettings::WriteAccess settings;
    settings.get().deviceId = std::numeric_limits<std::uint64_t>::max();
  }
  make();
  // The value 12 matches no named tag and must still give a readable text. The device id beside it
  // is sent as a string and keeps its 20 digits.
  const Json::Value event =
      telemetry_->makeEvent("x", static_cast<PrivacyTagEnterprise>(12), {});
  EXPECT_EQ(event["data"]["session"]["device_id"].asString(), "18446744073709551615");
  EXPECT_EQ(event["privacy_tag"].asString(), "INVALID");
}

struct AccountsCase {
  const char* name;
  std::optional<std::size_t> active;
  std::string xuid;
  bool sent;  // whether queued events go out (the Microsoft-account flag)
};

class TelemetryAccountsTest : public TelemetryTest,
                              public ::testing::WithParamInterface<AccountsCase> {};

TEST_P(TelemetryAccountsTest, CountsAreTheSameWhicheverIsActive) {
  setAccounts({{"2535400000000001", true}, {"2535400000000002", true}, {"legacy-id-1", false}},
              GetParam().active);
  make();
  // The copy is needed: makeEvent returns a temporary that ends with this statement.
  const Json::Value accounts = telemetry_->makeEvent("x", PrivacyTagEnterprise::SupportData, {})["data"]["accounts"];
  EXPECT_EQ(accounts["number_of_microsoft_accounts"].asUInt(), 2u);
  EXPECT_EQ(accounts["number_of_varnok_accounts"].asUInt(), 1u);
  EXPECT_EQ(accounts["active_xuid"].asString(), GetParam().xuid);
  post(0, 1);
  // Shutdown handles the queue without waiting for the delay. In the unsent cases the queue is
  // already empty when it returns, so that check needs no wait.
  telemetry_->shutdown();
  if (GetParam().sent) {
    ASSERT_TRUE(batches(1));
  } else {
    EXPECT_EQ(telemetry_->queuedEvents(), 0u);  // discarded
    EXPECT_TRUE(events_.batches().empty());
  }
}

// With index 2 the active account is not a Microsoft one: its id is not reported as xuid and the
// events are dropped, just as with no active account. The counts stay 2 and 1 throughout.
INSTANTIATE_TEST_SUITE_P(Table, TelemetryAccountsTest,
                         ::testing::Values(AccountsCase{"FirstXbox", 0, "2535400000000001", true},
                                           AccountsCase{"SecondXbox", 1, "2535400000000002", true},
                                           AccountsCase{"Legacy", 2, "", false},
                                           AccountsCase{"NoneActive", std::nullopt, "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TelemetryTest, TenEventsGoAsOneBatchAfterTheDelay) {
  make();
  post(0, 10);
  EXPECT_TRUE(events_.batches().empty());  // the delay runs from the last post
  ASSERT_TRUE(batches(1));
  const fakes::FakeRequest batch = events_.batches().at(0);
  EXPECT_THAT(namesOf(batch), ElementsAreArray(numbered(0, 10)));
  EXPECT_EQ(batch.method, "POST");
  EXPECT_EQ(batch.header("Authorization"), "Bearer " + identity_->token);
  EXPECT_EQ(batch.header("Content-Type"), "application/json");
  ASSERT_FALSE(batch.body.empty());
  // The JSON text is followed by a line break, which is part of the body.
  EXPECT_EQ(batch.body.back(), '\n');
  EXPECT_TRUE(log_.contains("Posting 10 events."));
  std::this_thread::sleep_for(2 * kDelay);
  EXPECT_EQ(events_.batches().size(), 1u);
}

TEST_F(TelemetryTest, TheEleventhEventSendsAtOnceInPostingOrder) {
  make();
  // Ten events still wait for the timer; the eleventh takes the queue over that number and travels
  // in the same batch.
  post(0, 11);
  ASSERT_TRUE(batches(1));
  EXPECT_THAT(namesOf(events_.batches().at(0)), ElementsAreArray(numbered(0, 11)));
  std::this_thread::sleep_for(2 * kDelay);  // the timer then finds nothing to send
  EXPECT_EQ(events_.batches().size(), 1u);
}

TEST_F(TelemetryTest, EachPostMovesTheSend) {
  make();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) {
    post(i, i + 1);
    std::this_thread::sleep_for(kDelay / 2);
  }
  ASSERT_TRUE(batches(1));
  // The posts are 150 ms apart, so the last comes after at least 450 ms and the send after at
  // least 750. A timer running from the first post would fire at 300 ms with part of the events.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * (kDelay / 2) + kDelay);
  EXPECT_THAT(namesOf(events_.batches().at(0)), ElementsAreArray(numbered(0, 4)));
}

TEST_F(TelemetryTest, WithoutAMicrosoftAccountTheQueueIsDiscardedForGood) {
  setAccounts({{"legacy-id-1", false}}, 0);
  make();
  post(0, 3);
  // The discard has to happen before the account changes; otherwise the three events would go out
  // under the new one.
  ASSERT_TRUE(eventually([&] { return telemetry_->queuedEvents() == 0; }));
  setAccounts({{"2535400000000001", true}}, 0);
  post(3, 4);
  ASSERT_TRUE(batches(1));
  EXPECT_THAT(namesOf(events_.batches().at(0)), ElementsAre("event_3"));
}

TEST_F(TelemetryTest, WithoutAValidTokenEventsWaitForTheNextSend) {
  identity_->valid = false;
  make();
  post(0, 2);
  std::this_thread::sleep_for(2 * kDelay);
  EXPECT_EQ(telemetry_->queuedEvents(), 2u);
  // Nothing was tried: no login for telemetry, no request.
  EXPECT_EQ(identity_->retrievals.load(), 0);
  EXPECT_TRUE(server_.journal().empty());
  identity_->valid = true;
  // The new post arms the timer again, and that send takes the two held events along, oldest
  // first.
  post(2, 3);
  ASSERT_TRUE(batches(1));
  EXPECT_THAT(namesOf(events_.batches().at(0)), ElementsAreArray(numbered(0, 3)));
}

struct AnswerCase {
  const char* name;
  fakes::FakeResponse answer;
  std::string line;  // empty: none
};

class TelemetryAnswerTest : public TelemetryTest,
                            public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(TelemetryAnswerTest, ABatchIsSentOnceWhateverTheAnswer) {
  events_.script(GetParam().answer);
  make();
  post(0, 2);
  ASSERT_TRUE(batches(1));
  if (!GetParam().line.empty()) {
    // The line is logged after the answer arrives, which can be later than the moment the fake
    // counts the batch, so it is waited for.
    EXPECT_TRUE(eventually([&] { return log_.contains(GetParam().line); })) << GetParam().line;
  }
  post(2, 3);
  ASSERT_TRUE(batches(2));
  // The first two events are not sent again, even after a failure: a batch leaves the queue for
  // good once it is sent.
  EXPECT_THAT(namesOf(events_.batches().at(1)), ElementsAre("event_2"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TelemetryAnswerTest,
    ::testing::Values(
        AnswerCase{"Ok", fakes::FakeTelemetryEvents::statusAnswer("OK"), ""},
        AnswerCase{"OtherStatus", fakes::FakeTelemetryEvents::statusAnswer("THROTTLED"),
                   "Failed to post telemetry events. Response status: THROTTLED"},
        AnswerCase{"ServerError", fakes::FakeResponse::text("oops", 500),
                   "Failed to post telemetry events. Service error: 4"}),
    [](const auto& info) { return std::string(info.param.name); });

// The batch carries the services token: a redirect, even to the same service, is a failed send.
TEST_F(TelemetryTest, ARedirectIsAFailedSendAndIsNotFollowed) {
  // A 307 tells the client to repeat the same method and body at the new address, so following it
  // would send the whole batch there.
  events_.script(fakes::FakeResponse::redirect(server_.url("/moved"), 307));
  make();
  post(0, 2);
  ASSERT_TRUE(batches(1));
  // The failure line marks the end of the send. Looking at the journal earlier could miss a
  // request to /moved still on its way.
  EXPECT_TRUE(eventually(
      [&] { return log_.contains("Failed to post telemetry events. Service error: 4"); }));
  for (const fakes::FakeRequest& request : server_.journal())
    EXPECT_NE(request.path, "/moved");
}

TEST_F(TelemetryTest, ShutdownTwiceQueuesTheFinalEventOnce) {
  make();
  telemetry_->shutdown();
  telemetry_->shutdown();
  ASSERT_TRUE(batches(1));
  std::this_thread::sleep_for(2 * kDelay);
  ASSERT_EQ(events_.batches().size(), 1u);
  EXPECT_THAT(namesOf(events_.batches().at(0)), ElementsAre("core_dll_shutdown_ends"));
}

TEST_F(TelemetryTest, TheQueueLimitDropsTheOldestWithOneWarning) {
  // Without a valid token no send can empty the queue, so its length depends on the limit alone.
  identity_->valid = false;
  make(5);
  post(0, 8);
  // Eight posts against a limit of 5 drop event_0 to event_2, yet the warning appears once. The
  // shutdown event is subject to the limit too and pushes out event_3, which leaves event_4 as the
  // oldest in the batch.
  EXPECT_EQ(telemetry_->queuedEvents(), 5u);
  EXPECT_EQ(log_.count("Telemetry queue is full"), 1u);
  identity_->valid = true;
  telemetry_->shutdown();
  ASSERT_TRUE(batches(1));
  EXPECT_THAT(namesOf(events_.batches().at(0)),
              ElementsAre("event_4", "event_5", "event_6", "event_7", "core_dll_shutdown_ends"));
}

TEST_F(TelemetryTest, DestroyedWithAPendingTimerItNeitherSendsNorCrashes) {
  make();
  post(0, 3);
  // This is the last reference, so the sender is destroyed with its timer armed; the sleep then
  // passes the moment it would have fired.
  telemetry_.reset();
  std::this_thread::sleep_for(2 * kDelay);
  EXPECT_TRUE(events_.batches().empty());
}

}  // namespace
