/*
 * Plays both ends of a web sign-in: it raises show-URL events as the library would and calls the
 * window's callbacks as the UI host would. The factory installed by the fixture records each start
 * address and view, and open returns once a view is attached or the event has completed. A test
 * then reports addresses, load stops and window destruction in a chosen order and reads the
 * outcome through completed. State shared with the callbacks is guarded by one mutex, and a
 * condition variable wakes the waiting test.
 */
#include <gtest/gtest.h>

#include "launcher/xal/XalPlatformWeb.h"
#include "tests/launcher/core/io/xal/XalFlowsFixture.h"

namespace {

// A sign-in window the test drives by hand, playing the UI host's thread.
class ScriptedWebView : public client::XalWebView {
 public:
  std::function<void()> attached;

 protected:
  void delegateAttached() override {
    if (attached)
      attached();
  }
};

struct Completion {
  // Counted rather than flagged, so that a second completion of the same event shows up.
  int count = 0;
  XalPlatformOperationResult result = XalPlatformOperationResult_Failure;
  std::string url;
};

class XalWebViewBridgeTest : public XalFlowsFixture {
 public:
  XalWebViewBridgeTest() {
    openApi();
    api->getContext()->webViewFactory = [this](const std::string& start) {
      std::lock_guard<std::mutex> lock(mutex);
      starts.push_back(start);
      auto view = std::make_shared<ScriptedWebView>();
      // Takes the mutex the factory holds until it returns, so the view must be attached after the
      // factory call, not during it.
      view->attached = [this] {
        std::lock_guard<std::mutex> held(mutex);
        ++attachedViews;
        changed.notify_all();
      };
      views.push_back(view);
      return view;
    };
  }

  // Raises a show-URL event as the library does and waits until the window is open.
  std::shared_ptr<ScriptedWebView> open(XalShowUrlType type = XalShowUrlType_Normal) {
    EXPECT_EQ(xal::detail::raiseShowUrl(
                  start, finalUrl, type,
                  [this](XalPlatformOperationResult result, std::string url) {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++completion.count;
                    completion.result = result;
                    completion.url = std::move(url);
                    changed.notify_all();
                  },
                  nullptr),
              S_OK);
    std::unique_lock<std::mutex> lock(mutex);
    // A cookie removal or a failed factory completes without attaching a view, so waiting for the
    // view alone would run to the time limit.
    changed.wait_for(lock, kPatience, [&] { return attachedViews > 0 || completion.count > 0; });
    // The count is not reset between calls: a test that opens twice relies on no view having been
    // attached before.
    return attachedViews > 0 ? views.back() : nullptr;
  }
  Completion completed() {
    std::unique_lock<std::mutex> lock(mutex);
    // On a timeout the count is still zero, so the caller's checks fail instead of hanging.
    changed.wait_for(lock, kPatience, [&] { return completion.count > 0; });
    return completion;
  }

  const std::string start = identity.baseUrl() + "/signin?state=1";
  const std::string finalUrl = identity.baseUrl() + "/signin/done";
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> starts;                   // guarded by mutex
  std::vector<std::shared_ptr<ScriptedWebView>> views;  // guarded by mutex
  int attachedViews = 0;                                // guarded by mutex
  Completion completion;                             // guarded by mutex
};

TEST_F(XalWebViewBridgeTest, TheFinalAddressWithAQueryMatchesAndIsReportedWhole) {
  const auto view = open();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(starts, std::vector<std::string>{start});
  EXPECT_FALSE(view->onAddressChanged(start));
  // The final address inside another address's query is no match.
  EXPECT_FALSE(view->onAddressChanged("http://elsewhere.test/?next=" + finalUrl));
  // What follows the final address, here a query and a fragment, does not prevent the match and is
  // kept in the reported URL.
  EXPECT_TRUE(view->onAddressChanged(finalUrl + "?code=abc&state=1#end"));
  view->onLoadingStopped();
  // Destroying the window after the match must not turn the success into a cancel or complete the
  // event again.
  view->onWindowDestroyed();
  const Completion done = completed();
  EXPECT_EQ(done.count, 1);
  EXPECT_EQ(done.result, XalPlatformOperationResult_Success);
  EXPECT_EQ(done.url, finalUrl + "?code=abc&state=1#end");
}

TEST_F(XalWebViewBridgeTest, AWindowClosedBeforeTheEndCancels) {
  const auto view = open();
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->onAddressChanged(start));
  view->onWindowDestroyed();
  // The load stop arrives after the destruction here, the reverse of the previous test, and must
  // not add a second completion.
  view->onLoadingStopped();
  const Completion done = completed();
  EXPECT_EQ(done.count, 1);
  EXPECT_EQ(done.result, XalPlatformOperationResult_Canceled);
  EXPECT_EQ(done.url, "");
}

TEST_F(XalWebViewBridgeTest, NoFactoryOrNoViewFailsWithAReport) {
  for (const bool withFactory : {false, true}) {
    SCOPED_TRACE(withFactory ? "factory without a view" : "no factory");
    api->getContext()->webViewFactory = nullptr;
    if (withFactory)
      api->getContext()->webViewFactory = [](const std::string&) { return nullptr; };
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Reset for each round; otherwise open and completed would return at once with the previous
      // round's result.
      completion = {};
    }
    EXPECT_EQ(open(), nullptr);
    const Completion done = completed();
    EXPECT_EQ(done.count, 1);
    EXPECT_EQ(done.result, XalPlatformOperationResult_Failure);
    EXPECT_TRUE(anyContains(log.reports(), "XalWebViewFactory error: failed to create web view"));
  }
}

TEST_F(XalWebViewBridgeTest, CookieRemovalCompletesAtOnceWithOrWithoutTheCallback) {
  // This type opens no window: the event completes with the final address although nothing
  // navigated there.
  EXPECT_EQ(open(XalShowUrlType_CookieRemoval), nullptr);
  Completion done = completed();
  EXPECT_EQ(done.result, XalPlatformOperationResult_Success);
  EXPECT_EQ(done.url, finalUrl);
  EXPECT_EQ(cookieCleanups.load(), 1);

  // Without a callback the request still succeeds, and a warning in the log is the trace it
  // leaves.
  api->getContext()->cleanupCookiesCallback = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    completion = {};
  }
  EXPECT_EQ(open(XalShowUrlType_CookieRemoval), nullptr);
  done = completed();
  EXPECT_EQ(done.result, XalPlatformOperationResult_Success);
  EXPECT_TRUE(anyContains(lockedRecords(), "[Warning"));
  EXPECT_TRUE(logged("Cookie removal requested"));
}

TEST_F(XalWebViewBridgeTest, AViewWithoutDelegateReportsAndClosesItself) {
  ScriptedWebView view;
  // True even for the start address, which with a delegate gives false: a view that nobody listens
  // to asks to be closed.
  EXPECT_TRUE(view.onAddressChanged(start));
  view.onLoadingStopped();
  view.onWindowDestroyed();
  // One report for each of the three calls, so none of them passes silently.
  EXPECT_EQ(log.reports().size(), 3u);
  EXPECT_TRUE(anyContains(log.reports(), "XalWebView error: delegate has not been initialized!"));
}

}  // namespace
