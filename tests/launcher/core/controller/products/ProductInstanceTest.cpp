/*
 * Steps a scripted product instance through its state machine by hand and checks how requests,
 * installer controls, shutdown and stale games are settled. A request returns an optional future;
 * from Idle, one runStateMachine() call picks the request up and the next one carries it out,
 * while installer controls are answered inside the request call itself. The instance's clock is a
 * plain value that passes advance and tests can set, so two minutes cost no real time. The game
 * and product models are shared by the process and are reset around each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/ProductInfo.h"
#include "tests/launcher/core/controller/products/ScriptedInstance.h"
#include "tests/support/environment/LogCapture.h"

namespace controller {
namespace {

using model::GameInstanceState;
using model::ProductState;
using namespace std::chrono_literals;

// The code name and message of a settled future ("" for success).
std::pair<std::string, std::string> outcome(std::future<MethodResult<void>>& future) {
  // A wait of zero only looks at the future, so an unsettled one gives "pending" instead of
  // blocking the thread that still has to step the machine.
  if (future.wait_for(0s) != std::future_status::ready)
    return {"pending", ""};
  // get() uses the future up. outcome() may be repeated after "pending", but not once it has
  // returned a result.
  const MethodResult<void> result = future.get();
  if (!result.error)
    return {"", ""};
  return {std::string(result.error->errorCodeName()), result.error->errorMessage};
}

// Each model is opened in turn: the inner scope closes the games before the products are opened,
// so the two accesses are not held together.
void resetModels() {
  {
    model::GameInstances::WriteAccess games;
    games.get() = model::GameInstances();
  }
  model::ProductInfo::WriteAccess products;
  products.get() = model::ProductInfo();
}

// The state is set by product id and not by instance, so this relies on the product having no
// other game yet.
void addGame(const std::string& productId, GameInstanceState state) {
  model::GameInstances::WriteAccess games;
  games.get().createInstance(productId);
  games.get().setState(productId, state);
}

bool hasGame(const std::string& productId) {
  model::GameInstances::WriteAccess games;
  return games.peek().findByProductId(productId) != nullptr;
}

class ProductInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { resetModels(); }
  void TearDown() override { resetModels(); }

  // Runs the first call, which does the two start-up checks, so the machine is Idle.
  void settle() {
    instance_->runStateMachine();
    // A fatal assertion in a helper leaves only the helper: the failure is recorded, but the
    // calling test goes on.
    ASSERT_EQ(instance_->getState(), ProductState::Idle);
  }

  // Declared before the instance, so it is created first and destroyed last, and covers what the
  // instance logs in its constructor and destructor.
  testsupport::LogCapture log_;
  std::shared_ptr<ScriptedInstance> instance_ = std::make_shared<ScriptedInstance>();
};

TEST_F(ProductInstanceTest, TheFirstCallChecksTwiceThenWaitsTwoMinutesAfterTheSecondCheck) {
  const auto start = instance_->now.load();
  instance_->runStateMachine();
  EXPECT_EQ(instance_->updates, 2);
  EXPECT_EQ(instance_->getState(), ProductState::Idle);
  // The second check began one pass (100 ms) after the start.
  const auto secondCheck = start + 100ms;
  // The wait counts from the second check. Measured from `start` it would fall short: start + 120
  // s is only 119.9 s after that check.
  instance_->now = secondCheck + 119s;
  instance_->runStateMachine();
  EXPECT_EQ(instance_->updates, 2) << "not due before 120 s";
  instance_->now = secondCheck + 120s;
  instance_->runStateMachine();
  EXPECT_EQ(instance_->updates, 3);
}

TEST_F(ProductInstanceTest, EachPassSleepsOneHundredMilliseconds) {
  const auto start = instance_->now.load();
  instance_->runStateMachine();
  // UpdateProductInfo, Idle (check due), UpdateProductInfo, Idle (stops): four passes.
  EXPECT_EQ(instance_->now.load() - start, 400ms);
}

struct RequestCase {
  const char* name;
  ProductState requested;
  const char* code;
  // Together with `code` this is the pair outcome() returns for the refused request.
  const char* message;
};

class IdleRequestTest : public ProductInstanceTest,
                        public ::testing::WithParamInterface<RequestCase> {};

TEST_P(IdleRequestTest, InstallerControlsOutsideAnInstallAreRefusedAtOnce) {
  settle();
  auto future = instance_->requestStateChange(GetParam().requested);
  // A refusal while Idle still comes with a future, already settled with the error. That differs
  // from an install in progress, where a refused request gives no future at all.
  ASSERT_TRUE(future);
  // Read before the machine runs again, so the answer must come from requestStateChange() and not
  // from a later pass.
  EXPECT_EQ(outcome(*future), std::make_pair(std::string(GetParam().code),
                                             std::string(GetParam().message)));
  instance_->runStateMachine();
  EXPECT_EQ(instance_->getState(), ProductState::Idle) << "nothing changed";
}

INSTANTIATE_TEST_SUITE_P(
    Controls, IdleRequestTest,
    ::testing::Values(
        RequestCase{"Pause", ProductState::PauseInstall, "FAILED_TO_CHANGE_STATE_NOW",
                    "Failed to pause at this time"},
        RequestCase{"Resume", ProductState::ResumeInstall, "FAILED_TO_CHANGE_STATE_NOW",
                    "Failed to resume at this time"},
        RequestCase{"Cancel", ProductState::CancelInstall, "FAILED_TO_CHANGE_STATE_NOW",
                    "Failed to cancel at this time"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProductInstanceTest, ALaunchWhileIdleSettlesWithTheLaunchStepsResult) {
  settle();
  // The step fails with a message of its own, which shows that the future gets the step's result
  // unchanged.
  instance_->onLaunch = [] {
    return MethodResult<void>(MethodError(MethodErrorCodes::FAILED_TO_LAUNCH_APPLICATION, "no"));
  };
  auto future = instance_->requestStateChange(ProductState::LaunchProduct);
  ASSERT_TRUE(future);
  instance_->runStateMachine();  // Idle picks the request up
  // Idle has only switched to LaunchProduct so far; the launch step belongs to the next run.
  // Reading "pending" leaves the future usable for the check below.
  EXPECT_EQ(outcome(*future).first, "pending");
  instance_->runStateMachine();
  EXPECT_EQ(instance_->launches, 1);
  EXPECT_EQ(outcome(*future), std::make_pair(std::string("FAILED_TO_LAUNCH_APPLICATION"),
                                             std::string("no")));
}

TEST_F(ProductInstanceTest, RemoveRequestsPassTheSaveDataChoiceAndEndInTheUpdateCheck) {
  for (const auto& [state, saveData] : {std::pair{ProductState::RemoveProduct, false},
                                        std::pair{ProductState::RemoveProductAndSave, true}}) {
    // The second round reuses the instance. It is Idle again by then, and this run adds no check
    // because the clock has moved far less than 120 s.
    settle();
    // Taken after settle(), so that the start-up checks do not count: 2 in the first round and 3
    // in the second.
    const int updates = instance_->updates;
    auto future = instance_->requestStateChange(state);
    instance_->runStateMachine();
    instance_->runStateMachine();
    EXPECT_EQ(instance_->lastRemoveSaveData, saveData);
    EXPECT_EQ(outcome(*future).first, "");
    EXPECT_EQ(instance_->updates, updates + 1) << "the removal is followed by a check";
  }
}

// A repeated request takes the place of the one still waiting. The first future is settled at
// once, so its caller is not left waiting, and the launch runs once, for the second.
TEST_F(ProductInstanceTest, TheSameRequestTwiceSettlesTheFirstWithUndefined) {
  settle();
  auto first = instance_->requestStateChange(ProductState::LaunchProduct);
  auto second = instance_->requestStateChange(ProductState::LaunchProduct);
  EXPECT_EQ(outcome(*first), std::make_pair(std::string("UNDEFINED"),
                                            std::string("Undefined error")));
  instance_->runStateMachine();
  instance_->runStateMachine();
  EXPECT_EQ(instance_->launches, 1);
  EXPECT_EQ(outcome(*second).first, "");
}

TEST_F(ProductInstanceTest, DuringAnInstallControlsGoToTheInstallerAndOtherRequestsAreRefused) {
  settle();
  const auto installer = std::make_shared<CountingInstaller>();
  // Controls are passed on to the installer the instance keeps; without this line they would be
  // refused, as the next test shows.
  instance_->keepInstaller(installer);
  // An empty step result means the step is not finished: the state stays InstallProduct and the
  // install's future stays pending.
  instance_->onInstall = [] { return ProductInstance::StepResult(); };  // paused
  auto install = instance_->requestStateChange(ProductState::InstallProduct);
  instance_->runStateMachine();
  instance_->runStateMachine();
  ASSERT_EQ(instance_->getState(), ProductState::InstallProduct);

  // No future is returned here, so a caller must test the optional before using it.
  EXPECT_FALSE(instance_->requestStateChange(ProductState::LaunchProduct));
  EXPECT_TRUE(log_.contains("Illegal state change. Trying to interrupt InstallProduct state with "
                            "something else than pause, resume or cancel."));
  // Both controls are settled and counted without a run in between, because the request call
  // reaches the installer directly.
  auto pause = instance_->requestStateChange(ProductState::PauseInstall);
  auto resume = instance_->requestStateChange(ProductState::ResumeInstall);
  EXPECT_EQ(outcome(*pause).first, "");
  EXPECT_EQ(outcome(*resume).first, "");
  EXPECT_EQ(installer->pauses, 1);
  EXPECT_EQ(installer->resumes, 1);
  instance_->runStateMachine();
  EXPECT_EQ(instance_->getState(), ProductState::InstallProduct) << "pause and resume stay";

  auto cancel = instance_->requestStateChange(ProductState::CancelInstall);
  EXPECT_EQ(outcome(*cancel).first, "") << "ready at once";
  EXPECT_EQ(installer->cancels, 1);
  // Cancelling settles only its own future at once. The install's future waits for the next run,
  // which ends the install without a result and settles it with an error.
  EXPECT_EQ(outcome(*install).first, "pending");
  instance_->runStateMachine();
  EXPECT_EQ(outcome(*install),
            std::make_pair(std::string("FAILED_TO_RESOLVE_PROMISE"),
                           std::string("Failed to provide a result because the operation was "
                                       "interrupted or never completed")));
  EXPECT_TRUE(log_.contains("Failed to resolve the promise with a result"));
}

TEST_F(ProductInstanceTest, ControlsDuringAnInstallWithoutAnInstallerAreRefused) {
  settle();
  // The install is held open in the same way as above, but no installer is kept, so the machine is
  // in the right state and the control still has no target.
  instance_->onInstall = [] { return ProductInstance::StepResult(); };
  auto install = instance_->requestStateChange(ProductState::InstallProduct);
  instance_->runStateMachine();
  instance_->runStateMachine();
  ASSERT_EQ(instance_->getState(), ProductState::InstallProduct);
  EXPECT_FALSE(instance_->requestStateChange(ProductState::PauseInstall));
  EXPECT_TRUE(log_.contains("There is no product installer and therefore none of the valid state "
                            "changes can be made. This call should not be made now."));
}

// With installer state 1 an empty step result keeps the repair open; with 2 the same result fails
// the repair's future and sends the machine back to Idle.
TEST_F(ProductInstanceTest, AnUnfinishedRepairStaysOnlyWhileTheInstallerIsInStateOne) {
  for (const bool stateOne : {true, false}) {
    // Needs the machine to be Idle, so the first round has to end its repair before the second can
    // begin.
    settle();
    const auto installer = std::make_shared<CountingInstaller>();
    installer->state = stateOne ? 1 : 2;
    instance_->keepInstaller(installer);
    instance_->onRepair = [] { return ProductInstance::StepResult(); };
    auto repair = instance_->requestStateChange(ProductState::RepairProduct);
    instance_->runStateMachine();
    instance_->runStateMachine();
    if (stateOne) {
      EXPECT_EQ(instance_->getState(), ProductState::RepairProduct);
      EXPECT_EQ(outcome(*repair).first, "pending");
      // Clears up for the next round: the cancel and two runs bring the open repair to an end. The
      // returned future is dropped, which does not block.
      instance_->requestStateChange(ProductState::CancelInstall);
      instance_->runStateMachine();
      instance_->runStateMachine();
    } else {
      EXPECT_EQ(outcome(*repair),
                std::make_pair(std::string("FAILED_TO_CHANGE_STATE_NOW"),
                               std::string("Illegal state change during repair.")));
      EXPECT_EQ(instance_->getState(), ProductState::Idle);
    }
  }
}

TEST_F(ProductInstanceTest, ShutdownSettlesPendingRequestsOnceAndStopsTheMachine) {
  settle();
  auto launch = instance_->requestStateChange(ProductState::LaunchProduct);
  // Different requests wait side by side: unlike a repeated request, the removal does not replace
  // the launch, so shutdown finds two to settle.
  auto remove = instance_->requestStateChange(ProductState::RemoveProduct);
  instance_->shutdown();
  instance_->shutdown();  // a second shutdown settles nothing twice
  // Futures cannot be copied, so the loop goes over pointers to them.
  for (auto* future : {&*launch, &*remove})
    EXPECT_EQ(outcome(*future),
              std::make_pair(std::string("SHUTTING_DOWN"), std::string("Shuting down")));
  // Two lines for two requests, although shutdown() ran twice: the second call finds nothing left
  // to settle.
  EXPECT_EQ(log_.count("Shuting down and cancelling operation : "), 2u);
  EXPECT_TRUE(log_.contains("Shuting down and cancelling operation : LaunchProduct"));
  // Each pass moves the clock by 100 ms, so an unchanged clock proves that no pass was made.
  const auto before = instance_->now.load();
  instance_->runStateMachine();
  EXPECT_EQ(instance_->now.load(), before) << "returned after the first step, without a pass";
  auto late = instance_->requestStateChange(ProductState::LaunchProduct);
  EXPECT_EQ(outcome(*late).first, "SHUTTING_DOWN") << "no pass would ever settle it";
}

struct StaleCase {
  const char* name;
  GameInstanceState state;
  bool uiUpdatable;
  bool installInProgress;
  // The expected outcome: true when the game must be gone after the first run.
  bool removed;
};

class StaleGameTest : public ProductInstanceTest,
                      public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleGameTest, GoingIdleRemovesOnlyAStaleGameOfAnUpdatableInstanceWithoutAnInstall) {
  const StaleCase& c = GetParam();
  // Being updatable is fixed at construction, so the fixture's default instance is replaced.
  instance_ = std::make_shared<ScriptedInstance>("torvanel", c.uiUpdatable);
  instance_->setInstallInProgress(c.installInProgress);
  addGame("torvanel", c.state);
  // The first run goes through both start-up checks and into Idle, which is where a stale game is
  // removed.
  instance_->runStateMachine();
  EXPECT_EQ(!hasGame("torvanel"), c.removed);
}

// Only the first row loses its game. The next four change nothing but the game state, and the last
// two keep Downloading but flip one of the flags, so each condition is tested alone.
INSTANTIATE_TEST_SUITE_P(
    States, StaleGameTest,
    ::testing::Values(StaleCase{"Downloading", GameInstanceState::Downloading, true, false, true},
                      StaleCase{"InstallFailed", GameInstanceState::InstallFailed, true, false, false},
                      StaleCase{"UpdateFailed", GameInstanceState::UpdateFailed, true, false, false},
                      StaleCase{"Running", GameInstanceState::Running, true, false, false},
                      StaleCase{"Crashed", GameInstanceState::Crashed, true, false, false},
                      StaleCase{"NotUpdatable", GameInstanceState::Downloading, false, false, false},
                      StaleCase{"InstallHeld", GameInstanceState::Downloading, true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProductInstanceTest, ToggleSwitchesTheInstallersFlagAndHandsTheProductEntryOver) {
  instance_ = std::make_shared<ScriptedInstance>("torvanel", false, model::ProductType::Uwp);
  settle();
  const auto installer = std::make_shared<CountingInstaller>();
  instance_->keepInstaller(installer);
  {
    // The scope closes the model before the machine runs, because the toggle changes this entry
    // itself.
    model::ProductInfo::WriteAccess products;
    auto& entry = products.get().products["torvanel"];
    // Differs from the instance's own type, Uwp, so that the check after the toggle can see the
    // entry being rewritten.
    entry.productType = model::ProductType::Lanyte;
    entry.pendingUpdate.emplace();
  }
  addGame("torvanel", GameInstanceState::Running);

  auto on = instance_->requestStateChange(ProductState::ToggleUiUpdate);
  instance_->runStateMachine();
  EXPECT_EQ(outcome(*on).first, "pending");
  instance_->runStateMachine();  // the toggle, which stops the call
  // The call stops right after the toggle, so the check that follows has not run yet and belongs
  // to the next call.
  EXPECT_EQ(instance_->getState(), ProductState::UpdateProductInfo);
  EXPECT_EQ(outcome(*on).first, "");
  EXPECT_TRUE(instance_->isUiUpdatable());
  EXPECT_TRUE(installer->uiUpdate);
  {
    model::ProductInfo::WriteAccess products;
    EXPECT_EQ(products.peek().products.at("torvanel").productType, model::ProductType::Uwp);
    // Switching on changes the type but keeps the pending update and the game; switching off,
    // further down, drops both.
    EXPECT_TRUE(products.peek().products.at("torvanel").pendingUpdate);
  }
  EXPECT_TRUE(hasGame("torvanel"));

  instance_->requestStateChange(ProductState::ToggleUiUpdate);
  // The machine still stands in UpdateProductInfo after the first toggle, so it has a check to do
  // before Idle can pick this request up.
  for (int i = 0; i < 3; ++i)
    instance_->runStateMachine();
  EXPECT_FALSE(instance_->isUiUpdatable());
  EXPECT_FALSE(installer->uiUpdate);
  model::ProductInfo::WriteAccess products;
  EXPECT_FALSE(products.peek().products.at("torvanel").pendingUpdate);
  EXPECT_FALSE(hasGame("torvanel"));
}

// The default instance starts out updatable, so a single toggle switches it off.
TEST_F(ProductInstanceTest, ToggleOffWithoutAProductEntryStillRemovesTheGame) {
  settle();
  addGame("torvanel", GameInstanceState::Running);
  instance_->requestStateChange(ProductState::ToggleUiUpdate);
  for (int i = 0; i < 3; ++i)
    instance_->runStateMachine();
  EXPECT_FALSE(instance_->isUiUpdatable());
  EXPECT_FALSE(hasGame("torvanel"));
  model::ProductInfo::WriteAccess products;
  // The toggle must not create an entry where there was none, as a lookup with operator[] would.
  EXPECT_TRUE(products.peek().products.empty());
}

TEST_F(ProductInstanceTest, AFailedInstallerIsKeptAsTheLastError) {
  // The local subclass makes the installer creation fail and opens makeInstaller() and
  // lastInstallerError() to the test.
  struct Failing : ScriptedInstance {
    InstallerResult createInstaller() override {
      return {MethodError(MethodErrorCodes::FAILED_TO_FIND_MAIN_COMPONENT, "x"), nullptr};
    }
    std::shared_ptr<lanyte::Installer> make() { return makeInstaller(); }
    std::optional<MethodError> last() const { return lastInstallerError(); }
  } failing;
  // The caller gets only a null pointer; the reason has to be fetched separately through the kept
  // error.
  EXPECT_EQ(failing.make(), nullptr);
  ASSERT_TRUE(failing.last());
  EXPECT_EQ(failing.last()->errorCode, MethodErrorCodes::FAILED_TO_FIND_MAIN_COMPONENT);
}

// Four threads request random actions while the product thread steps and a fifth shuts the
// instance down: every future settles exactly once (a second settlement would throw on the
// product thread) and none is broken.
TEST_F(ProductInstanceTest, EveryFutureSettlesOnceUnderConcurrentRequestsAndShutdown) {
  const auto installer = std::make_shared<CountingInstaller>();
  // State 1 lets an unfinished repair stay open instead of failing, so controls can arrive in the
  // middle of one.
  installer->state = 1;
  instance_->keepInstaller(installer);
  std::atomic<int> installSteps{0};
  instance_->onInstall = [&] {
    // Counts 1 and 2 leave the step unfinished and 3 completes it. Repairs share the counter and
    // complete on even counts, so operations stay open for a varying number of runs.
    return ++installSteps % 3 ? ProductInstance::StepResult() : MethodResult<void>();
  };
  instance_->onRepair = [&] {
    return ++installSteps % 2 ? ProductInstance::StepResult() : MethodResult<void>();
  };
  std::atomic<bool> stop{false};
  // The only thread that steps the machine; the others just call requestStateChange() or
  // shutdown().
  std::thread product([&] {
    while (!stop)
      instance_->runStateMachine();
  });
  const ProductState actions[] = {
      ProductState::UpdateProductInfo, ProductState::InstallProduct, ProductState::PauseInstall,
      ProductState::ResumeInstall,     ProductState::CancelInstall,  ProductState::LaunchProduct,
      ProductState::RepairProduct,     ProductState::RemoveProduct,  ProductState::RemoveProductAndSave};
  // One list for each requester, all created before the threads start, so each thread appends to
  // its own list without a lock.
  std::vector<std::vector<std::future<MethodResult<void>>>> futures(4);
  std::vector<std::thread> requesters;
  for (int t = 0; t < 4; ++t) {
    requesters.emplace_back([&, t] {
      // Seeds 7 to 10 give each thread the same sequence of actions in every run; how the threads
      // interleave still varies.
      std::mt19937 random(static_cast<unsigned>(t) + 7);
      for (int i = 0; i < 400; ++i) {
        auto future = instance_->requestStateChange(actions[random() % std::size(actions)]);
        // Requests refused without a future leave nothing to wait for, so at most 4 x 400 = 1600
        // futures are collected.
        if (future)
          futures[t].push_back(std::move(*future));
        std::this_thread::yield();
      }
    });
  }
  std::thread closer([&] {
    // The short wait gives the requesters time to start, so that shutdown can meet requests that
    // are under way.
    std::this_thread::sleep_for(5ms);
    instance_->shutdown();
  });
  // The requesters and the shutdown end before `stop` is set, so the machine is stepped for as
  // long as requests can arrive. The lists are read only after these joins.
  for (auto& requester : requesters)
    requester.join();
  closer.join();
  stop = true;
  product.join();
  std::size_t settled = 0;
  for (auto& list : futures) {
    for (auto& future : list) {
      ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << "every future settles";
      // Errors travel inside the MethodResult, so get() throws only if a promise was destroyed
      // without being settled.
      EXPECT_NO_THROW(future.get()) << "none is broken";
      ++settled;
    }
  }
  // Guards against passing on empty lists, where the loops above would check nothing.
  EXPECT_GT(settled, 0u);
}

}  // namespace
}  // namespace controller
