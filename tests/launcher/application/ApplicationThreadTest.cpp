// The parts of the start-up that other threads reach: the message loop ended from another
// thread, the reopen channel's callback and the signal watcher.
#include <signal.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "launcher/application/HeadlessUI.h"
#include "launcher/application/ProcessState.h"
#include "launcher/application/ReopenEvent.h"
#include "launcher/application/ShutdownSignals.h"
#include "launcher/platform/reopen/ReopenChannel.h"
#include "tests/launcher/core/io/LogRecorder.h"
#include "tests/launcher/platform/system/ScopedEnvironment.h"

namespace {

using namespace std::chrono_literals;

TEST(HeadlessUILoopTest, CloseFromAnotherThreadEndsTheLoop) {
  auto ui = std::make_shared<ui::HeadlessUI>(std::vector<std::string>{});
  // The null controller is enough here: the test needs only a start that succeeds before the loop
  // runs.
  ASSERT_EQ(ui->Run(nullptr), 0);
  std::promise<void> ended;
  std::thread loop([&] {
    ui->RunMessageLoop();
    ended.set_value();
  });
  // The loop shows the window first; closing may come before or after that.
  ui->CloseAllWindows();
  // join has no time limit, so the future supplies one: a loop that is still running after 30
  // seconds is recorded as a failure before the join.
  EXPECT_EQ(ended.get_future().wait_for(30s), std::future_status::ready);
  loop.join();
}

// Values that other threads hand to the test, with a bounded wait for them.
class Recorder {
 public:
  void record(int value) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(value);
    changed_.notify_all();
  }
  // Waits until at least count values have arrived in total, not count new ones. The predicate is
  // checked before sleeping, so values recorded earlier count and no wake-up is missed. Returns
  // false after 30 seconds.
  bool waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return received_.size() >= count; });
  }
  std::vector<int> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> received_;
};

// A browser-process UI that records each showing of its main window.
class RecordingUI : public ui::UI {
 public:
  std::string ProcessName() const override { return "main"; }
  bool IsSubprocess() const override { return false; }
  std::string CommandLineString() const override { return {}; }
  int Run(std::shared_ptr<controller::LauncherController>) override { return 0; }
  void RunMessageLoop() override {}
  // The value itself carries no meaning; the number of entries is the number of showings.
  void ShowMainWindow() override { shown.record(1); }
  void CloseAllWindows() override {}
  void Shutdown() override {}

  // Public so that a test can wait for showings that arrive from another thread.
  Recorder shown;
};

// Gives each test a private runtime directory and a recording UI set as the current one. The
// process id in the directory's name keeps test processes running side by side apart.
class ReopenEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A short runtime directory: the socket's path must fit a socket address.
    runtime_ = "/tmp/qre." + std::to_string(::getpid());
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    // Set before a test body asks for the socket path or registers the event, so that both see the
    // same runtime directory.
    environment_.set("XDG_RUNTIME_DIR", runtime_);
    ui_ = std::make_shared<RecordingUI>();
    setCurrentUI(ui_);
  }
  void TearDown() override {
    // Unregistering comes before the directory is removed, so the channel is not left listening in
    // a deleted place. It also runs after tests that never registered or have unregistered
    // already, so it must accept both.
    unregisterReopenEvent();
    std::filesystem::remove_all(runtime_);
  }

  std::string workDirectory() const { return runtime_ + "/work"; }
  // Asks the channel for the path instead of building it here, so the tests follow the same naming
  // rule. The error is dropped; a wrong path shows up in the assertions that use it.
  std::string socket() const {
    std::error_code error;
    return platform::ReopenChannel::pathFor(workDirectory(), error);
  }

  ScopedEnvironment environment_;
  std::string runtime_;
  std::shared_ptr<RecordingUI> ui_;
};

