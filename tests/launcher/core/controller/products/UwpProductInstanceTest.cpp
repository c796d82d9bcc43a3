/*
 * Runs the install, update, repair, launch and remove steps of a UWP product against a scripted
 * store, then checks what they leave behind. Results are read from three shared models (product
 * info, game instances and persistent product states) and from the store's journal of calls. The
 * fixture resets those models, a test scripts the store, and make() builds and initializes an
 * instance whose steps are then called directly. The tests near the end also let the store report
 * package changes from its own thread, so they wait for it to go idle before the final checks.
 */
#include "launcher/core/controller/products/UwpProductInstance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/PersistentProductStates.h"
#include "launcher/core/model/ProductInfo.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/support/store/ScriptedStoreInstaller.h"

namespace controller {
namespace {

using model::DownloadState;
using namespace std::chrono_literals;

constexpr const char* kProduct = "corvane";
constexpr const char* kStoreId = "9NCORVANE";
constexpr const char* kFamily = "Corvane_family";
// The instance's clock is pinned to this value, so ages in seconds come out exact: kNow - 43200 is
// twelve hours old to the second.
constexpr std::int64_t kNow = 1'800'000'000;

// The steps, which the product thread runs, called directly.
class Probe : public UwpProductInstance {
 public:
  Probe(std::shared_ptr<lanyte::IWinStoreInstaller> store, bool uiUpdatable)
      : UwpProductInstance(std::move(store), settings(), kProduct, uiUpdatable) {}
  static Settings settings() {
    Settings s;
    s.packageFamilyName = kFamily;
    s.storeId = kStoreId;
    // Journal checks expect kStoreId, so a step that used this second id instead would fail them.
    s.secondStoreId = "9NSECOND";
    // The two sizes differ so that a test can tell which estimate ended up in which field of the
    // pending update.
    s.downloadSizeEstimate = 1000;
    s.installSizeEstimate = 3000;
    return s;
  }
  using UwpProductInstance::installProduct;
  using UwpProductInstance::launchProduct;
  using UwpProductInstance::removeProduct;
  using UwpProductInstance::repairProduct;
  using UwpProductInstance::updateProductInfo;
};

// A step can return no result at all; that counts as not succeeded, and is tested first so that an
// empty result is never dereferenced.
bool succeeded(const ProductInstance::StepResult& result) {
  return result && result->ok();
}

lanyte::ProductState report(DownloadState state, double progress) {
  lanyte::ProductState s;
  s.state = state;
  s.progress = progress;
  return s;
}

class UwpProductInstanceTest : public ::testing::Test {
 protected:
  // The models outlive a single test, so leftovers are wiped here. The product entry must exist
  // before anything else runs, because entry() looks it up with at(), which throws on a missing
  // key.
  UwpProductInstanceTest() {
    model::ProductInfo::WriteAccess products;
    products.get() = model::ProductInfo();
    products.get().products[kProduct].productId = kProduct;
    model::GameInstances::WriteAccess games;
    games.get() = model::GameInstances();
    model::PersistentProductStates::WriteAccess states;
    states.get().products.clear();
  }
  // The instance's clock callback captures the fixture, so the instance is shut down and released
  // while now_ still exists.
  ~UwpProductInstanceTest() override {
    if (instance_)
      instance_->shutdown();
    instance_.reset();
  }

