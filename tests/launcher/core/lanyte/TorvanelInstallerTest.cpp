/*
 * Drives TorvanelInstaller with small releases published from script files and reads the outcome
 * from the shared models and the installed directory. The tests check that the game instance and
 * the download entry move together, when the prerequisites installer runs, and how its exit code
 * decides the result. Some call single hooks to look at one stage; others call run() for the whole
 * path from download to final state. The models outlive a test, so they are blanked around each
 * one and again inside loops that install repeatedly.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "launcher/core/lanyte/TorvanelInstaller.h"
#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/JointWriteAccess.h"
#include "launcher/core/model/ProductInfo.h"
#include "common/src/reflection/EnumTypeInfo.h"
#include "tests/launcher/core/lanyte/InstallerFixture.h"

namespace lanyte::testing {
namespace {

using model::DownloadState;
using model::GameInstanceState;
using namespace std::chrono_literals;

// The key of the product's entry in the pool, which the lists "current" and "completed" and the
// game's downloadId also use.
constexpr const char* kDownloadId = "download-lanyte-torvanel";

// The installer with its hooks reachable and a manual clock for the throttle.
class HookedInstaller : public TorvanelInstaller {
 public:
  using TorvanelInstaller::TorvanelInstaller;
  using TorvanelInstaller::adjustUpdateSolution;
  using TorvanelInstaller::onDownloadStateChanged;
  using TorvanelInstaller::onError;
  using TorvanelInstaller::onStart;
  using TorvanelInstaller::reportProgress;
  using TorvanelInstaller::reportStageProgress;
};

void resetModels() {
  model::JointWriteAccess<model::DownloadQueue, model::GameInstances, model::ProductInfo> models;
  models.get<model::DownloadQueue>() = model::DownloadQueue();
  models.get<model::GameInstances>() = model::GameInstances();
  models.get<model::ProductInfo>() = model::ProductInfo();
}

// Returns a copy of the whole queue, so that several checks can look at one snapshot after the
// access is gone.
model::DownloadQueue downloads() {
  model::DownloadQueue::WriteAccess access;
  return access.peek();
}

// Empty when the product has no instance, which is how a test sees that nothing was shown.
std::optional<model::GameInstance> game() {
  model::GameInstances::WriteAccess access;
  const auto* found = access.peek().findByProductId("torvanel");
  return found ? std::optional<model::GameInstance>(*found) : std::nullopt;
}

class TorvanelInstallerTest : public InstallerFixture {
 protected:
  TorvanelInstallerTest() { resetModels(); }
  ~TorvanelInstallerTest() override { resetModels(); }

  std::filesystem::path gameDir() const { return base() / "torvanel" / "torvanel"; }

  std::shared_ptr<HookedInstaller> make(const release& target, std::int32_t intent = 0,
                                        bool uiUpdate = true) {
    auto made = std::make_shared<HookedInstaller>(
        intent, "torvanel", "torvanel", target, "1.0.0", "release", &fs_,
        varnok::filesystem::path((base() / "torvanel").string()),
        varnok::filesystem::path((base() / "torvanel" / "cache" / "torvanel.part").string()),
        queue_);
    made->uiUpdate = uiUpdate;
    // Delays of a few milliseconds keep a retried step from slowing the tests down.
    made->setRetryDelaysForTesting(1ms, 4ms);
    // The clock reads now_ on each call, so a test moves time by adding to it. The lambda holds
    // the fixture's address, so the installer must not outlive the fixture.
    made->setClockForTesting([this] { return now_; });
    return made;
  }

  // A release whose prerequisites installer exits with `code` (and leaves a mark that it ran).
  release withPrerequisites(int code) {
    writeFile(tree("pre") / "torvanel", "#!/bin/sh\nexit 0\n", true);
    // The script exits with 99 before it leaves its mark if the two switches are wrong, so the
    // mark proves both that it ran and how it was called. It climbs four directories from its
    // working directory, which puts "ran" directly in the game directory.
    writeFile(tree("pre") / TorvanelInstaller::kPrerequisitesInstaller,
              "#!/bin/sh\n[ \"$1 $2\" = \"/quiet /norestart\" ] || exit 99\ntouch ../../../../ran\n"
              "exit " + std::to_string(code) + "\n",
              true);
    return publish("pre");
  }

  // Starts an hour past the clock's epoch, so a default time point already lies far more than the
  // throttle's 33 ms in the past.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 1h;
};

TEST_F(TorvanelInstallerTest, EnsuringTheEntryTwiceKeepsOneGameAndOneListing) {
  const std::uint32_t first = TorvanelInstaller::ensureDownloadEntry("torvanel", 2);
  // Puts the entry in use, with figures that a second ensure could visibly overwrite.
  TorvanelInstaller::updateModels(first, DownloadState::Downloading, GameInstanceState::Downloading,
                                  0.5, TorvanelInstaller::Bytes{5, 10});
  // Asks again with intent 0 while the download is under way. The id is the same, and the entry
  // keeps the Repair of the first call, its state and its 5 of 10 bytes.
  const std::uint32_t second = TorvanelInstaller::ensureDownloadEntry("torvanel", 0);
  EXPECT_EQ(first, second);
  const auto queue = downloads();
  EXPECT_EQ(queue.current, std::vector<std::string>{kDownloadId});
  const auto& entry = queue.pool.at(kDownloadId);
  EXPECT_EQ(entry.gameInstanceId, first);
  EXPECT_EQ(entry.state, DownloadState::Downloading) << "an entry in use is left alone";
  EXPECT_EQ(entry.intent, model::DownloadIntent::Repair);
  EXPECT_EQ(entry.currentBytes, "5");
  EXPECT_EQ(entry.totalBytes, "10");
  EXPECT_EQ(game()->state, GameInstanceState::Downloading);
}

TEST_F(TorvanelInstallerTest, ATerminalUpdateMovesTheEntryToCompletedAndFreesTheGame) {
  for (const DownloadState state :
       {DownloadState::Succeeded, DownloadState::Errored, DownloadState::Cancelled}) {
    resetModels();
    const std::uint32_t id = TorvanelInstaller::ensureDownloadEntry("torvanel", 0);
    // The game state passed is Ready in all three rounds, so only the entry's own state can cause
    // the move to "completed".
    TorvanelInstaller::updateModels(id, state, GameInstanceState::Ready, 1.0);
    const auto queue = downloads();
    EXPECT_TRUE(queue.current.empty());
    EXPECT_EQ(queue.completed, std::vector<std::string>{kDownloadId});
    EXPECT_FALSE(game()->downloadId);
    // The next installation lists the entry once again, in "current" only.
    TorvanelInstaller::ensureDownloadEntry("torvanel", 0);
    EXPECT_EQ(downloads().current, std::vector<std::string>{kDownloadId});
    EXPECT_TRUE(downloads().completed.empty());
  }
}

TEST_F(TorvanelInstallerTest, ProgressIsThrottledToThirtyThreeMillisecondsUnlessForced) {
  const auto installer = make(release());
  installer->onStart();
  const auto progress = [] { return downloads().pool.at(kDownloadId).progress; };
  // The forced report writes at the current time, which is where the count for the steps below
  // begins.
  installer->reportProgress(0.5, true);
  const double first = progress();
  EXPECT_GT(first, 0.0);
  struct Step {
    std::chrono::milliseconds after;
    bool force;
    bool written;
  };
  double fraction = 0.5;
  // Time counts from the last write, and dropped reports do not restart it. At 20 ms and at
  // exactly 33 ms the report is dropped; at 34 ms it is written. One millisecond later only force
  // gets through, and 34 ms after that a plain report is written again.
  for (const Step& step : {Step{20ms, false, false}, Step{13ms, false, false},
                           Step{1ms, false, true}, Step{1ms, true, true}, Step{34ms, false, true}}) {
    now_ += step.after;
    // The value grows by about ten of 100 at each step, so an unchanged progress can only mean
    // that the report was dropped.
    fraction += 0.1;
    const double before = progress();
    installer->reportStageProgress(static_cast<std::uint64_t>(fraction * 100), 100, step.force);
    EXPECT_EQ(progress() != before, step.written) << step.after.count() << " ms later";
  }
}

TEST_F(TorvanelInstallerTest, WithoutUiUpdatesNothingIsShownAndThePrerequisitesAreRefused) {
  const release target = withPrerequisites(0);
  const auto installer = make(target, 0, false);
  installer->onStart();
  installer->reportProgress(0.5, true);
  installer->onDownloadStateChanged(DownloadState::Paused);
  EXPECT_FALSE(game());
  EXPECT_TRUE(downloads().pool.empty());
  // The three calls above log this once between them; none of them makes an instance or an entry.
  EXPECT_EQ(log_.count("mInstanceId is unset!"), 1u);
  // The script would exit with 0, so the failure cannot come from its code. The missing mark below
  // shows that it was never started.
  const InstallResult result = installer->run();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->error, model::LaunchErrors::FAILED_TO_RESOLVE_DEPENDENCIES);
  EXPECT_EQ(result.error->details, "Trying to install dependency from background");
  EXPECT_FALSE(std::filesystem::exists(gameDir() / "ran"));
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct ExitCase {
  const char* name;
  int exitCode;
  bool succeeds;
};

class ExitCodeTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitCodeTest, OnlyTheSuccessCodesOfThePrerequisitesInstallerPass) {
  const auto error = TorvanelInstaller::judgeExitCode(GetParam().exitCode);
  // An empty result means success, hence the negation.
  EXPECT_EQ(!error, GetParam().succeeds);
  if (error) {
    EXPECT_EQ(error->error, model::LaunchErrors::FAILED_TO_RESOLVE_DEPENDENCIES);
    EXPECT_EQ(error->details,
              "UE4PrereqSetup_x64.exe exited with code " + std::to_string(GetParam().exitCode));
  }
}

// Two codes pass although they are not zero, so a plain comparison with zero would fail those
// rows. 3010 counts as a failure like any unlisted code, and a negative one keeps its sign in the
// message, as in "exited with code -9".
INSTANTIATE_TEST_SUITE_P(Codes, ExitCodeTest,
                         ::testing::Values(ExitCase{"Zero", 0, true},
                                           ExitCase{"AlreadyInstalled", 1602, true},
                                           ExitCase{"AnotherInstall", 1618, true},
                                           ExitCase{"RestartNeeded", 3010, false},
                                           ExitCase{"Other", 3, false},
                                           ExitCase{"Killed", -9, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A real program can only exit with 0 to 255 here, so the run is tried with 0 and 3.
TEST_F(TorvanelInstallerTest, ANewInstallationRunsThePrerequisitesAndEndsByTheirCode) {
  for (const int code : {0, 3}) {
    resetModels();
    // The mark left by the first round would satisfy the check in the second, so the installed
    // files go as well as the models.
    std::filesystem::remove_all(base());
    const auto installer = make(withPrerequisites(code));
    // The product as the release check left it: not installed, the install's sizes pending.
    {
      // The block releases the product model before run() starts.
      model::ProductInfo::WriteAccess products;
      model::Product& product = products.get().products["torvanel"];
      product.isInstalled = false;
      product.pendingUpdate.emplace();
    }
    // What the product model says whenever the entry's state changes: the page shows no step
    // between the work and its end.
    std::vector<std::string> seen;
    // The subscription has to stay in a variable for the whole run. It is declared after "seen",
    // so it is destroyed first and the callback never writes to a dead vector.
    const model::Subscription watching = model::DownloadQueue::subscribe(
        [&](const model::DownloadQueue& queue) {
          const auto entry = queue.pool.find(kDownloadId);
          if (entry == queue.pool.end()) return;
          model::ProductInfo::WriteAccess products;
          const model::Product& product = products.peek().products.at("torvanel");
          // Joins the entry's state with the product's two flags at that moment. If the entry
          // finished before the product was updated, the last step would read "Succeeded pending"
          // instead of "Succeeded installed".
          const std::string step = std::string(reflection::enumName(entry->second.state)) +
                                   (product.isInstalled ? " installed" : "") +
                                   (product.pendingUpdate ? " pending" : "");
          // Repeats in a row are dropped, so progress reports that leave the state alone add no
          // step.
          if (seen.empty() || seen.back() != step) seen.push_back(step);
        },
        false);
    const InstallResult result = installer->run();
    EXPECT_TRUE(std::filesystem::exists(gameDir() / "ran")) << "run with /quiet /norestart";
    const auto queue = downloads();
    EXPECT_TRUE(queue.current.empty());
    EXPECT_EQ(queue.completed, std::vector<std::string>{kDownloadId});
    if (code == 0) {
      EXPECT_FALSE(result.error);
      const model::DownloadQueueEntry& entry = queue.pool.at(kDownloadId);
      EXPECT_EQ(entry.state, DownloadState::Succeeded);
      EXPECT_EQ(entry.progress, 1.0);
      // The finished entry keeps the size it downloaded.
      EXPECT_NE(entry.totalBytes, "0");
      EXPECT_EQ(entry.currentBytes, entry.totalBytes);
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back(), "Succeeded installed") << ::testing::PrintToString(seen);
    } else {
      ASSERT_TRUE(result.error);
      EXPECT_EQ(result.error->details, "UE4PrereqSetup_x64.exe exited with code 3");
      // The failed run has left "current" for "completed" too, as checked above for both codes;
      // only the states tell the two outcomes apart.
      EXPECT_EQ(queue.pool.at(kDownloadId).state, DownloadState::Errored);
      EXPECT_EQ(game()->state, GameInstanceState::InstallFailed);
    }
  }
}

TEST_F(TorvanelInstallerTest, OnlyAnUpdateSkipsThePrerequisites) {
  const struct {
    model::DownloadIntent intent;
    bool runs;
  } rows[] = {
      {model::DownloadIntent::Install, true},
      {model::DownloadIntent::Repair, true},
      {model::DownloadIntent::Update, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.intent));
    resetModels();
    std::filesystem::remove_all(base());
    const auto installer = make(withPrerequisites(0), static_cast<std::int32_t>(row.intent));
    const InstallResult result = installer->run();
    EXPECT_FALSE(result.error);
    // The program is installed in all three rows, so a missing mark means that it was skipped, not
    // that there was nothing to run.
    EXPECT_TRUE(std::filesystem::exists(gameDir() / TorvanelInstaller::kPrerequisitesInstaller));
    EXPECT_EQ(std::filesystem::exists(gameDir() / "ran"), row.runs);
  }
}

TEST_F(TorvanelInstallerTest, APauseEndsTheWaitForAHangingPrerequisitesInstaller) {
  // The installer notes its process id, then hangs far longer than any test runs.
  const std::filesystem::path pidFile = home_.root() / "prerequisites.pid";
  // The exec replaces the shell with sleep under the same process id. Without it, the noted id
  // would be the shell's, and killing that would leave the sleep running.
  writeFile(tree("hang") / TorvanelInstaller::kPrerequisitesInstaller,
            "#!/bin/sh\necho $$ > '" + pidFile.string() + ".part' && mv '" + pidFile.string() +
                ".part' '" + pidFile.string() + "'\nexec sleep 600\n",
            true);
  const auto installer = make(publish("hang"));
  // Pauses only once the id file exists, so the pause meets the wait for the program and not an
  // earlier stage of the run.
  std::thread pauser([&] {
    while (!std::filesystem::exists(pidFile))
      std::this_thread::sleep_for(5ms);
    installer->pause();
  });
  const InstallResult result = installer->run();
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable ends the whole process.
  pauser.join();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->error, model::LaunchErrors::FAILED_TO_RESOLVE_DEPENDENCIES);
  // The run ended while the installer still hangs: the pause ended the wait, not the child.
  // The id is written whole before the file gets its name, and it must be a child of this
  // process before anything is sent to it.
  pid_t child = 0;
  std::ifstream(pidFile) >> child;
  // An unreadable file leaves the id at 0, and kill() with 0 would signal the test's own process
  // group.
  ASSERT_GT(child, 0);
  std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
  std::string pid, name, state;
  pid_t parent = 0;
  // On Linux this line begins with the id, the program's name in brackets, the state and the
  // parent's id. Splitting at blanks works because neither "sh" nor "sleep" contains one.
  stat >> pid >> name >> state >> parent;
  ASSERT_EQ(parent, ::getpid()) << "the prerequisites installer is still running, as our child";
  ::kill(child, SIGKILL);
}

TEST_F(TorvanelInstallerTest, AFailedPhaseLeavesTheGameWithItsErrorAndTheEntryCancelled) {
  const auto installer = make(release());
  installer->onStart();
  // The run's order for a failed phase: the error, then its cancelled path.
  installer->onError(model::LaunchError(model::LaunchErrors::NOT_ENOUGH_SPACE_FOR_OPERATION));
  EXPECT_EQ(game()->state, GameInstanceState::InstallFailed);
  installer->onDownloadStateChanged(DownloadState::Cancelled);
  const auto shown = game();
  EXPECT_EQ(shown->state, GameInstanceState::InstallFailed) << "the failure stays shown";
  // Exactly one error: the cancelled path that follows the failure adds none of its own.
  ASSERT_EQ(shown->errors.size(), 1u);
  EXPECT_FALSE(shown->downloadId);
  const auto queue = downloads();
  EXPECT_EQ(queue.pool.at(kDownloadId).state, DownloadState::Cancelled);
  EXPECT_TRUE(queue.current.empty());
  EXPECT_EQ(queue.completed, std::vector<std::string>{kDownloadId});
  // Installing again is the user acting on it: the new run starts without the old failure.
  installer->onStart();
  EXPECT_EQ(game()->state, GameInstanceState::Waiting);
  EXPECT_TRUE(game()->errors.empty());
  // The counterpart to the cancelled call above: with no error recorded, the same hook does move
  // the game's state.
  installer->onDownloadStateChanged(DownloadState::Paused);
  EXPECT_EQ(game()->state, GameInstanceState::Downloading) << "a run without error shows progress";
}

// Only the kind and the target are set, which is all these plans differ in. The target is given
// with forward slashes.
InstallOperation op(OperationKind kind, const std::string& target) {
  InstallOperation made;
  made.kind = kind;
  made.target = varnok::filesystem::path::from_generic_string(target);
  return made;
}

TEST_F(TorvanelInstallerTest, ThePlanKeepsTheClockSkewFileUnlessItsDirectoryGoes) {
  const std::string kept = TorvanelInstaller::kKeptFile;
  struct Case {
    const char* name;
    std::vector<InstallOperation> operations;
    bool adjusted;
    // The number of operations that must remain: the first case starts with two and loses the
    // deletion of the kept file.
    std::size_t left;
  };
  // The kept file's deletion stays in the plan only when its own directory,
  // Torvanel/Binaries/Win64, is removed as well, since a directory must be empty to go. Removing
  // the parent Torvanel/Binaries does not count as that, and an operation that writes the file is
  // left alone.
  const std::vector<Case> cases = {
      {"OnlyTheFile", {op(OperationKind::DELETE_FILE, "a"), op(OperationKind::DELETE_FILE, kept)}, true, 1},
      {"WithItsDirectory",
       {op(OperationKind::DELETE_FILE, kept), op(OperationKind::RMDIR, "Torvanel/Binaries/Win64")},
       false, 2},
      {"AnotherDirectory",
       {op(OperationKind::DELETE_FILE, kept), op(OperationKind::RMDIR, "Torvanel/Binaries")}, true, 1},
      {"WrittenNotDeleted", {op(OperationKind::COPY_FILE, kept)}, false, 1},
      {"NotInThePlan", {op(OperationKind::DELETE_FILE, "Torvanel/x.json")}, false, 1},
  };
  const auto installer = make(release());
  for (const Case& c : cases) {
    // Built anew for each case, because the adjustment edits the operations in place.
    std::optional<UpdateSolution> solution(UpdateSolution{true, c.operations, {}});
    EXPECT_EQ(installer->adjustUpdateSolution(solution), c.adjusted) << c.name;
    EXPECT_EQ(solution->operations.size(), c.left) << c.name;
    for (const auto& remaining : solution->operations)
      EXPECT_FALSE(c.adjusted && remaining.target.generic_string() == kept) << c.name;
  }
  // Having no solution at all is accepted and reported as nothing adjusted.
  std::optional<UpdateSolution> none;
  EXPECT_FALSE(installer->adjustUpdateSolution(none));
}

}  // namespace
}  // namespace lanyte::testing
