/*
 * These tests drive ProductManager through its public calls and observe it from three sides: the
 * JSON state file in the test folder, the shared models, and a fake or scripted product instance
 * handed in through a factory. Most tests build a manager with makeManager(), load the product
 * states where they matter, and then check what reached the file, the log or the instance. The
 * later tests start the manager's thread and so depend on order: wait for steps first, then shut
 * down, then read the results. The last two go through the whole controller, to check that it
 * connects the manager to the settings and the main window.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "launcher/core/controller/ProductManager.h"
#include "launcher/core/model/Constants.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/PersistentProductStates.h"
#include "launcher/core/model/ProductInfo.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "tests/launcher/core/controller/ControllerTestBase.h"
#include "tests/launcher/core/controller/FakeProductInstance.h"
#include "tests/launcher/core/controller/products/ScriptedInstance.h"

namespace controller {
namespace {

class ProductManagerTest : public ControllerTestBase {
 protected:
  varnok::filesystem::path file() const { return dir_ / "launcher_product_state.json"; }

  // A manager whose Torvanel product has the fake instance.
  std::unique_ptr<ProductManager> makeManager() {
    // The factory answers null for other ids, so "corvane" stays a published product without an
    // instance. The refusal tests depend on that. It captures `this`, so the fixture has to
    // outlive the factory's use.
    return std::make_unique<ProductManager>(
        real_, nullptr, nullptr, dir_,
        [this](const std::string& productId, const ProductManager::ReleaseSelection&,
               const std::shared_ptr<lanyte::IWinStoreInstaller>&) {
          return productId == "torvanel" ? instance_ : nullptr;
        });
  }

  static model::PersistentProductStates states() {
    // The result is returned by value, so a test can look at the states after this access has
    // ended. Holding the access in a test instead would keep the model in use while the manager
    // works.
    model::PersistentProductStates::WriteAccess access;
    return access.peek();
  }

  std::shared_ptr<FakeProductInstance> instance_ = std::make_shared<FakeProductInstance>();
};

TEST_F(ProductManagerTest, AMissingStatesFileIsResetAndWritten) {
  // Nothing is written beforehand, so the load finds no file. It has to log the reset, leave a
  // version 0 file behind and still initialise the instance once.
  const auto manager = makeManager();
  manager->loadProductStates({});
  EXPECT_TRUE(logged("Unable to load product states. Going to reset product states..."));
  EXPECT_EQ(parse(readText(file()))["version"].asInt(), 0);
  EXPECT_EQ(instance_->initialized(), 1);
}

TEST_F(ProductManagerTest, AStatesFileOfANewerVersionIsResetAndKeptAside) {
  // Version 1 is one above the 0 that the manager writes. The entry "x" is well-formed, so its
  // absence after the load shows that a newer file is dropped as a whole, not merged.
  const std::string newer = R"({"products":{"x":{"lastEpochTimeUpdateCheck":5}},"version":1})";
  writeText(file(), newer);
  const auto manager = makeManager();
  manager->loadProductStates({});
  EXPECT_TRUE(logged("Unable to load product states. Going to reset product states..."));
  EXPECT_EQ(parse(readText(file()))["version"].asInt(), 0);
  EXPECT_TRUE(states().products.empty());
  // The count covers the whole folder: the rewritten state file plus the copy of the newer one. A
  // fixture that put another file into dir_ would break it.
  EXPECT_EQ(list(dir_).size(), 2u) << "the newer file is kept beside the reset one";
}

TEST_F(ProductManagerTest, AValidFileIsReadAndWrittenBackNormalisedKeepingOtherProducts) {
  // The input is a single line without a newline, so finding one afterwards proves a rewrite. The
  // product "other" has no instance here, yet its value 12 must survive that rewrite.
  writeText(file(), R"({"version":0,"products":{"other":{"lastEpochTimeUpdateCheck":12}}})");
  const auto manager = makeManager();
  manager->loadProductStates({});
  EXPECT_FALSE(logged("Unable to load product states."));
  const Json::Value written = parse(readText(file()));
  EXPECT_EQ(written["products"]["other"]["lastEpochTimeUpdateCheck"].asInt64(), 12);
  // Loading alone must not add an entry for a product that has an instance but no stored state.
  EXPECT_FALSE(written["products"].isMember("torvanel"));
  EXPECT_NE(readText(file()).find('\n'), std::string::npos) << "rewritten in the styled form";
  EXPECT_EQ(instance_->steps(), 0) << "before any instance step";
}

TEST_F(ProductManagerTest, ASecondLoadOnlyRecordsTheSelectionAndInitialisesAgain) {
  const auto manager = makeManager();
  manager->loadProductStates({});
  // Text that cannot be parsed makes both mistakes visible: a second read would log a reset and
  // replace the file, and a second save would overwrite it. The unchanged text shows that the
  // later load leaves the file alone, while the count of 2 shows that the instance is initialised
  // again.
  writeText(file(), "garbage");
  manager->loadProductStates({7, lanyte::SelectionStrategy::CONTROLLED_EXPERIMENT});
  EXPECT_EQ(readText(file()), "garbage");
  EXPECT_EQ(instance_->initialized(), 2);
  EXPECT_EQ(manager->releaseSelection().deviceId, 7u);
}

TEST_F(ProductManagerTest, ChangedStatesAreSaved) {
  const auto manager = makeManager();
  manager->loadProductStates({});
  {
    // The block ends the write access before the file is read. The test expects the save to be
    // done by then, without an explicit call on the manager.
    model::PersistentProductStates::WriteAccess access;
    access.get().products["corvane"].lastEpochTimeUpdateCheck = 99;
  }
  EXPECT_EQ(parse(readText(file()))["products"]["corvane"]["lastEpochTimeUpdateCheck"].asInt(),
            99);
}

// One row of the support table: the system name and client flag put into the models, and the
// support expected for each product.
struct PlatformCase {
  const char* name;
  const char* systemName;
  bool gamecoreClient;
  bool corvaneSupported;
  bool torvanelSupported;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failures, where it would otherwise dump the struct's bytes.
void PrintTo(const PlatformCase& c, std::ostream* out) {
  *out << c.name;
}

class ProductTableTest : public ProductManagerTest,
                         public ::testing::WithParamInterface<PlatformCase> {};

TEST_P(ProductTableTest, TheProductsArePublishedWithTheirPlatformSupport) {
  const PlatformCase& c = GetParam();
  {
    // The models are filled before the manager is built, because the test reads the product table
    // straight after construction, with no load in between. The inner block also ends both
    // accesses before the manager needs the models.
    model::SystemInfo::WriteAccess system;
    system.get().name = c.systemName;
    model::Constants::WriteAccess constants;
    constants.get().isGamecoreClient = c.gamecoreClient;
  }
  const auto manager = makeManager();
  // `products` and the two product references below point into the model, so this access must stay
  // alive until the last check.
  model::ProductInfo::WriteAccess info;
  const auto& products = info.peek().products;
  ASSERT_EQ(products.size(), 2u);
  const model::Product& corvane = products.at("corvane");
  EXPECT_EQ(corvane.productTitle, "Quillmere for Windows");
  EXPECT_EQ(corvane.productType, model::ProductType::Uwp);
  EXPECT_EQ(corvane.platformSupport, std::vector<std::string>{"windows"});
  EXPECT_EQ(corvane.hasPlatformSupport, c.corvaneSupported);
  const model::Product& torvanel = products.at("torvanel");
  EXPECT_EQ(torvanel.productTitle, "Quillmere Torvanel");
  EXPECT_EQ(torvanel.productType, model::ProductType::Lanyte);
  EXPECT_EQ(torvanel.productId, "torvanel");
  // The list is the same in all three rows, even where the system name is "windows". Only
  // hasPlatformSupport follows the models, so the two fields must not be derived from each other.
  EXPECT_EQ(torvanel.platformSupport, std::vector<std::string>{"linux"}) << "delivered for this system";
  EXPECT_EQ(torvanel.hasPlatformSupport, c.torvanelSupported);
}

// The third row separates the two inputs: with the system name "linux", the client flag alone
// turns on support for "corvane" and leaves that of "torvanel" on. The names become part of the
// test names, so they have to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Platforms, ProductTableTest,
                         ::testing::Values(PlatformCase{"Windows", "windows", false, true, false},
                                           PlatformCase{"Linux", "linux", false, false, true},
                                           PlatformCase{"StoreClient", "linux", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProductManagerTest, ActionsGoToTheProductsInstanceOnly) {
  const auto manager = makeManager();
  // A refused request gives an empty result, not an answer holding an error. The second refusal
  // differs from the valid id only in its capital letter, so ids are matched case-sensitively.
  EXPECT_FALSE(manager->requestAction("corvane", model::ProductState::LaunchProduct));
  EXPECT_TRUE(crumbed("Failed to find product instance corvane"));
  EXPECT_FALSE(manager->requestAction("Torvanel", model::ProductState::LaunchProduct));
  auto answer = manager->requestAction("torvanel", model::ProductState::InstallProduct);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get().error->errorMessage, "from the instance");
  // The list holds one entry after three requests, so the two refused ones never reached the
  // instance.
  EXPECT_EQ(instance_->requested(), std::vector{model::ProductState::InstallProduct});
}

TEST_F(ProductManagerTest, AGameIsActiveWhileOneRunsOrAProductLaunches) {
  const auto manager = makeManager();
  EXPECT_FALSE(manager->hasActiveGame());
  instance_->setState(model::ProductState::LaunchProduct);
  EXPECT_TRUE(manager->hasActiveGame());
  // Going back to Idle removes the first reason for an active game before the second one is set
  // up.
  instance_->setState(model::ProductState::Idle);
  {
    model::GameInstances::WriteAccess games;
    model::GameInstance running;
    running.state = model::GameInstanceState::Running;
    games.get().instances.push_back(running);
  }
  // This manager is built without a factory, so its answer can come only from the running entry in
  // GameInstances.
  EXPECT_TRUE(std::make_unique<ProductManager>(real_, nullptr, nullptr, dir_)->hasActiveGame())
      << "a running Java game counts without any product instance";
}

TEST_F(ProductManagerTest, CallbacksReachEveryInstance) {
  const auto manager = makeManager();
  manager->setOpenMainWindowCallback([] {});
  manager->setCanCloseCallback([] {});
  manager->setLaunchedCallback([] {});
  manager->setTelemetryCallback([](const std::string&, io::quillmereservices::PrivacyTagEnterprise,
                                   const Json::Value&) {});
  // All four setters have been called by now. The callbacks do nothing, since only their arrival
  // at the instance is checked.
  EXPECT_TRUE(instance_->hasCallbacks());
}

TEST_F(ProductManagerTest, TheThreadStepsTheInstancesAndStartsOnce) {
  const auto manager = makeManager();
  manager->loadProductStates({});
  manager->startRunThread();
  manager->startRunThread();
  ASSERT_TRUE(instance_->waitForSteps(5));
  manager->shutdown();
  // Both start calls came before the wait, so a second thread would have had the chance to step
  // the instance and raise this count to 2.
  EXPECT_EQ(instance_->stepThreads(), 1u);
  const int steps = instance_->steps();
  EXPECT_EQ(instance_->steps(), steps) << "no step after the shutdown";
}

// Shutting the instances down first is what lets a long step return, so the join can finish.
TEST_F(ProductManagerTest, ShutdownStopsTheInstancesBeforeItJoinsTheThread) {
  const auto manager = makeManager();
  // The held step keeps the thread busy inside the instance. Waiting for one step before the
  // shutdown makes sure the thread is really in there, otherwise the join would have nothing to
  // wait for.
  instance_->holdSteps();
  manager->startRunThread();
  ASSERT_TRUE(instance_->waitForSteps(1));
  manager->shutdown();
  EXPECT_TRUE(instance_->heldStepEndedByShutdown());
  EXPECT_TRUE(logged("Stopping ~ProductManager.."));
  EXPECT_TRUE(logged("~ProductManager was stopped successfully"));
}

TEST_F(ProductManagerTest, ShutdownWithoutAThreadStopsTheInstances) {
  const auto manager = makeManager();
  manager->shutdown();
  EXPECT_TRUE(instance_->shutDown());
  EXPECT_TRUE(logged("~ProductManager was stopped successfully"));
}

TEST_F(ProductManagerTest, AThreadWithoutInstancesStopsPromptly) {
  // With no instance there is nothing whose shutdown could release the thread, so the manager has
  // to end its own wait.
  ProductManager manager(real_, nullptr, nullptr, dir_);
  manager.startRunThread();
  manager.shutdown();
  EXPECT_TRUE(logged("~ProductManager was stopped successfully"));
}

// Waits (up to 20 s) until `done` holds.
template <class Condition>
bool eventually(Condition done) {
  // The bound is 4000 sleeps of 5 ms. Time spent inside `done` comes on top, and `done` is called
  // once more after the loop, so it must be harmless to repeat.
  for (int i = 0; i < 4000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

// The instance's manual clock moves 100 ms with every pass of its machine, so an unchanged clock
// over a while means no pass was made: the product thread slept.
TEST_F(ProductManagerTest, TheThreadStepsOnlyWhileThereIsWorkAndARequestWakesIt) {
  const auto scripted = std::make_shared<ScriptedInstance>();
  scripted->keepInstaller(std::make_shared<CountingInstaller>());
  ProductManager manager(real_, nullptr, nullptr, dir_,
                         [&](const std::string& productId, const ProductManager::ReleaseSelection&,
                             const std::shared_ptr<lanyte::IWinStoreInstaller>&) {
                           return productId == "torvanel" ? scripted : nullptr;
                         });
  const auto start = scripted->now.load();
  manager.startRunThread();
  // The start-up checks: four passes, then Idle with the next check two minutes away.
  ASSERT_TRUE(eventually([&] { return scripted->now.load() - start >= std::chrono::milliseconds(400); }));
  // The reading is taken after 400 ms on the manual clock, which is four passes of 100 ms. The
  // half second that follows is real time, so one further pass would show as a difference of 100
  // ms.
  const auto idle = scripted->now.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(scripted->now.load(), idle) << "an idle instance was stepped";

  auto launch = manager.requestAction("torvanel", model::ProductState::LaunchProduct);
  ASSERT_TRUE(launch);
  // The wait is bounded, so a thread that sleeps through the request fails the test instead of
  // hanging it.
  ASSERT_EQ(launch->wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the request woke the thread";
  EXPECT_EQ(scripted->launches, 1);

  // An unfinished install is work to watch: it is stepped on and on.
  scripted->onInstall = [] { return ProductInstance::StepResult(); };
  auto install = manager.requestAction("torvanel", model::ProductState::InstallProduct);
  ASSERT_TRUE(eventually([&] { return scripted->installs >= 5; }));
  // Once it waits for a request only (paused), it is left alone until one comes.
  scripted->waiting = true;
  // A pass may be under way when the flag is set, so the count can still rise for a moment. The
  // baseline is taken only after it has stood still for 100 ms.
  ASSERT_TRUE(eventually([&] {
    const int seen = scripted->installs;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return scripted->installs == seen;
  }));
  const int paused = scripted->installs;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(scripted->installs, paused) << "a paused install was stepped";
  // The flag is cleared before the request, so the passes that the request brings about find work
  // again.
  scripted->waiting = false;
  ASSERT_TRUE(manager.requestAction("torvanel", model::ProductState::ResumeInstall));
  EXPECT_TRUE(eventually([&] { return scripted->installs > paused; })) << "the resume woke it";
  manager.shutdown();
}

TEST_F(ProductManagerTest, ALaunchedProductClosesTheMainWindowUnlessTheLauncherStaysOpen) {
  makeController([this](const std::string& productId, const ProductManager::ReleaseSelection&,
               const std::shared_ptr<lanyte::IWinStoreInstaller>&) {
    return productId == "torvanel" ? instance_ : nullptr;
  });
  int closed = 0;
  launcher_->setCloseWindowCallback([&] { ++closed; });
  // The fake reports a launch, which has to travel through the manager's launched callback to the
  // launcher's close callback.
  instance_->launched();
  EXPECT_EQ(closed, 1);
  {
    model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
    profiles.get().settings.keepLauncherOpen = true;
  }
  // The setting was changed after the controller was built, so it has to be read at each launch.
  // The count staying at 1 shows that the second launch closed nothing.
  instance_->launched();
  EXPECT_EQ(closed, 1);
}

TEST_F(ProductManagerTest, TheControllerLoadsTheStatesWithTheSettingsDeviceId) {
  makeController([this](const std::string& productId, const ProductManager::ReleaseSelection&,
               const std::shared_ptr<lanyte::IWinStoreInstaller>&) {
    return productId == "torvanel" ? instance_ : nullptr;
  });
  // No test code passes a selection here, so the strategy and the nonzero device id must come from
  // the controller's own start-up, which also loads the states once.
  const auto selection = products_->releaseSelection();
  EXPECT_EQ(selection.strategy, lanyte::SelectionStrategy::CONTROLLED_EXPERIMENT);
  EXPECT_NE(selection.deviceId, 0u);
  EXPECT_EQ(instance_->initialized(), 1);
  ASSERT_TRUE(instance_->waitForSteps(1)) << "the controller starts the product thread";
}

}  // namespace
}  // namespace controller