// Each signal is waited for before the next is sent, so two signals cannot merge into one showing
// unnoticed. waitFor(2) counts both showings. After unregistering, the socket file must be gone
// and a further signal must fail.
TEST_F(ReopenEventTest, EachSignalShowsTheMainWindow) {
  registerReopenEvent(workDirectory());
  ASSERT_TRUE(std::filesystem::exists(socket()));
  std::error_code error;
  ASSERT_TRUE(platform::ReopenChannel::signal(socket(), error)) << error.message();
  ASSERT_TRUE(ui_->shown.waitFor(1));
  ASSERT_TRUE(platform::ReopenChannel::signal(socket(), error)) << error.message();
  ASSERT_TRUE(ui_->shown.waitFor(2));
  unregisterReopenEvent();
  EXPECT_FALSE(std::filesystem::exists(socket()));
  EXPECT_FALSE(platform::ReopenChannel::signal(socket(), error));
}

TEST_F(ReopenEventTest, RegistrationFailureIsLoggedAndNotFatal) {
  LogRecorder recorder;
  std::error_code error;
  // The returned channel has to stay alive through the registration below, as it is what occupies
  // the socket.
  auto other = platform::ReopenChannel::listen(socket(), [] {}, error);
  ASSERT_NE(other, nullptr) << error.message();
  registerReopenEvent(workDirectory());  // another launcher listens there already
  const auto& records = recorder.records();
  // The last two records are examined, so earlier log output does not disturb the test, but both
  // messages must be there and in this order.
  ASSERT_GE(records.size(), 2u);
  EXPECT_NE(records[records.size() - 2].find(
                "Failed to register wait for semaphore for application Quillmere Launcher. "
                "Last error: "),
            std::string::npos);
  EXPECT_TRUE(records.back().ends_with("Failed to register wait for semaphore"));
}

TEST_F(ReopenEventTest, SignalWithoutUIIsReported) {
  LogRecorder recorder;
  // The fixture gives up its pointer and the test then expects the UI to be gone. This holds only
  // while setCurrentUI does not keep the object alive itself.
  ui_.reset();
  onReopenEvent();
  ASSERT_EQ(recorder.reports().size(), 1u);
  EXPECT_TRUE(recorder.reports()[0].ends_with(") UI doesn't exist!")) << recorder.reports()[0];
}

// Atomic because a signal handler changes it while ordinary test code reads it.
std::atomic<int> previousHandlerCalls{0};
extern "C" void countingHandler(int) {
  previousHandlerCalls.fetch_add(1);
}

// Installs a counting handler first, so that the test can tell whether the watcher replaced it and
// later put it back. The handlers found at the start are saved and restored at the end for the
// rest of the process.
TEST(ShutdownSignalsTest, SignalsReachTheCallbackAndTheOldHandlersComeBack) {
  struct sigaction counting {};
  counting.sa_handler = countingHandler;
  sigemptyset(&counting.sa_mask);
  struct sigaction saved[2];
  ASSERT_EQ(::sigaction(SIGTERM, &counting, &saved[0]), 0);
  ASSERT_EQ(::sigaction(SIGINT, &counting, &saved[1]), 0);
  Recorder recorder;
  {
    // The recorder is declared outside this block and so outlives the watcher that calls it.
    // Leaving the block destroys the watcher, which is the moment the old handlers must return.
    ShutdownSignals signals([&](int signal) { recorder.record(signal); });
    ASSERT_EQ(::raise(SIGTERM), 0);
    // Waiting here before raising SIGINT fixes the order of the two values compared below.
    ASSERT_TRUE(recorder.waitFor(1));
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_TRUE(recorder.waitFor(2));
  }
  EXPECT_EQ(recorder.received(), (std::vector<int>{SIGTERM, SIGINT}));
  EXPECT_EQ(previousHandlerCalls.load(), 0);
  ASSERT_EQ(::raise(SIGTERM), 0);  // the counting handler again, not the watcher
  // No wait is needed: raise returns only after the handler has run on this thread.
  EXPECT_EQ(previousHandlerCalls.load(), 1);
  ::sigaction(SIGTERM, &saved[0], nullptr);
  ::sigaction(SIGINT, &saved[1], nullptr);
}

}  // namespace
