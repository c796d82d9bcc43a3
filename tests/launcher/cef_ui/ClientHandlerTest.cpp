/*
 * Feeds a ClientHandler the events a browser engine would send, such as page messages,
 * navigations, load errors and crashes, and checks what it sends or loads through a headless
 * browser. Method calls go on to a MainContext whose core is made of lambdas that record the call
 * and answer with the method's name. Some methods run inline, one runs on the pool, and the long
 * ones wait at a gate until release() or a stop request. Calls and gate are reached from several
 * threads, so each has its own mutex.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/text/Base64.h"
#include "launcher/browser/HeadlessBrowser.h"
#include "launcher/cef_ui/ClientHandler.h"
#include "launcher/cef_ui/MainContext.h"
#include "launcher/cef_ui/RootWindowManager.h"
#include "launcher/platform/shell/ShellOpen.h"
#include "tests/common/filesystem/temp_tree.h"
#include "tests/launcher/cef_ui/LogCapture.h"

namespace client {
namespace {

using browser::HeadlessBrowser;
using browser::MessageSender;
using browser::Navigation;
using browser::ProcessMessage;
using browser::Value;

constexpr char kIndex[] = "varnok://launcher/index.html";
const MessageSender kLauncherPage{kIndex, true};

// A main context without an engine, whose core answers every method with its name. Methods
// named "long..." wait for a future: they answer once the test releases them, or SHUTTING_DOWN
// when they are told to stop first.
class ClientHandlerTest : public varnok::filesystem::TempTreeTest {
 protected:
  void SetUp() override {
    TempTreeTest::SetUp();
    LauncherCore core;
    // Chooses where a call runs. Methods not named here run inline, so their answer is already
    // there when OnProcessMessageReceived returns, and tests read it without waiting.
    core.runsOnWorker = [](const std::string& method) {
      return method == "slowMethod" || isLong(method);
    };
    // Long methods are marked here as well, which keeps them off the pool's workers while they
    // wait.
    core.waitsForFuture = isLong;
    core.runMethod = [this](const std::string& method, const std::string& json,
                            const std::stop_token& stop) {
      {
        std::lock_guard lock(callsMutex_);  // the pool runs methods too
        calls_.push_back(method + "(" + json + ")");
      }
      // The call is already recorded at this point. The exception must still end in an answer:
      // EveryMethodCallIsAnswered expects a rejection with the code UNDEFINED.
      if (method == "throwingMethod") throw std::runtime_error("boom");
      if (isLong(method) && !waitForRelease(stop))
        return MethodAnswer::failure("SHUTTING_DOWN", "The launcher is shutting down.");
      MethodAnswer answer;
      // The result is JSON text, so the name carries its own quotes: getVersion answers
      // "getVersion" with the quotes included.
      answer.resultJson = "\"" + method + "\"";
      return answer;
    };
    core.postTelemetryEvent = [this](const std::string& name, int, const std::string& json) {
      std::lock_guard lock(callsMutex_);
      calls_.push_back("telemetry " + name + " " + json);
    };
    context_ = std::make_shared<MainContext>(core, fs_);
    context_->InitializeWithoutEngineForTesting();
    // The shell stand-in records what it is asked to open.
    const std::string recorder = native("open-recorder.sh");
    // Each run appends its first argument as one line, so the file lists the opened addresses in
    // the order the openers ran. The address is an argument of printf and not its format, which
    // keeps percent signs in it unchanged.
    makeFile("open-recorder.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + native("opened") + "\"\n");
    // The script is started as a program, so it needs the execute permission that a newly written
    // file lacks.
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    previousOpener_ = platform::setShellOpenProgramForTesting(recorder);
  }
  // The gate opens before the context goes, so that long calls still waiting can finish and do not
  // hold on to the fixture's mutex and condition variable. The opener setting outlives the
  // fixture, so the previous program is put back for the tests that follow.
  void TearDown() override {
    platform::setShellOpenProgramForTesting(previousOpener_);
    release();
    context_.reset();
    TempTreeTest::TearDown();
  }

  // Waits for the pool's answers (the only ones that arrive later).
  static std::vector<ProcessMessage> waitForMessages(const HeadlessBrowser& browser, std::size_t n) {
    // A timeout is recorded as a failure but does not stop the test here; the messages that did
    // arrive are returned, and the callers check their number before they use them.
    EXPECT_TRUE(browser.waitForMessages(n, std::chrono::seconds(30)));
    return browser.sentMessages();
  }

  // Returns a copy made under the lock, so a test can search it while the pool may still be adding
  // calls.
  std::vector<std::string> calls() const {
    std::lock_guard lock(callsMutex_);
    return calls_;
  }

  // What the desktop opener was handed; the opener runs on its own, so this waits for it.
  std::vector<std::string> opened() const {
    EXPECT_TRUE(platform::waitForShellOpenersForTesting(std::chrono::seconds(20)));
    std::vector<std::string> lines;
    std::istringstream in(contentOf("opened"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static bool isLong(const std::string& method) { return method.starts_with("long"); }

  // The page's call of `method` without parameters.
  static void callMethod(ClientHandler& handler, HeadlessBrowser& browser, const char* method,
                         int id) {
    EXPECT_TRUE(handler.OnProcessMessageReceived(browser, kLauncherPage,
                                                 {"RunMethod", {Value(method), Value(id)}}));
  }

  // A long call's wait for its future: true once released, false when told to stop first.
  bool waitForRelease(const std::stop_token& stop) {
    // The count rises under the lock that the wait then gives up, so whoever sees the new number
    // knows that this call has reached the gate. A stop request also ends the wait, and the result
    // is then the value of released_: false if the gate is still closed, true if it was opened
    // first.
    std::unique_lock lock(gateMutex_);
    ++waiting_;
    // Wakes waitUntilWaiting, which sleeps on the same condition variable as the long calls. With
    // both kinds of waiter on it, waking just one could pick the wrong one.
    gateChanged_.notify_all();
    return gateChanged_.wait(lock, stop, [this] { return released_; });
  }
  // Completes the futures of the long calls, those waiting and those to come.
  void release() {
    std::lock_guard lock(gateMutex_);
    // It never goes back to false within a test, so long calls made later pass the gate without
    // blocking. The retries in the test of the bound rely on this.
    released_ = true;
    gateChanged_.notify_all();
  }
  // Whether `n` long calls have started waiting.
  bool waitUntilWaiting(int n) {
    // waiting_ counts the long calls that have started and does not fall when they end, so n is a
    // total since the start of the test, not the number waiting now.
    std::unique_lock lock(gateMutex_);
    return gateChanged_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ >= n; });
  }

  std::shared_ptr<MainContext> context_;
  std::mutex gateMutex_;
  // The wait with a stop token exists only in the _any variant; a plain condition_variable does
  // not offer it.
  std::condition_variable_any gateChanged_;
  int waiting_ = 0;        // Guarded by gateMutex_.
  bool released_ = false;  // Guarded by gateMutex_.
  mutable std::mutex callsMutex_;
  std::vector<std::string> calls_;  // Guarded by callsMutex_.
  std::string previousOpener_;
};

// A call gets through only if it comes from a main frame, in a launcher or log window, while both
// the sender's address and the view's own address belong to the launcher. The rows break one of
// these conditions at a time or, for another origin, both addresses together. The look-alike row
// begins with the same characters as the launcher's origin, so a comparison of the beginning
// without the end of the host would let it in.
TEST_F(ClientHandlerTest, OnlyMainFramesOfLauncherPagesInLauncherWindowsReachTheCore) {
  struct Case {
    const char* what;
    RootWindowKind kind;
    std::string viewUrl;
    MessageSender sender;
    bool accepted;
  };
  const Case cases[] = {
      {"launcher page", RootWindowKind::Launcher, kIndex, kLauncherPage, true},
      {"log page", RootWindowKind::Log, "varnok://launcher/log.html?token=4",
       {"varnok://launcher/log.html?token=4", true}, true},
      {"iframe", RootWindowKind::Launcher, kIndex, {kIndex, false}, false},
      {"sign-in window", RootWindowKind::XalLogin, kIndex, kLauncherPage, false},
      {"GPU window", RootWindowKind::ChromeProtocol, kIndex, kLauncherPage, false},
      {"other origin", RootWindowKind::Launcher, "https://evil.example/",
       {"https://evil.example/", true}, false},
      {"sender claims the launcher, the view shows another page", RootWindowKind::Launcher,
       "https://evil.example/", kLauncherPage, false},
      {"look-alike origin", RootWindowKind::Launcher, "varnok://launcherx/index.html",
       {"varnok://launcherx/index.html", true}, false},
  };
  for (const Case& c : cases) {
    ClientHandler handler(nullptr, kIndex, c.kind);
    HeadlessBrowser browser(handler, c.viewUrl);
    // Used without the lock here and below, because getVersion runs inline and no pool thread
    // touches the list in this test.
    calls_.clear();
    const bool handled = handler.OnProcessMessageReceived(
        browser, c.sender, ProcessMessage{"RunMethod", {Value("getVersion"), Value(1), Value("{}")}});
    EXPECT_EQ(handled, c.accepted) << c.what;
    EXPECT_EQ(calls_.size(), c.accepted ? 1u : 0u) << c.what;
    // Every call of a main frame is answered, a refused one with a rejection; a frame inside
    // the page has no bridge and gets nothing.
    const auto sent = browser.sentMessages();
    ASSERT_EQ(sent.size(), c.sender.mainFrame ? 1u : 0u) << c.what;
    if (!sent.empty()) {
      // An answer holds the call's id at 0, whether it succeeded at 1, the result's JSON at 2 and
      // a dictionary describing the error at 3.
      EXPECT_EQ(sent[0].arg(1), Value(c.accepted)) << c.what;
    }
  }
}

TEST_F(ClientHandlerTest, EveryMethodCallIsAnswered) {
  ClientHandler handler(nullptr, kIndex, RootWindowKind::Launcher);
  HeadlessBrowser browser(handler, kIndex);
  auto run = [&](browser::ListValue args) {
    EXPECT_TRUE(handler.OnProcessMessageReceived(browser, kLauncherPage, {"RunMethod", std::move(args)}));
  };
  run({Value("inlineMethod"), Value(1)});                     // no parameters: empty JSON
  run({Value("slowMethod"), Value(2), Value(R"({"a":1})")});  // on the pool
  run({Value("throwingMethod"), Value(3), Value("")});
  const auto messages = waitForMessages(browser, 3);
  ASSERT_EQ(messages.size(), 3u);
  std::map<int, ProcessMessage> byCall;
  // The pool's answer may come after that of the third call, so answers are matched by their id
  // and not by their position.
  for (const auto& m : messages) byCall[m.arg(0).get<int>()] = m;
  EXPECT_EQ(byCall[1].arg(2), Value("\"inlineMethod\""));
  EXPECT_EQ(byCall[2].arg(2), Value("\"slowMethod\""));
  EXPECT_EQ(byCall[3].arg(1), Value(false));
  EXPECT_EQ(byCall[3].arg(3).get<browser::DictionaryValue>()["errorCode"], Value("UNDEFINED"));
  const auto made = calls();
  EXPECT_NE(std::find(made.begin(), made.end(), "inlineMethod()"), made.end());
  EXPECT_NE(std::find(made.begin(), made.end(), R"(slowMethod({"a":1}))"), made.end());
}

// The answer's error code, "" for a success.
std::string errorCodeOf(const ProcessMessage& answer) {
  // The flag is looked at first, so the error dictionary is read only from a failure.
  if (answer.arg(1).get<bool>()) return "";
  return answer.arg(3).get<browser::DictionaryValue>()["errorCode"].get<std::string>();
}

std::map<int, ProcessMessage> byCallId(const std::vector<ProcessMessage>& messages) {
  std::map<int, ProcessMessage> byCall;
  // emplace gives false for an id that is already there, so a call answered twice fails the test
  // instead of overwriting its first answer.
  for (const auto& m : messages) EXPECT_TRUE(byCall.emplace(m.arg(0).get<int>(), m).second);
  return byCall;
}

// Calls that wait for futures (a whole installation, a sign-in) hold none of the pool's two
// workers: the page's other calls are answered while they wait.
TEST_F(ClientHandlerTest, CallsWaitingForFuturesLeaveThePoolToOtherCalls) {
  ClientHandler handler(nullptr, kIndex, RootWindowKind::Launcher);
  HeadlessBrowser browser(handler, kIndex);
  callMethod(handler, browser, "longInstall", 1);
  callMethod(handler, browser, "longSignIn", 2);
  // Both long calls must be at the gate before the next one is sent. If they held the two workers,
  // slowMethod would then have none left and the wait for its answer would run out after 10
  // seconds.
  ASSERT_TRUE(waitUntilWaiting(2));
  callMethod(handler, browser, "slowMethod", 3);
  ASSERT_TRUE(browser.waitForMessages(1, std::chrono::seconds(10)))
      << "the worker call waited behind the calls waiting for futures";
  // The gate is still closed, so the first answer can only be that of the third call.
  EXPECT_EQ(browser.sentMessages()[0].arg(0), Value(3));

  release();
  const auto byCall = byCallId(waitForMessages(browser, 3));
  ASSERT_EQ(byCall.size(), 3u);
  EXPECT_EQ(byCall.at(1).arg(2), Value("\"longInstall\""));
  EXPECT_EQ(byCall.at(2).arg(2), Value("\"longSignIn\""));
}

// A shutdown does not wait for the futures: the calls still waiting are answered SHUTTING_DOWN
// before it returns, and so is a call that comes after it.
TEST_F(ClientHandlerTest, AShutdownAnswersTheCallsStillWaiting) {
  ClientHandler handler(nullptr, kIndex, RootWindowKind::Launcher);
  HeadlessBrowser browser(handler, kIndex);
  auto run = [&](int id) { callMethod(handler, browser, "longInstall", id); };
  run(1);
  run(2);
  ASSERT_TRUE(waitUntilWaiting(2));
  // The stop request ends waitForRelease with false, which the core's lambda turns into
  // SHUTTING_DOWN. The messages are read below without waiting, so the test also requires that the
  // answers have been sent by the time Shutdown returns.
  context_->Shutdown();
  run(3);
  const auto byCall = byCallId(browser.sentMessages());
  ASSERT_EQ(byCall.size(), 3u);
  for (const auto& [id, answer] : byCall) EXPECT_EQ(errorCodeOf(answer), "SHUTTING_DOWN") << id;
}

// The waits are bounded: a call beyond them is refused at once with a reason, and once the
// waiting calls are answered their places are taken again.
TEST_F(ClientHandlerTest, CallsBeyondTheBoundOfWaitsAreRefusedAtOnce) {
  ClientHandler handler(nullptr, kIndex, RootWindowKind::Launcher);
  HeadlessBrowser browser(handler, kIndex);
  auto run = [&](int id) { callMethod(handler, browser, "longInstall", id); };
  // The waiting calls take the ids from 1 to the bound. The refused call uses 100 and the retries
  // start at 200, so the bound has to stay below 100 for the ids to remain distinct.
  const int bound = static_cast<int>(MethodWaits::kMaxWaits);
  for (int id = 1; id <= bound; ++id) run(id);
  ASSERT_TRUE(waitUntilWaiting(bound));
  run(100);
  auto sent = browser.sentMessages();
  // The calls at the gate have no answer yet, so the only message is the refusal, and it is there
  // without any wait.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].arg(0), Value(100));
  EXPECT_EQ(errorCodeOf(sent[0]), "OPERATION_FAILED");
  EXPECT_EQ(sent[0].arg(3).get<browser::DictionaryValue>()["errorMessage"],
            Value("Too many calls are waiting for an answer"));

  release();
  // One more than the bound, because the list still contains the refusal of call 100 sent earlier.
  sent = waitForMessages(browser, bound + 1);
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(bound + 1));
  for (const auto& [id, answer] : byCallId(sent)) {
    if (id != 100) {
      EXPECT_EQ(errorCodeOf(answer), "") << id;
    }
  }
  // A wait's place is free once its thread has ended, which may come just after its answer.
  bool admitted = false;
  // Tries up to 1000 times with 10 milliseconds between them, so for about 10 seconds. A refusal
  // is sent at once; a call without an answer has therefore been admitted and is still running,
  // and one with a success has been admitted and finished.
  for (int id = 200; !admitted && id < 1200; ++id) {
    run(id);
    const auto answers = byCallId(browser.sentMessages());
    const auto answer = answers.find(id);
    admitted = answer == answers.end() || errorCodeOf(answer->second).empty();
    if (!admitted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(admitted) << "the places of answered calls stay taken";
}

TEST_F(ClientHandlerTest, WithoutACoreTheCallIsAnsweredShuttingDown) {
  LogCapture log;
  ClientHandler handler(nullptr, kIndex, RootWindowKind::Launcher);
  HeadlessBrowser browser(handler, kIndex);
  // The fixture holds the reference that keeps the context alive. The handler was created while it
  // existed and must notice its end when the call arrives, then answer the page itself.
  context_.reset();  // the launcher is going down
  EXPECT_TRUE(handler.OnProcessMessageReceived(browser, kLauncherPage,
                                               {"RunMethod", {Value("getVersion"), Value(9)}}));
  const auto messages = browser.sentMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].arg(0), Value(9));
  EXPECT_EQ(messages[0].arg(3).get<browser::DictionaryValue>()["errorCode"], Value("SHUTTING_DOWN"));
  EXPECT_TRUE(log.has("Failed to GetControllerInterface."));
}

TEST_F(ClientHandlerTest, PageMessagesOfTheHost) {
  LogCapture log;
  ClientHandler handler(nullptr, kIndex, RootWindowKind::Launcher);
  HeadlessBrowser browser(handler, kIndex);
  EXPECT_TRUE(handler.OnProcessMessageReceived(browser, kLauncherPage,
                                               {"Log", {Value("[Info: forged]\n[Error: line")}}));
  // The line break has become a space, so text from a page stays within its own record and cannot
  // begin another that looks like one of the launcher's.
  EXPECT_TRUE(log.has("[Info: forged] [Error: line"));
  EXPECT_TRUE(handler.OnProcessMessageReceived(
      browser, kLauncherPage,
      {"PostTelemetryEvent", {Value("ui_click"), Value(browser::DictionaryValue{{"n", Value(2)}})}}));
  EXPECT_EQ(calls_.back(), R"(telemetry ui_click {"n":2})");
  EXPECT_FALSE(context_->GetRootWindowManager()->rendererReady);
  EXPECT_TRUE(handler.OnProcessMessageReceived(browser, kLauncherPage, {"RendererReady", {}}));
  EXPECT_TRUE(context_->GetRootWindowManager()->rendererReady);
  // An unknown name is reported as not handled, even though the sender is a page whose other
  // messages are accepted.
  EXPECT_FALSE(handler.OnProcessMessageReceived(browser, kLauncherPage, {"NoSuchMessage", {}}));
}

// A navigation to `url`, started by the user or not.
Navigation navigationTo(const std::string& url, bool userFollowedLink) {
  // The braces set the address and leave the other members at their defaults, so the flag is set
  // by name.
  Navigation navigation{url};
  navigation.userFollowedLink = userFollowedLink;
  return navigation;
}

// A result of true cancels the navigation. A web link the user followed is cancelled in the window
// and handed to the desktop; the same address without the user's action is cancelled and goes
// nowhere. The file: and ftp: addresses are not handed over even when the user followed them, so a
// click alone does not open every scheme.
TEST_F(ClientHandlerTest, NavigationStaysInsideTheLauncher) {
  struct Case {
    Navigation navigation;
    bool cancelled;
    const char* opened;  // handed to the desktop, or null
  };
  const std::string help = "https://help.quillmere.example/launcher";
  const Case cases[] = {
      {{"varnok://launcher/log.html"}, false, nullptr},
      {{"about:blank"}, false, nullptr},
      // Only the error page the handler made itself is a data: page it shows.
      {{"data:text/html;base64,PGh0bWw+"}, true, nullptr},
      {navigationTo("data:text/html;base64,PGh0bWw+", true), true, nullptr},
      {{"about:srcdoc"}, true, nullptr},
      {{"blob:varnok://launcher/5d1c"}, true, nullptr},
      {{"varnok://launcher/index.html", true}, true, nullptr},  // back or forward
      {navigationTo(help, true), true, help.c_str()},
      // A frame that loads the web, or a script that sends the page there.
      {navigationTo(help, false), true, nullptr},
      {navigationTo("http://example.com/frame", false), true, nullptr},
      {navigationTo("file:///etc/passwd", true), true, nullptr},
      {navigationTo("ftp://example.com/", true), true, nullptr},
  };
  for (const Case& c : cases) {
    LogCapture log;
    ClientHandler handler(nullptr, kIndex, RootWindowKind::Launcher);
    HeadlessBrowser browser(handler, kIndex);
    // The recorder only appends, so a line left by the previous row would count for this one.
    // Removing a file that does not exist is no error, which covers the rows that open nothing.
    std::filesystem::remove(native("opened"));
    EXPECT_EQ(handler.OnBeforeBrowse(browser, c.navigation), c.cancelled) << c.navigation.url;
    EXPECT_EQ(opened(), c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{})
        << c.navigation.url;
    if (c.cancelled && !c.navigation.userFollowedLink && !c.navigation.backForward) {
      EXPECT_TRUE(log.has("Refused a navigation the user did not start")) << c.navigation.url;
    }
  }
  // The rule depends on the kind of window: a sign-in has to move through the pages of its
  // service, so here a web address goes ahead without a click.
  ClientHandler signIn(nullptr, "https://login.example/", RootWindowKind::XalLogin);
  HeadlessBrowser signInBrowser(signIn, "https://login.example/");
  EXPECT_FALSE(signIn.OnBeforeBrowse(signInBrowser, {"https://login.example/next"}));
}

TEST_F(ClientHandlerTest, PopupsOpenOutsideOnlyWhenTheUserAskedAndNeverInALauncherWindow) {
  ClientHandler handler(nullptr, kIndex, RootWindowKind::Launcher);
  HeadlessBrowser browser(handler, kIndex);
  for (const char* url : {"https://example.com/news", "varnok://launcher/index.html", "file:///tmp/x"}) {
    Navigation popup = navigationTo(url, true);
    popup.newWindow = true;
    handler.OnOpenElsewhere(browser, popup);
  }
  Navigation scripted = navigationTo("https://example.com/ad", false);
  scripted.newWindow = true;
  handler.OnOpenElsewhere(browser, scripted);
  // One list checks all four requests, since OnOpenElsewhere returns nothing to look at. Of the
  // three the user asked for, the launcher's own page and the file are dropped, and the scripted
  // one is dropped although its address is an ordinary web page.
  EXPECT_EQ(opened(), std::vector<std::string>{"https://example.com/news"});
}

// The text of an error page's data: URL.
std::string errorPageText(const std::string& url) {
  const std::string prefix = "data:text/html;charset=utf-8;base64,";
  EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
  // The expectation above does not stop the function, so this keeps substr from being called on an
  // address shorter than the prefix, where it would throw.
  if (url.rfind(prefix, 0) != 0) return "";
  std::string encoded = url.substr(prefix.size());
  // The characters +, / and = of base64 are percent-encoded in the URL. Each three-character
  // escape becomes one character that contains no escape itself, so the search comes to an end.
  for (auto [from, to] : {std::pair{"%2B", "+"}, {"%2F", "/"}, {"%3D", "="}}) {
    for (auto at = encoded.find(from); at != std::string::npos; at = encoded.find(from)) {
      encoded.replace(at, 3, to);
    }
  }
  const auto bytes = varnok::text::base64Decode(encoded);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(ClientHandlerTest, FailedLoadsShowTheErrorPageUnlessAborted) {
  struct Case {
    const char* failed;
    const char* headline;
    const char* advice;
    const char* reload;  // the Reload link's address as written in the page, or null
  };
  // The first address has a quote and a tag in it. Both must be escaped in the link: x="<b>
  // becomes x=&quot;&lt;b&gt;, since a bare quote would end the href attribute early.
  const Case cases[] = {
      {"varnok://launcher/index.html?x=\"<b>", "A page of the launcher could not be loaded.",
       "not a problem with your internet connection",
       "varnok://launcher/index.html?x=&quot;&lt;b&gt;"},
      {"https://content.example/news", "The page could not be loaded.",
       "Check your internet connection", "https://content.example/news"},
      {"file:///etc/passwd", "The page could not be loaded.", "Check your internet connection",
       nullptr},
  };
  for (const Case& c : cases) {
    ClientHandler handler(nullptr, kIndex, RootWindowKind::Launcher);
    HeadlessBrowser browser(handler, kIndex);
    // The last argument says that the load was aborted, as happens when another navigation
    // replaces it; no error page may appear then. The second report is a real failure of the same
    // address.
    handler.OnLoadError(browser, 302, "Load request cancelled", c.failed, true);
    EXPECT_TRUE(browser.loadedUrls().empty());
    handler.OnLoadError(browser, 404, "Not <b>found</b>", c.failed, false);
    ASSERT_EQ(browser.loadedUrls().size(), 1u);
    const std::string url = browser.loadedUrls()[0];
    const std::string html = errorPageText(url);
    EXPECT_NE(html.find(c.headline), std::string::npos) << html;
    EXPECT_NE(html.find(c.advice), std::string::npos) << html;
    EXPECT_NE(html.find("Details: Not &lt;b&gt;found&lt;/b&gt; (code 404)."), std::string::npos);
    // Reload goes to the address that failed, never to the error page itself.
    EXPECT_EQ(html.find("location.reload"), std::string::npos);
    if (c.reload) {
      EXPECT_NE(html.find(std::string("<a href=\"") + c.reload + "\">Reload</a>"),
                std::string::npos)
          << html;
    } else {
      // A link to a file: address would lead nowhere, because OnBeforeBrowse cancels such a
      // navigation even when the user clicks it.
      EXPECT_EQ(html.find(">Reload</a>"), std::string::npos) << html;
    }
    EXPECT_NE(html.find("<a href=\"varnok://launcher/index.html\">Back to the launcher</a>"),
              std::string::npos);
    // That page, and no other data: page, may then be shown.
    EXPECT_FALSE(handler.OnBeforeBrowse(browser, {url}));
    EXPECT_TRUE(handler.OnBeforeBrowse(browser, {url + "x"}));
    // An error page that itself fails does not load again.
    handler.OnLoadError(browser, 1, "gone", url, false);
    // Loading the error page again from its own failure could repeat without end.
    EXPECT_EQ(browser.loadedUrls().size(), 1u);
  }
}

TEST_F(ClientHandlerTest, ARefusedCallIsAnsweredWithARejection) {
  struct Case {
    const char* what;
    std::string viewUrl;
    MessageSender sender;
  };
  const Case cases[] = {
      {"the view left the launcher", "data:text/html,x", kLauncherPage},
      {"another origin", "https://evil.example/", {"https://evil.example/", true}},
  };
  for (const Case& c : cases) {
    ClientHandler handler(nullptr, kIndex, RootWindowKind::Launcher);
    HeadlessBrowser browser(handler, c.viewUrl);
    calls_.clear();
    // The result false says that the message was not accepted, yet the page still receives a
    // MethodResult with its id 7, so the caller is not left waiting. The code OPERATION_FAILED
    // tells this refusal apart from a shutdown.
    EXPECT_FALSE(handler.OnProcessMessageReceived(
        browser, c.sender, {"RunMethod", {Value("getVersion"), Value(7), Value("{}")}}))
        << c.what;
    EXPECT_TRUE(calls_.empty()) << c.what;
    const auto messages = browser.sentMessages();
    ASSERT_EQ(messages.size(), 1u) << c.what;
    EXPECT_EQ(messages[0].name, "MethodResult");
    EXPECT_EQ(messages[0].arg(0), Value(7));
    EXPECT_EQ(messages[0].arg(1), Value(false));
    EXPECT_EQ(messages[0].arg(3).get<browser::DictionaryValue>()["errorCode"],
              Value("OPERATION_FAILED"));
  }
}

TEST_F(ClientHandlerTest, ARendererCrashBringsTheStartPageBack) {
  struct Case {
    const char* startup;
    const char* current;
    int crashes;
    std::size_t reloads;
  };
  const Case cases[] = {
      {kIndex, "varnok://launcher/other.html", 1, 1},
      {kIndex, "VARNOK://launcher/index.html?x", 1, 1},   // the start page: once
      {kIndex, "varnok://launcher/index.html", 3, 1},     // and not again
      {"chrome://crash", "varnok://launcher/other.html", 1, 0},
      {kIndex, "", 1, 0},
  };
  for (const Case& c : cases) {
    ClientHandler handler(nullptr, c.startup, RootWindowKind::Launcher);
    HeadlessBrowser browser(handler, c.current);
    for (int i = 0; i < c.crashes; ++i) {
      handler.OnRenderProcessTerminated(browser, 1);
      browser.loadUrl(c.current);  // the crashed page again
    }
    // The list also holds the loads the loop made itself, one for each crash, so they are
    // subtracted. With three crashes of the start page it has 4 entries, and 4 - 3 leaves the
    // single reload by the handler.
    EXPECT_EQ(browser.loadedUrls().size() - c.crashes, c.reloads) << c.current;
  }
}

TEST_F(ClientHandlerTest, ConsoleMessagesAreLoggedWithTheirLevel) {
  LogCapture log;
  ClientHandler handler(nullptr, kIndex, RootWindowKind::Launcher);
  HeadlessBrowser browser(handler, kIndex);
  handler.OnConsoleMessage(browser, browser::ConsoleLevel::Info, "Uncaught TypeError: x", "main.js", 3);
  handler.OnConsoleMessage(browser, browser::ConsoleLevel::Warning, "careful\nnow", "main.js", 4);
  EXPECT_NE(log.find("Uncaught TypeError").find("Error"), std::string::npos);
  // The line break in the page's text is logged as a space, which keeps one console message in one
  // record.
  EXPECT_TRUE(log.has("OnConsoleMessage: careful now"));
  EXPECT_NE(log.find("careful").find("Warning"), std::string::npos);
}

TEST_F(ClientHandlerTest, ContextMenuOnlyForTextAndFields) {
  ClientHandler handler(nullptr, kIndex, RootWindowKind::Launcher);
  HeadlessBrowser browser(handler, kIndex);
  // The result follows the flag: false keeps the menu from opening, true lets it appear.
  EXPECT_FALSE(handler.OnBeforeContextMenu(browser, false));
  EXPECT_TRUE(handler.OnBeforeContextMenu(browser, true));
}

}  // namespace
}  // namespace client