  // Replaces any instance from an earlier table row. The clock is set before initialize(), so the
  // instance never starts out on real time.
  std::shared_ptr<Probe> make(bool uiUpdatable = true) {
    instance_ = std::make_shared<Probe>(store_, uiUpdatable);
    instance_->setWallClockForTesting([this] { return now_; });
    instance_->initialize();
    return instance_;
  }
  // The store reports the product as installed: the last state it played is Succeeded.
  void installInStore() {
    store_->setInstalled(true);
    store_->setScript(kStoreId, {report(DownloadState::Succeeded, 100)});
    store_->startInstall(kStoreId, std::nullopt, 0).get();
  }
  // Returns a copy, so each call is a fresh snapshot and no access to the model stays open while a
  // test runs the next step.
  static model::Product entry() {
    model::ProductInfo::WriteAccess products;
    return products.peek().products.at(kProduct);
  }
  // Gives nullopt both when the product has no record and when its record holds no time.
  static std::optional<std::int64_t> lastCheck() {
    model::PersistentProductStates::WriteAccess states;
    const auto found = states.peek().products.find(kProduct);
    return found == states.peek().products.end() ? std::nullopt
                                                 : found->second.lastEpochTimeUpdateCheck;
  }
  // With nullopt nothing is written, not even an empty record, so a caller that wants "never
  // asked" must clear the states first.
  static void setLastCheck(std::optional<std::int64_t> seconds) {
    model::PersistentProductStates::WriteAccess states;
    if (seconds)
      states.get().products[kProduct].lastEpochTimeUpdateCheck = seconds;
  }
  static std::optional<model::GameInstance> game() {
    model::GameInstances::WriteAccess games;
    const model::GameInstance* found = games.peek().findByProductId(kProduct);
    return found ? std::optional<model::GameInstance>(*found) : std::nullopt;
  }
  // Matches a whole journal line exactly; neither the order of calls nor how often one occurs is
  // checked.
  bool journalHas(const std::string& call) const {
    const auto journal = store_->journal();
    return std::find(journal.begin(), journal.end(), call) != journal.end();
  }

  testsupport::LogCapture log_;
  std::shared_ptr<testsupport::ScriptedStoreInstaller> store_ =
      std::make_shared<testsupport::ScriptedStoreInstaller>();
  std::shared_ptr<Probe> instance_;
  std::int64_t now_ = kNow;
};

TEST_F(UwpProductInstanceTest, AsksTheStoreForUpdatesAtMostEveryTwelveHours) {
  // The limit is 12 * 3600 = 43200 seconds: an age of 43199 does not ask, 43200 does. A stored
  // time ahead of the clock has a negative age, here -3600, and must still ask, or a clock once
  // set wrong would block checks until it caught up.
  const struct {
    const char* what;
    std::optional<std::int64_t> stored;
    bool asked;
  } cases[] = {
      {"never asked", std::nullopt, true},
      {"an hour ago (also after a restart of the computer)", kNow - 3600, false},
      {"just under twelve hours ago", kNow - 43199, false},
      {"twelve hours ago", kNow - 43200, true},
      {"a time ahead of the clock", kNow + 3600, true},
  };
  installInStore();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      model::PersistentProductStates::WriteAccess states;
      // Removes the time recorded by the previous row, which would otherwise make the "never
      // asked" row look freshly checked.
      states.get().products.clear();
    }
    setLastCheck(c.stored);
    make();
    EXPECT_TRUE(succeeded(instance_->updateProductInfo()));
    // Whether the store was asked is read from the recorded time. No row stores kNow itself, so
    // finding it means this call wrote it.
    EXPECT_EQ(lastCheck(), c.asked ? std::optional<std::int64_t>(kNow) : c.stored);
    EXPECT_TRUE(entry().isInstalled);
    EXPECT_FALSE(entry().pendingUpdate);  // no update exists
  }
}

TEST_F(UwpProductInstanceTest, ANotInstalledProductOffersANewInstall) {
  make();
  instance_->updateProductInfo();
  const model::Product product = entry();
  EXPECT_FALSE(product.isInstalled);
  ASSERT_TRUE(product.pendingUpdate);
  EXPECT_FALSE(product.pendingUpdate->isRepair);
  EXPECT_EQ(product.pendingUpdate->downloadRequiredForAction, 1000u);
  EXPECT_EQ(product.pendingUpdate->storageRequiredForAction, 3000u);
  EXPECT_EQ(product.pendingUpdate->storageUsedAfter, 3000u);
  EXPECT_EQ(instance_->getInstallStatus(), 3);
}

