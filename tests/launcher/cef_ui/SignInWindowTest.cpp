/*
 * Runs the sign-in window against a local fake service, from the first address to success or
 * cancellation. A test opens a view with CreateXalWebView and attaches a recording delegate, which
 * notes addresses and the outcome in one list, so their order can be checked. The service's
 * journal shows what the page really requested, including cookies. Windows and pages advance only
 * while the test thread runs the loop through runUntil, which matters most where the factory is
 * called from another thread.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "launcher/cef_ui/PlacementStore.h"
#include "launcher/cef_ui/XalWebView.h"
#include "tests/fakes/FakeHttpService.h"
#include "tests/launcher/cef_ui/DesktopTool.h"
#include "tests/launcher/cef_ui/EngineFixture.h"
#include "tests/launcher/cef_ui/LogCapture.h"

namespace client {
namespace {

using fakes::FakeRequest;
using fakes::FakeResponse;

// What the identity layer would see: the addresses, then "success" or "cancel".
struct RecordingDelegate : XalDelegate {
  explicit RecordingDelegate(std::string finalUrl) : finalUrl(std::move(finalUrl)) {}
  bool onAddressChanged(const std::string& url) override {
    seen.push_back(url);
    // A prefix match, so a final address of "/final" also accepts "/final?code=x". Returning true
    // marks the address as the one that ends the sign-in.
    return url.rfind(finalUrl, 0) == 0;
  }
  void onSuccess() override {
    seen.push_back("success");
    succeededAt = std::chrono::steady_clock::now();
  }
  void onCancel() override { seen.push_back("cancel"); }
  // Looks only at the last entry: an address reported after the outcome would turn this false
  // again.
  bool ended() const {
    return !seen.empty() && (seen.back() == "success" || seen.back() == "cancel");
  }
  std::size_t count(const std::string& what) const {
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), what));
  }

  std::string finalUrl;
  std::vector<std::string> seen;
  std::chrono::steady_clock::time_point succeededAt;
};

// A sign-in service: /start redirects twice to /final?code=x, whose body comes slowly; /r1 sets
// a cookie; /probe reports what the page found of the launcher's global.
class SignInWindowTest : public EngineFixture {
 protected:
  SignInWindowTest() {
    // A game keeps the launcher when its last window goes, so one test can open several.
    core_.hasActiveGame = [] { return true; };
    service_.route("GET", "/start", [this](const FakeRequest&) {
      return FakeResponse::redirect(service_.url("/r1"));
    });
    service_.route("GET", "/r1", [this](const FakeRequest&) {
      FakeResponse response = FakeResponse::redirect(service_.url("/final?code=x"));
      response.headers.emplace_back("Set-Cookie", "session=secret; Path=/");
      return response;
    });
    service_.route("GET", "/final", [](const FakeRequest&) {
      // 64 spaces and 16 characters of markup make 80 bytes, sent in four pieces of 20 with 150 ms
      // delays. The address is therefore known well before the page has loaded.
      FakeResponse response = FakeResponse::text(std::string(64, ' ') + "<p>signed in</p>");
      response.contentType = "text/html";
      response.chunkSize = 20;
      response.chunkDelay = std::chrono::milliseconds(150);
      return response;
    });
    service_.route("GET", "/login", [](const FakeRequest&) {
      FakeResponse response = FakeResponse::text("<p>sign in here</p>");
      response.contentType = "text/html";
      return response;
    });
    // The page reports by navigating, so its findings end up as a query in the journal. typeof
    // gives "undefined" for a name that doesn't exist instead of throwing.
    service_.route("GET", "/bridge", [](const FakeRequest&) {
      FakeResponse response = FakeResponse::text(
          "<script>location.href = '/probe?global=' + typeof RODedurova + '&webkit=' + "
          "typeof (window.webkit && window.webkit.messageHandlers);</script>");
      response.contentType = "text/html";
      return response;
    });
    service_.route("GET", "/probe", [](const FakeRequest&) { return FakeResponse::text("ok"); });
  }

  // Opens a sign-in window on `path` with a recording delegate.
  std::shared_ptr<RecordingDelegate> signIn(const std::string& path,
                                            std::shared_ptr<XalWebView>* keep) {
    auto recorder = std::make_shared<RecordingDelegate>(service_.url("/final"));
    *keep = CreateXalWebView(service_.url(path));
    // EXPECT with a separate null check, because a fatal ASSERT can't be used in a function that
    // returns a value.
    EXPECT_NE(*keep, nullptr);
    if (*keep) (*keep)->attachDelegate(recorder);
    return recorder;
  }
  std::vector<FakeRequest> requestsFor(const std::string& path) const {
    // Keeps the journal's order, so index 1 is the second request for that path; the cookie test
    // relies on this.
    std::vector<FakeRequest> found;
    for (const auto& r : service_.journal()) {
      if (r.path == path) found.push_back(r);
    }
    return found;
  }

  // The one window on the screen once it is mapped there, else null.
  static GtkWidget* shownWindow() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
      auto* window = GTK_WIDGET(item->data);
      // Popup windows are left out, and so are windows that exist but aren't mapped yet. If
      // several are mapped, the last in the list is returned.
      if (gtk_window_get_window_type(GTK_WINDOW(window)) == GTK_WINDOW_TOPLEVEL &&
          gtk_widget_get_mapped(window)) {
        found = window;
      }
    }
    // Frees only the list. The windows belong to the toolkit, so the returned pointer is borrowed
    // and must not be used once its window is closed.
    g_list_free(windows);
    return found;
  }

  fakes::FakeHttpService service_;
};

TEST_F(SignInWindowTest, TheFinalAddressEndsTheSignInOnceItsPageHasLoaded) {
  std::shared_ptr<XalWebView> view;
  auto recorder = signIn("/start", &view);
  std::optional<std::chrono::steady_clock::time_point> finalSeenAt;
  ASSERT_TRUE(runUntil([&] {
    if (!finalSeenAt && recorder->count(service_.url("/final?code=x"))) {
      // Taken when the poll notices the address, so never earlier than the delegate heard it,
      // while succeededAt is set in the callback itself. The gap measured below can only come out
      // too short, not too long.
      finalSeenAt = std::chrono::steady_clock::now();
    }
    return recorder->ended();
  }));
  // Every address in order (the start address may already be shown when the view is handed
  // out), then one success, and nothing after it.
  std::vector<std::string> expected = {service_.url("/r1"), service_.url("/final?code=x"),
                                       "success"};
  std::vector<std::string> seen = recorder->seen;
  if (!seen.empty() && seen.front() == service_.url("/start")) seen.erase(seen.begin());
  EXPECT_EQ(seen, expected);
  // The slow body of the final page kept the window open until it had arrived.
  ASSERT_TRUE(finalSeenAt);
  EXPECT_GE(recorder->succeededAt - *finalSeenAt, std::chrono::milliseconds(300));
  ASSERT_TRUE(runUntil([&] { return manager()->HasNoWindows(); })) << "the window stayed open";
  // Counted again after the window is gone, since closing it after a success must not report a
  // cancel as well.
  EXPECT_EQ(recorder->count("success"), 1u);
  EXPECT_EQ(recorder->count("cancel"), 0u);
  EXPECT_TRUE(PlacementStore(fs_).load(RootWindowKind::XalLogin)) << "placement not saved";
}

TEST_F(SignInWindowTest, TheNextSignInWindowOpensWhereTheLastOneWasLeft) {
  if (!haveDesktopTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  std::shared_ptr<XalWebView> first;
  signIn("/login", &first);
  GtkWidget* window = nullptr;
  // The predicate also assigns `window`, so it is set once the wait succeeds.
  ASSERT_TRUE(runUntil([&] { return (window = shownWindow()) != nullptr; }));
  // Moved and resized from outside, as the user does through the window manager.
  const std::string id = desktopWindowId(window);
  ASSERT_TRUE(runDesktopTool({"xdotool", "windowsize", id, "1040", "680"}));
  ASSERT_TRUE(runDesktopTool({"xdotool", "windowmove", id, "130", "90"}));
  // The tool acts from outside the process, so the toolkit learns of the change only as the loop
  // runs. Closing earlier could save the old geometry.
  ASSERT_TRUE(runUntil([&] {
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    return x == 130 && y == 90 && width == 1040 && height == 680;
  })) << "the toolkit never saw the window moved";
  gtk_window_close(GTK_WINDOW(window));  // what the window manager's close asks for
  ASSERT_TRUE(runUntil([&] { return manager()->HasNoWindows(); }));
  ASSERT_TRUE(PlacementStore(fs_).load(RootWindowKind::XalLogin)) << "placement not saved";

  std::shared_ptr<XalWebView> second;
  signIn("/login", &second);
  // The first window is already gone, so the one found here is the second, and it replaces the
  // stale pointer.
  ASSERT_TRUE(runUntil([&] { return (window = shownWindow()) != nullptr; }));
  std::istringstream geometry(
      runDesktopTool({"xdotool", "getwindowgeometry", "--shell", desktopWindowId(window)})
          .value_or(""));
  std::map<std::string, int> seen;
  for (std::string line; std::getline(geometry, line);) {
    const auto equals = line.find('=');
    // A line such as "X=130" is stored as key "X" with value 130. If the tool fails there are no
    // lines, the lookups below give 0 and the checks fail.
    if (equals != std::string::npos) seen[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
  }
  EXPECT_EQ(seen["X"], 130);
  EXPECT_EQ(seen["Y"], 90);
  EXPECT_EQ(seen["WIDTH"], 1040);
  EXPECT_EQ(seen["HEIGHT"], 680);
}

TEST_F(SignInWindowTest, WhatHappensBeforeTheDelegateIsAttachedIsReportedThen) {
  LogCapture log;
  std::shared_ptr<XalWebView> view = CreateXalWebView(service_.url("/start"));
  ASSERT_NE(view, nullptr);
  // The whole flow runs before the identity layer attaches: nothing may count as final yet.
  ASSERT_TRUE(runUntil([&] { return !requestsFor("/final").empty(); }));
  // The request for /final only starts its slow body. This second lets the page finish loading, so
  // the whole flow is over before a delegate exists.
  runUntil([] { return false; }, std::chrono::seconds(1));
  EXPECT_FALSE(manager()->HasNoWindows()) << "the window closed without a delegate";
  auto recorder = std::make_shared<RecordingDelegate>(service_.url("/final"));
  view->attachDelegate(recorder);
  ASSERT_TRUE(runUntil([&] { return recorder->ended(); }));
  EXPECT_EQ(recorder->seen.back(), "success");
  // The final address was reached before attaching, yet it must be reported to the delegate, and
  // only once.
  EXPECT_EQ(recorder->count(service_.url("/final?code=x")), 1u);
  EXPECT_FALSE(log.has("delegate has not been initialized"));
  ASSERT_TRUE(runUntil([&] { return manager()->HasNoWindows(); }));
}

TEST_F(SignInWindowTest, AWindowClosedBeforeTheFinalAddressIsCancelledOnce) {
  std::shared_ptr<XalWebView> view;
  auto recorder = signIn("/login", &view);
  // Waits until the page has been requested, so the close hits a sign-in that is under way.
  ASSERT_TRUE(runUntil([&] { return !requestsFor("/login").empty(); }));
  manager()->CloseAllWindows(false);
  ASSERT_TRUE(runUntil([&] { return manager()->HasNoWindows(); }));
  // Lets a second cancel arrive if there were one; the count below would then be 2.
  runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(recorder->count("cancel"), 1u);
  EXPECT_EQ(recorder->count("success"), 0u);
  EXPECT_EQ(recorder->seen.back(), "cancel");
}

TEST_F(SignInWindowTest, AWindowStillOpenWhenTheLauncherEndsIsCancelledOnce) {
  std::shared_ptr<XalWebView> view;
  auto recorder = signIn("/login", &view);
  ASSERT_TRUE(runUntil([&] { return !requestsFor("/login").empty(); }));
  // No window is closed by the test here: the teardown itself has to end the sign-in, and the
  // delegate must still hear of it.
  context_->Shutdown();
  ASSERT_TRUE(runUntil([&] { return recorder->ended(); }));
  runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(recorder->count("cancel"), 1u);
  EXPECT_EQ(recorder->count("success"), 0u);
}

TEST_F(SignInWindowTest, TheSignInPageHasNoLauncherBridge) {
  std::shared_ptr<XalWebView> view;
  signIn("/bridge", &view);
  ASSERT_TRUE(runUntil([&] { return !requestsFor("/probe").empty(); }));
  EXPECT_EQ(requestsFor("/probe")[0].query, "global=undefined&webkit=undefined");
}

TEST_F(SignInWindowTest, ASignInWindowKeepsItsCookiesToItself) {
  std::shared_ptr<XalWebView> first;
  auto recorder = signIn("/start", &first);
  ASSERT_TRUE(runUntil([&] { return recorder->ended(); }));
  ASSERT_TRUE(runUntil([&] { return manager()->HasNoWindows(); }));
  // Within its window the cookie is sent: the check below could see one.
  ASSERT_EQ(requestsFor("/final").size(), 1u);
  EXPECT_EQ(requestsFor("/final")[0].header("Cookie"), "session=secret");

  std::shared_ptr<XalWebView> second;
  auto again = signIn("/start", &second);
  ASSERT_TRUE(runUntil([&] { return again->ended(); }));
  ASSERT_EQ(requestsFor("/start").size(), 2u);
  EXPECT_FALSE(requestsFor("/start")[1].hasHeader("Cookie"));
  // The cookie is set by the answer to /r1, so within one sign-in only /final can carry it. Seen
  // on the second /start or /r1, it could only have come from the first window.
  EXPECT_FALSE(requestsFor("/r1")[1].hasHeader("Cookie"));
}

TEST_F(SignInWindowTest, TheFactoryOnAnotherThreadWaitsForTheWindow) {
  std::shared_ptr<XalWebView> view;
  std::atomic<bool> done{false};
  std::thread identity([&] {
    view = CreateXalWebView(service_.url("/login"));
    done = true;
  });
  // The window is made on this thread, so the loop has to run while the other thread waits in the
  // factory. Joining straight away would block both.
  const bool answered = runUntil([&] { return done.load(); });
  // Joined before the assertion, because leaving the test with a joinable thread would terminate
  // the process.
  identity.join();
  ASSERT_TRUE(answered);
  EXPECT_NE(view, nullptr);
}

TEST_F(SignInWindowTest, FactoryCallsRacingTheTeardownAnswerEmpty) {
  // Starts out non-null, so the null checked after the join proves that the factory returned and
  // gave an empty answer.
  std::shared_ptr<XalWebView> view = std::make_shared<XalWebView>();
  std::thread waiting([&] { view = CreateXalWebView(service_.url("/login")); });
  // The UI thread does not run meanwhile: the window cannot be made before the teardown.
  while (RootWindowManager::waitingCallersForTesting() == 0) std::this_thread::yield();
  context_->Shutdown();
  waiting.join();
  EXPECT_EQ(view, nullptr);
  // After the teardown a call answers at once.
  std::thread late([&] { view = CreateXalWebView(service_.url("/login")); });
  late.join();
  EXPECT_EQ(view, nullptr);
}

}  // namespace
}  // namespace client
