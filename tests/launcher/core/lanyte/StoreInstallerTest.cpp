/*
 * Runs two store-side classes without a real store. The empty store must answer at once with
 * neutral values, and a UwpInstaller fed by a scripted store must turn the store's reports into a
 * game instance and a download entry. Both live in shared models that outlive a test, so the
 * fixture clears them before and after. A test scripts the reports for STORE1, starts an install,
 * waits for the returned future and, where reports matter, for the store to go idle. Only then
 * does it read the models and the journal of store calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "launcher/core/lanyte/UwpInstaller.h"
#include "launcher/core/lanyte/WinStoreInstaller.h"
#include "launcher/core/model/GameInstances.h"
#include "tests/support/store/ScriptedStoreInstaller.h"

namespace lanyte {
namespace {

using model::DownloadState;
using namespace std::chrono_literals;

TEST(EmptyWinStoreInstallerTest, EveryAnswerIsReadyAndEmpty) {
  EmptyWinStoreInstaller store;
  store.initialize();
  EXPECT_FALSE(store.isSupported());
  EXPECT_FALSE(store.isPackageInstalled("s", "p"));
  EXPECT_FALSE(store.isUpdateAvailable("s", "p"));
  const ProductState state = store.queryProductState("s", "p");
  EXPECT_EQ(state.state, DownloadState::Idle);
  EXPECT_EQ(state.progress, 0);
  // Both counts are unsigned, so a sum of zero means that both are zero, short of a wrap-around.
  EXPECT_EQ(state.totalBytes + state.currentBytes, 0u);
  EXPECT_TRUE(state.first.empty() && state.second.empty());
  EXPECT_EQ(store.getVersion("s"), "");
  // Every future carries a shared state and is ready at once.
  auto install = store.startInstall("s", std::nullopt, 0);
  auto info = store.queryProductInfo("s");
  auto update = store.continueInstall("p");
  auto launch = store.launchPackage("p", std::nullopt);
  auto remove = store.removePackage("p", true);
  auto number = store.queryNumber("x");
  // Waiting for zero seconds polls without blocking. A deferred future would answer "deferred"
  // instead of "ready", so this also rules out work that starts only at get().
  for (std::future_status status : {install.wait_for(0s), info.wait_for(0s), update.wait_for(0s),
                                    launch.wait_for(0s), remove.wait_for(0s), number.wait_for(0s)})
    EXPECT_EQ(status, std::future_status::ready);
  EXPECT_EQ(install.get(), "");
  EXPECT_EQ(info.get(), "");
  EXPECT_EQ(update.get(), "");
  EXPECT_FALSE(launch.get());
  // get() empties a std::future, so the code is kept in a local for the two checks that need it.
  const std::error_code removed = remove.get();
  EXPECT_EQ(removed, std::make_error_code(std::errc::function_not_supported));
  EXPECT_EQ("Failed to remove application - " + removed.message(),
            "Failed to remove application - " +
                std::make_error_code(std::errc::function_not_supported).message());
  EXPECT_EQ(number.get(), 0u);
}

// Builds one store report. Progress here is in percent, while the download entry holds a fraction:
// a report of 50 ends up as 0.5.
ProductState report(DownloadState state, double progress, std::uint64_t current = 0,
                    std::uint64_t total = 0) {
  ProductState s;
  s.state = state;
  s.progress = progress;
  s.currentBytes = current;
  s.totalBytes = total;
  return s;
}

class UwpInstallerTest : public ::testing::Test {
 protected:
  UwpInstallerTest() { clearModels(); }
  ~UwpInstallerTest() override { clearModels(); }
  static void clearModels() {
    // Only the list of instances is emptied and the rest of GameInstances keeps its value, whereas
    // the download queue below is replaced whole.
    model::GameInstances::WriteAccess instances;
    instances.get().instances.clear();
    model::DownloadQueue::WriteAccess downloads;
    downloads.get() = model::DownloadQueue{};
  }
  std::shared_ptr<UwpInstaller> make(bool uiUpdate) {
    auto installer = std::make_shared<UwpInstaller>("corvane", "STORE1", std::optional<std::string>("SKU"),
                                                    "Family_abc", store_, 0);
    // Must be set before the watch starts. With true, the game instance exists as soon as make()
    // returns; with false, there is none until something asks for an entry.
    installer->uiUpdate = uiUpdate;
    installer->watchStoreState();
    return installer;
  }
  static model::DownloadQueueEntry entry() {
    model::DownloadQueue::WriteAccess access;
    // at() throws if the entry is missing, so a test that reads any field of it also proves that
    // it was made.
    return access.peek().pool.at("download-uwp-corvane");
  }
  static std::optional<model::GameInstance> instance() {
    model::GameInstances::WriteAccess access;
    const auto* found = access.peek().findByProductId("corvane");
    // The instance is copied because the found pointer refers into the model, which is only held
    // while the access lives.
    return found ? std::optional<model::GameInstance>(*found) : std::nullopt;
  }

  std::shared_ptr<testsupport::ScriptedStoreInstaller> store_ =
      std::make_shared<testsupport::ScriptedStoreInstaller>();
};

TEST_F(UwpInstallerTest, WithoutTheModelShownNothingIsMadeUntilAnInstall) {
  auto installer = make(false);
  EXPECT_FALSE(instance());
  store_->setScript("STORE1", {report(DownloadState::Downloading, 50, 5, 10)});
  auto done = installer->startInstall(1);
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  ASSERT_TRUE(instance());
  EXPECT_EQ(instance()->downloadId, "download-uwp-corvane");
  const auto journal = store_->journal();
  // The SKU from the constructor and the number passed to startInstall() must both reach the store
  // call.
  EXPECT_NE(std::find(journal.begin(), journal.end(), "startInstall STORE1 SKU 1"), journal.end());
  // Without the model shown, reports change no game instance and so no entry.
  EXPECT_EQ(instance()->state, model::GameInstanceState::Waiting);
  EXPECT_EQ(entry().state, DownloadState::Idle);
}

TEST_F(UwpInstallerTest, ReportsFollowTheStoreAndASuccessWatchesAgain) {
  auto installer = make(true);
  ASSERT_TRUE(instance());
  store_->setScript("STORE1", {report(DownloadState::Downloading, 50, 512, 1024),
                               report(DownloadState::Paused, 60), report(DownloadState::Succeeded, 100, 1024, 1024)});
  auto done = installer->startInstall(0);
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  // The install's future and the delivery of the reports are waited for separately; the models are
  // settled only once the store is idle.
  ASSERT_TRUE(store_->waitIdle(20s));
  EXPECT_EQ(instance()->state, model::GameInstanceState::Ready);
  const auto final = entry();
  EXPECT_EQ(final.state, DownloadState::Succeeded);
  EXPECT_DOUBLE_EQ(final.progress, 1.0);
  EXPECT_EQ(final.currentBytes, "1024");
  {
    model::DownloadQueue::WriteAccess access;
    const auto& current = access.peek().current;
    // A finished store entry is still listed in "current", and three reports must not have listed
    // it more than once.
    EXPECT_EQ(std::count(current.begin(), current.end(), "download-uwp-corvane"), 1);
  }
  const auto journal = store_->journal();
  // The first watch comes from make() and the second follows the success, with the one finished
  // watch between them.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "watchProduct STORE1"), 2);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "finishProductWatch STORE1"), 1);

  // Each report in between: half way is written as 0.5, and a pause shows as downloading.
  store_->setScript("STORE1", {report(DownloadState::Downloading, 50, 1, 2)});
  ASSERT_EQ(installer->startInstall(0).wait_for(20s), std::future_status::ready);
  ASSERT_TRUE(store_->waitIdle(20s));
  // The same entry stood at 1.0 after the success, so a new install takes it over and its progress
  // goes back.
  EXPECT_DOUBLE_EQ(entry().progress, 0.5);
  EXPECT_EQ(instance()->state, model::GameInstanceState::Downloading);
  store_->setScript("STORE1", {report(DownloadState::Cancelled, 0)});
  ASSERT_EQ(installer->startInstall(0).wait_for(20s), std::future_status::ready);
  ASSERT_TRUE(store_->waitIdle(20s));
  EXPECT_EQ(instance()->state, model::GameInstanceState::Cancelled);
}

TEST_F(UwpInstallerTest, EnsuringTwiceKeepsOneOfEachAndAsksTheStoreTwice) {
  auto installer = make(false);
  installer->ensureDownloadEntry();
  installer->ensureDownloadEntry();
  {
    model::GameInstances::WriteAccess access;
    EXPECT_EQ(access.peek().instances.size(), 1u);
  }
  {
    model::DownloadQueue::WriteAccess access;
    EXPECT_EQ(access.peek().pool.size(), 1u);
    EXPECT_EQ(access.peek().current.size(), 1u);
  }
  const auto journal = store_->journal();
  // The store is asked on both calls, even though the second finds its entry in place. Starting
  // the watch in make() adds no query of its own.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "queryProductState STORE1"), 2);
}

TEST_F(UwpInstallerTest, AReportAfterTheInstallerWentChangesNothing) {
  auto installer = make(true);
  store_->setScript("STORE1", {report(DownloadState::Downloading, 10), report(DownloadState::Succeeded, 100)});
  auto done = installer->startInstall(0);
  // The test gives up its handle before it waits. Neither the 10 percent nor the success may then
  // be written, so the instance stays Waiting and the entry Idle, as the start left them.
  installer.reset();
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  ASSERT_TRUE(store_->waitIdle(20s));
  EXPECT_EQ(instance()->state, model::GameInstanceState::Waiting);
  EXPECT_EQ(entry().state, DownloadState::Idle);
}

TEST_F(UwpInstallerTest, ControlsGoToTheStore) {
  auto installer = make(false);
  installer->pause();
  installer->resume();
  installer->cancel();
  installer->setState(1);
  EXPECT_EQ(installer->getState(), 1);
  auto update = installer->continueInstall();
  ASSERT_EQ(update.wait_for(20s), std::future_status::ready);
  installer->stopWatchingStoreState();
  const auto journal = store_->journal();
  // The update is addressed by the package family, the other calls by the store id. Only the
  // presence of the calls is checked, not their order.
  for (const char* call : {"pauseInstall STORE1", "resumeInstall STORE1", "cancelInstall STORE1",
                           "continueInstall Family_abc", "unwatchProduct STORE1"})
    EXPECT_NE(std::find(journal.begin(), journal.end(), call), journal.end()) << call;
  EXPECT_EQ(entry().intent, model::DownloadIntent::Update);  // made by the update, with its intent
}

}  // namespace
}  // namespace lanyte