TEST_F(UwpProductInstanceTest, WithoutUiUpdatesTheCheckStillAsksAndRecords) {
  installInStore();
  store_->setUpdateAvailable(true);
  make(false);
  instance_->updateProductInfo();
  EXPECT_EQ(lastCheck(), kNow);
  // The store reports the product installed with an update waiting, yet none of that reaches the
  // entry when UI updates are off; only the check time is recorded.
  EXPECT_FALSE(entry().isInstalled);
  EXPECT_FALSE(entry().pendingUpdate);
}

TEST_F(UwpProductInstanceTest, InstallUpdateAndRepairGoThroughTheStore) {
  make();
  store_->setScript(kStoreId, {report(DownloadState::Downloading, 50),
                               report(DownloadState::Succeeded, 100)});
  instance_->updateProductInfo();  // not installed: a new install
  EXPECT_TRUE(succeeded(instance_->installProduct()));
  // The journal line ends in 0 for a new install, while the repair further down ends in 1.
  EXPECT_TRUE(journalHas(std::string("startInstall ") + kStoreId + " - 0"));
  EXPECT_FALSE(entry().pendingUpdate);

  store_->setInstalled(true);
  store_->setUpdateAvailable(true);
  instance_->updateProductInfo();  // installed, update due and available
  ASSERT_TRUE(entry().pendingUpdate);
  store_->setScript(kStoreId, {report(DownloadState::Succeeded, 100)});
  EXPECT_TRUE(succeeded(instance_->installProduct()));
  // Updating an installed product continues by package family name, whereas a new install starts
  // by store id.
  EXPECT_TRUE(journalHas(std::string("continueInstall ") + kFamily));

  store_->setScript(kStoreId, {report(DownloadState::Succeeded, 100)});
  EXPECT_TRUE(succeeded(instance_->repairProduct()));
  EXPECT_TRUE(journalHas(std::string("startInstall ") + kStoreId + " - 1"));
  EXPECT_FALSE(entry().pendingUpdate);
}

TEST_F(UwpProductInstanceTest, ARepairWithoutAPendingUpdateMarksOneAsRepair) {
  make();
  // A long script keeps the repair running (about a second of steps), so that a busy machine
  // still finds it under way; the entry is looked at until the repair has ended.
  store_->setScript(kStoreId, std::vector(200, report(DownloadState::Downloading, 10)));
  // repairProduct() blocks until the script has played, so it needs its own thread for the entry
  // to be watched meanwhile.
  auto repair = std::async(std::launch::async, [this] { return instance_->repairProduct(); });
  bool sawRepair = false;
  // The 1 ms wait is both the polling interval and the exit: if the mark never shows, the loop
  // ends with the repair and sawRepair stays false.
  while (!sawRepair && repair.wait_for(1ms) != std::future_status::ready) {
    const auto pending = entry().pendingUpdate;
    sawRepair = pending && pending->isRepair;
  }
  EXPECT_TRUE(sawRepair);
  EXPECT_TRUE(succeeded(repair.get()));
}

TEST_F(UwpProductInstanceTest, LaunchesThroughTheStore) {
  // Each failing row has just one cause: the first would start if it were installed, the second is
  // installed but does not start.
  const struct {
    const char* what;
    bool installed;
    bool started;
    std::optional<MethodErrorCodes> error;
    model::GameInstanceState state;
  } cases[] = {
      {"not installed", false, true, MethodErrorCodes::FAILED_TO_FIND_INSTALLED_PRODUCT,
       model::GameInstanceState::LaunchFailed},
      {"the store does not start it", true, false, MethodErrorCodes::FAILED_TO_LAUNCH_APPLICATION,
       model::GameInstanceState::LaunchFailed},
      {"started", true, true, std::nullopt, model::GameInstanceState::Ended},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      model::GameInstances::WriteAccess games;
      games.get() = model::GameInstances();
      // Every row begins with one new game instance, so the single error expected below can only
      // come from this launch.
      games.get().createInstance(kProduct);
    }
    store_->setInstalled(c.installed);
    store_->setLaunchResult(c.started);
    make();
    const MethodResult<void> result = instance_->launchProduct();
    EXPECT_EQ(result.error ? std::optional<MethodErrorCodes>(result.error->errorCode) : std::nullopt,
              c.error);
    ASSERT_TRUE(game());
    EXPECT_EQ(game()->state, c.state);
    if (c.error) {
      ASSERT_EQ(game()->errors.size(), 1u);
      // The two failures return different codes to the caller but leave the same error on the game
      // instance.
      EXPECT_EQ(game()->errors[0].error, model::LaunchErrors::GAME_MISSING);
    }
  }
}

