/*
 * Exercises how model changes and the answers that depend on them reach the page, as recorded text
 * instead of real messages. The fixture starts the sync with a function that yields a sender, or
 * an empty one while there is no browser, and throws away the first round. A test then writes to
 * models, calls ensureRunning, drains the UI thread and compares the order of what was recorded.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "launcher/browser/UiThread.h"
#include "launcher/cef_ui/BrowserSync.h"
#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/RegisterModelTypes.h"
#include "launcher/core/model/quillmere_java/Users.h"
#include "tests/launcher/cef_ui/bridge/RunUntil.h"

namespace {

using browser::ProcessMessage;
using ui::BrowserSync;

// The sync on the UI thread of the test, sending to a recorder in place of the main window.
class BrowserSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model::registerModelTypes();
    browser::UiThread::bind();
    BrowserSync::start([this]() -> BrowserSync::Sender {
      // The flag is read each time the sync asks for a sender, so a test can make the browser
      // appear midway.
      if (!browserExists_) return {};
      return [this](ProcessMessage m) { sent_.push_back(describe(m)); };
    });
    // Whatever earlier writes left to send goes now.
    BrowserSync::ensureRunning();
    drainUiThread();
    sent_.clear();
  }
  void TearDown() override { BrowserSync::shutdown(); }

  // "update_app_model" as its section names, others by name.
  static std::string describe(const ProcessMessage& m) {
    if (m.name != "update_app_model") return m.name;
    std::string names = "models(";
    // The arguments alternate between a section name and its value, so the loop steps by two:
    // downloads, its value, users, its value gives "models(downloads,users)", and no arguments
    // give "models()".
    for (std::size_t i = 0; i < m.args.size(); i += 2) {
      names += (i ? "," : "") + m.args[i].get<std::string>();
    }
    return names + ")";
  }
  static void changeUsersThenDownloads() {
    // Both writes append, so a second call changes the values again.
    model::quillmere_java::Users::WriteAccess().get().selectedUserId += "u";
    model::DownloadQueue::WriteAccess().get().current.push_back("d");
    BrowserSync::ensureRunning();  // as the UI host's store listeners do
  }
  BrowserSync::Sender recorder() {
    return [this](ProcessMessage m) { sent_.push_back("direct " + describe(m)); };
  }

  bool browserExists_ = true;
  std::vector<std::string> sent_;
};

TEST_F(BrowserSyncTest, ChangesGoInOneMessageInModelOrder) {
  changeUsersThenDownloads();
  changeUsersThenDownloads();
  drainUiThread();
  // Users were written before downloads, twice, yet one message carries both models once, in the
  // sync's own order.
  EXPECT_EQ(sent_, std::vector<std::string>{"models(downloads,users)"});
  BrowserSync::ensureRunning();
  drainUiThread();
  EXPECT_EQ(sent_.back(), "models()") << "nothing changed: an empty message";
}

TEST_F(BrowserSyncTest, AReadyPageGetsEveryModel) {
  BrowserSync::setRenderViewReady();
  BrowserSync::ensureRunning();
  drainUiThread();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0],
            "models(modelInfo,downloads,gameVersions,gameInstances,versions,credits,constants,"
            "configurationData,users,launcherSettings,systemInfo,productInfo,skins,volumes,"
            "msiPatch,treatmentTags)");
}

TEST_F(BrowserSyncTest, AnswersFollowThePendingModels) {
  changeUsersThenDownloads();
  BrowserSync::queueDependentMessage(recorder(), {"MethodResult", {}});
  drainUiThread();
  // Nothing is pending any more, so this answer must go out within the call: no drain follows
  // before the check.
  BrowserSync::queueDependentMessage(recorder(), {"CustomEvent", {}});
  EXPECT_EQ(sent_, (std::vector<std::string>{"models(downloads,users)", "direct MethodResult",
                                             "direct CustomEvent"}));
}

TEST_F(BrowserSyncTest, WithoutABrowserTheTaskWaitsAndCollects) {
  browserExists_ = false;
  changeUsersThenDownloads();
  BrowserSync::queueDependentMessage(recorder(), {"MethodResult", {}});
  drainUiThread();
  EXPECT_TRUE(sent_.empty());
  // A second write to users while it is still waiting must not add another section or message.
  model::quillmere_java::Users::WriteAccess().get().offline = false;
  BrowserSync::ensureRunning();
  browserExists_ = true;
  // Nothing calls ensureRunning after the browser appears, so the waiting task has to try again by
  // itself.
  ASSERT_TRUE(runUntil([&] { return sent_.size() == 2; }));
  EXPECT_EQ(sent_, (std::vector<std::string>{"models(downloads,users)", "direct MethodResult"}));
}

TEST_F(BrowserSyncTest, AfterShutdownNothingIsSent) {
  changeUsersThenDownloads();
  BrowserSync::shutdown();
  // TearDown shuts the sync down once more, so shutdown has to tolerate being repeated.
  BrowserSync::queueDependentMessage(recorder(), {"MethodResult", {}});
  changeUsersThenDownloads();
  drainUiThread();
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