TEST_F(UwpProductInstanceTest, RemovalFailsWithTheStoresErrorText) {
  make();
  store_->setRemoveResult(std::make_error_code(std::errc::function_not_supported));
  const auto failed = instance_->removeProduct(true);
  ASSERT_TRUE(failed && failed->error);
  EXPECT_EQ(failed->error->errorMessage,
            "Failed to remove application - " +
                std::make_error_code(std::errc::function_not_supported).message());
  // The fixture starts without game instances, so this one was created by the removal itself. It
  // remains after a failure and is gone after the successful removal below.
  ASSERT_TRUE(game());
  EXPECT_EQ(game()->state, model::GameInstanceState::Downloading);
  EXPECT_TRUE(journalHas(std::string("removePackage ") + kFamily + " with save data"));

  store_->setRemoveResult({});
  EXPECT_TRUE(succeeded(instance_->removeProduct(false)));
  EXPECT_FALSE(game());
}

TEST_F(UwpProductInstanceTest, APackageChangeFromTheStoresThreadShowsNotInstalled) {
  installInStore();
  make();
  instance_->updateProductInfo();
  ASSERT_TRUE(entry().isInstalled);
  {
    model::GameInstances::WriteAccess games;
    games.get().createInstance(kProduct);
  }
  store_->changePackage(kFamily);
  ASSERT_TRUE(store_->waitIdle(5s));
  // An idle store does not mean the instance has finished reacting, so the entry is polled for up
  // to 500 * 2 ms, about a second.
  for (int i = 0; i < 500 && entry().isInstalled; ++i)
    std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(entry().isInstalled);
  EXPECT_FALSE(game());
  EXPECT_TRUE(entry().pendingUpdate);
  // A change after the instance is gone touches nothing.
  instance_->shutdown();
  instance_.reset();
  store_->changePackage(kFamily);
  EXPECT_TRUE(store_->waitIdle(5s));
}

TEST_F(UwpProductInstanceTest, APackageChangeDuringAnInstallStepEndsWithoutDeadlock) {
  make();
  std::vector<lanyte::ProductState> steps;
  // Progress climbs from 2 to 80 in forty steps, which keeps the install busy while the package
  // changes below arrive.
  for (int i = 1; i <= 40; ++i)
    steps.push_back(report(DownloadState::Downloading, i * 2.0));
  steps.push_back(report(DownloadState::Succeeded, 100));
  store_->setScript(kStoreId, steps);
  // Needed first, so that a pending install exists for installProduct() to carry out.
  instance_->updateProductInfo();
  auto install = std::async(std::launch::async, [this] { return instance_->installProduct(); });
  for (int i = 0; i < 10; ++i) {
    store_->changePackage(kFamily);
    std::this_thread::sleep_for(3ms);
  }
  ASSERT_EQ(install.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(succeeded(install.get()));
  ASSERT_TRUE(store_->waitIdle(5s));
  // The scripted store was never told that the product is installed, so the entry stays not
  // installed even though the install step succeeded.
  EXPECT_FALSE(entry().isInstalled);
}

}  // namespace
}  // namespace controller
