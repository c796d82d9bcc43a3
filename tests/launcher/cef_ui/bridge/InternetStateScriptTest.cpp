#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/cef_ui/bridge/InternetStateScript.h"
#include "tests/launcher/cef_ui/bridge/JscFixture.h"

namespace {

using ui::InternetStateScript;

// The address is also spelled out in kRequest, so the two have to change together.
constexpr char kProbe[] = "http://content.test:8080/";

// What the script reaches of a page, as stand-ins that record: the bridge's methods (their
// calls in `calls`), the window's timers (kept until fired), its event listeners, the
// document's visibility, navigator.onLine, XMLHttpRequest and the console.
constexpr char kPage[] = R"JS(
var calls = [];
var timers = {};
var nextTimer = 1;
var window = {
    listeners: {},
    setTimeout(fn, delay) { var id = nextTimer++; timers[id] = {fn, delay}; return id; },
    clearTimeout(id) { delete timers[id]; },
    addEventListener(name, fn) { this.listeners[name] = fn; }
};
var document = { hidden: false, listeners: {}, addEventListener(name, fn) { this.listeners[name] = fn; } };
var navigator = { onLine: true };
var requests = [];
var XMLHttpRequest = function() { requests.push(this); };
XMLHttpRequest.prototype.open = function(method, url) { calls.push('xhr ' + method + ' ' + url); };
XMLHttpRequest.prototype.send = function() { calls.push('xhr send timeout=' + this.timeout); };
globalThis.console = { debug(m) { calls.push('debug ' + m); }, error(m) { calls.push('error ' + m); } };
var appData = {};
var accountData = {hasConnection: true, accounts: []};
var RODedurova = {
    DEBUG: false,
    triggerUpdateEvent(name) { calls.push('event ' + name); },
    getAccountData(forceRefresh) { calls.push('getAccountData ' + forceRefresh); return Promise.resolve(accountData); },
    setInternetState(state) { calls.push('setInternetState ' + state); return Promise.resolve(); },
    onInternetStateChange(state) { calls.push('onInternetStateChange ' + state); return Promise.resolve(); }
};
function fireTimer(delay) {
    for (var id in timers) {
        if (timers[id].delay === delay) { var t = timers[id]; delete timers[id]; t.fn(); return; }
    }
    calls.push('no timer of ' + delay);
}
function answer(event) { requests[requests.length - 1]['on' + event](); }
function pendingTimers() { return Object.values(timers).map(t => t.delay).join(','); }
)JS";

// One test may install the page many times in the same context. That works because the page is
// declared with `var` and functions: evaluating it again assigns fresh objects, so log, timers,
// account answer and DEBUG go back to their defaults. Top-level `let` or `const` would throw on
// the second install.
class InternetStateScriptTest : public JscFixture {
 protected:
  // Sets up the page, runs `before` and then the script; forgets the calls made so far.
  void install(const std::string& before = "", const std::string& probe = kProbe) {
    // The page comes first because the script needs the bridge's methods as soon as it runs: it
    // throws when setInternetState or onInternetStateChange is absent.
    eval(kPage);
    // Runs between page and script so that the script already starts with the changed page, for
    // example with navigator.onLine false, where it sets no re-check timer.
    eval(before);
    eval(InternetStateScript::build(probe));
    eval("calls = [];");
  }
  // Each step is run on its own, so that promises settle in between.
  void run(const std::vector<std::string>& steps) {
    // The account rows depend on this: the wrapper sees hasConnection only after the promise
    // settles, and only then is the 0 ms timer set. Joined into one script, fireTimer(0) would run
    // too early and log "no timer of 0".
    for (const std::string& step : steps) eval(step);
  }
  std::string calls() { return text("calls.join('; ')"); }
  // String() spells null out, so a state that was never set ("null") is told apart from offline
  // ("false").
  std::string state() { return text("String(appData.internetState.state)"); }
  // Gives the delays alone, so "" means that no timer waits and "30000" also proves there is just
  // one: two would read "30000,30000".
  std::string timers() { return text("pendingTimers()"); }
};

// A request makes two log entries, one from open() and one from send(). The timeout is read inside
// send(), so the script has to set it before sending or the entry would say "undefined".
constexpr char kRequest[] = "xhr HEAD http://content.test:8080/; xhr send timeout=15000";
// The order is part of the expectation: the page's event, then the bridge's own setInternetState,
// then onInternetStateChange. A change that comes from the account data leaves the middle call out
// and raises its event later.
constexpr char kOnline[] = "event INTERNET_STATE_EVENT; setInternetState true; onInternetStateChange true";
constexpr char kOffline[] =
    "event INTERNET_STATE_EVENT; setInternetState false; onInternetStateChange false";

// Uses the separator that calls() uses, so whole expected logs can be built from the constants:
// join({kRequest, kOnline}) gives the request's two entries and then the three of the change.
std::string join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

// The whole log is compared, so an extra call fails a row just as a missing one does. In the
// failed-request row, fireTimer(30000) removes the waiting timer and sends the request;
// answer('error') then calls onerror on the newest request, the state goes from null to false,
// kOffline is logged and a new 30000 timer waits.
TEST_F(InternetStateScriptTest, StateChangesAndRechecksFollowTheWindowTheProbeAndTheAccounts) {
  struct Case {
    const char* name;
    std::string before;  // page set-up before the script runs
    std::vector<std::string> steps;
    std::string calls;
    std::string state;
    std::string timers;  // delays of the pending timers
    // "online" for true, "offline" for false and "undefined" while the state is null.
    std::string shown;   // getInternetState()
  };
  // Put in front of a step to change what the page's getAccountData resolves to. The list holds an
  // account because an empty one takes another path: it forces a check while the state is unknown
  // and otherwise changes nothing.
  const std::string accountsOffline = "accountData = {hasConnection: false, accounts: [{localId: '1'}]};";
  const std::string accountsOnline = "accountData = {hasConnection: true, accounts: [{localId: '1'}]};";
  // Puts the caller's view of the answer into the same log, which shows that the data arrives
  // unchanged and that onInternetStateChange was called before the caller got it.
  const std::string report = ".then(d => calls.push('returned ' + JSON.stringify(d)))";
  // Some steps assign appData.internetState.state directly: this sets the starting state without
  // the calls that setInternetState would log. In the account rows that change the state, the
  // event comes from a 0 ms timer, so it is logged only after fireTimer(0), behind "returned"
  // where the row reports the answer.
  const Case cases[] = {
      {"at start the state is unknown and a re-check waits 30 s", "", {}, "", "null", "30000",
       "undefined"},
      {"at start without a network no re-check is set", "navigator.onLine = false;", {}, "", "null",
       "", "undefined"},
      {"online, offline and online again: each change is told once",
       "",
       {"window.listeners.online()", "window.listeners.offline()", "window.listeners.online()"},
       join({kOnline, kOffline, kOnline}), "true", "30000", "online"},
      {"the same state again tells nobody", "",
       {"RODedurova.setInternetState(false)", "RODedurova.setInternetState(false)",
        "window.listeners.offline()"},
       kOffline, "false", "30000", "offline"},
      {"a state that is no boolean is refused", "",
       {"RODedurova.setInternetState('up')", "RODedurova.setInternetState(null)"},
       "error Error: RODedurova.setInternetState: invalid value for state: up; "
       "error Error: RODedurova.setInternetState: invalid value for state: null",
       "null", "30000", "undefined"},
      {"the re-check timer sends one HEAD request of the server's root", "",
       {"fireTimer(30000)"}, kRequest, "null", "", "undefined"},
      {"an answer means online and the next re-check waits 30 s", "",
       {"fireTimer(30000)", "answer('load')"}, join({kRequest, kOnline}), "true", "30000", "online"},
      {"a failed request means offline", "",
       {"fireTimer(30000)", "answer('error')"}, join({kRequest, kOffline}), "false", "30000",
       "offline"},
      {"a timed-out request means offline", "",
       {"fireTimer(30000)", "answer('timeout')"}, join({kRequest, kOffline}), "false", "30000",
       "offline"},
      {"an aborted request changes nothing but the timer", "",
       {"fireTimer(30000)", "answer('abort')"}, kRequest, "null", "30000", "undefined"},
      {"forcing a check drops the pending timer and asks at once", "",
       {"RODedurova.checkInternetStateForceNow()"}, kRequest, "null", "", "undefined"},
      {"forced while the desktop says offline, it still asks, then sets no timer",
       "navigator.onLine = false;",
       {"RODedurova.checkInternetStateForceNow()", "answer('load')"}, join({kRequest, kOnline}),
       "true", "", "online"},
      {"a hidden launcher has no pending check", "",
       {"document.hidden = true; document.listeners.visibilitychange()"}, "", "null", "",
       "undefined"},
      {"a visible launcher checks again in 30 s", "",
       {"document.hidden = true; document.listeners.visibilitychange()",
        "document.hidden = false; document.listeners.visibilitychange()"},
       "", "null", "30000", "undefined"},
      {"accounts without a connection make the page offline and tell only the controller", "",
       {accountsOffline + "RODedurova.getAccountData(true)" + report, "fireTimer(0)"},
       "getAccountData true; onInternetStateChange false; returned "
       "{\"hasConnection\":false,\"accounts\":[{\"localId\":\"1\"}]}; event INTERNET_STATE_EVENT",
       "false", "30000", "offline"},
      {"accounts with a connection while offline make the page online", "",
       {"appData.internetState.state = false;" + accountsOnline + "RODedurova.getAccountData(false)",
        "fireTimer(0)"},
       "getAccountData false; onInternetStateChange true; event INTERNET_STATE_EVENT", "true",
       "30000", "online"},
      {"accounts still without a connection while offline force a check", "",
       {"appData.internetState.state = false;" + accountsOffline + "RODedurova.getAccountData(false)"},
       join({"getAccountData false", kRequest}), "false", "", "offline"},
      {"accounts with a connection while online change nothing", "",
       {"appData.internetState.state = true;" + accountsOnline + "RODedurova.getAccountData(false)"},
       "getAccountData false", "true", "30000", "online"},
      {"no accounts while the state is unknown force a check", "",
       {"RODedurova.getAccountData(false)"}, join({"getAccountData false", kRequest}), "null", "",
       "undefined"},
      {"no accounts while the state is known change nothing", "",
       {"appData.internetState.state = false; accountData = {hasConnection: true, accounts: []};"
        "RODedurova.getAccountData(false)"},
       "getAccountData false", "false", "30000", "offline"},
      {"an account answer without a boolean connection is reported and returned", "",
       {"accountData = {hasConnection: 'yes', accounts: [{}]}; RODedurova.getAccountData(false)" +
        report},
       "getAccountData false; error Error: RODedurova.getAccountData: invalid value for "
       "data.hasConnection: yes; returned {\"hasConnection\":\"yes\",\"accounts\":[{}]}",
       "null", "30000", "undefined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install(c.before);
    run(c.steps);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(state(), c.state);
    EXPECT_EQ(timers(), c.timers);
    EXPECT_EQ(text("String(RODedurova.getInternetState())"), c.shown);
  }
}

TEST_F(InternetStateScriptTest, ThePageStartsWithTheStateConstantsAndTheNativesKept) {
  install();
  // The timer's id is replaced by its type, as only its being a number matters. Copying into a new
  // object leaves the page's state alone. The text comparison also fixes the order of the
  // properties.
  EXPECT_EQ(text("JSON.stringify(Object.assign({}, appData.internetState, {timer: typeof appData.internetState.timer}))"),
            R"({"STATE_OFFLINE":false,"STATE_ONLINE":true,"STATE_NOT_INITIALIZED":null,"state":null,"timer":"number"})");
  // Through the wrapper, setInternetState(false) would also log the event and
  // onInternetStateChange; the single entry shows that the kept native was reached directly.
  run({"RODedurova.getAccountDataNative(true); RODedurova.setInternetStateNative(false)"});
  EXPECT_EQ(calls(), "getAccountData true; setInternetState false")
      << "the wrappers the script replaced stay reachable";
}

TEST_F(InternetStateScriptTest, WithDebugOnEachStepIsWrittenToTheConsole) {
  struct Case {
    std::vector<std::string> steps;
    std::string line;
  };
  const Case cases[] = {
      {{"fireTimer(30000)", "answer('load')"}, "debug Internet state http request succeeded: 1 (xhr.onload)"},
      {{"fireTimer(30000)", "answer('error')"}, "debug Internet state http request failed: 0 (xhr.onerror)"},
      {{"fireTimer(30000)", "answer('timeout')"}, "debug Internet state http request failed: 0 (xhr.ontimeout)"},
      {{"fireTimer(30000)", "answer('abort')"}, "debug Internet state http request aborted (xhr.onabort)"},
      {{"window.listeners.offline()"}, "debug window.offline event, will set internet state accordingly"},
      {{"window.listeners.online()"}, "debug window.online event, will set internet state accordingly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    install();
    run(c.steps);
    EXPECT_EQ(calls().find("debug"), std::string::npos) << "nothing is written while DEBUG is off";
    // Installing again starts from an empty log and a page whose DEBUG is false, then switches it
    // on before the script runs. The line is searched for within the log because the requests and
    // state changes are recorded there too.
    install("RODedurova.DEBUG = true;");
    run(c.steps);
    EXPECT_NE(calls().find(c.line), std::string::npos) << calls();
  }
}

TEST_F(InternetStateScriptTest, ABridgeWithoutTheStateMethodsStopsTheScript) {
  struct Case {
    const char* missing;
    std::string message;
  };
  const Case cases[] = {
      {"setInternetState", "RODedurova.setInternetState not binded!"},
      {"onInternetStateChange", "RODedurova.onInternetStateChange not binded!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    eval(kPage);
    // Keeps the page's own getAccountData to compare with afterwards: if it is still the same
    // function, the script stopped before wrapping it.
    eval(std::string("delete RODedurova.") + c.missing + "; var original = RODedurova.getAccountData;");
    // Evaluated without eval(), which would count the expected exception as a test failure and
    // clear it before it could be read.
    ui::JsValue::adopt(jsc_context_evaluate(context_, InternetStateScript::build(kProbe).c_str(), -1));
    JSCException* thrown = jsc_context_get_exception(context_);
    ASSERT_NE(thrown, nullptr);
    EXPECT_EQ(std::string(jsc_exception_get_message(thrown)), c.message);
    // The exception stays in the context until cleared, so the next eval() would report it as its
    // own. The message is read first because the context owns the exception.
    jsc_context_clear_exception(context_);
    EXPECT_EQ(text("typeof appData.internetState + ' ' + (RODedurova.getAccountData === original)"),
              "undefined true")
        << "nothing after the check ran";
  }
}

TEST_F(InternetStateScriptTest, TheProbeAsksTheRootOfTheContentServerAsGiven) {
  struct Case {
    std::string base;
    std::string root;
  };
  const Case cases[] = {
      {"http://127.0.0.1:17120/", "http://127.0.0.1:17120/"},
      {"https://content.test/launcher/v1/", "https://content.test/"},
      {"https://content.test:8443?x=1", "https://content.test:8443/"},
      {"https://content.test", "https://content.test/"},
      {"content.test/launcher/", ""},
      {"https:///launcher/", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(InternetStateScript::serverRoot(c.base), c.root) << c.base;

  // The address is a string in the script, whatever it holds.
  const std::string odd = "http://content.test/\"'\\`${x}\n";
  // Goes to build() directly, not through serverRoot(). The address holds both quotes, a
  // backslash, a backtick, a template placeholder and a line break; each has to reach open()
  // unchanged, and calls[0] is that entry.
  install("", odd);
  run({"RODedurova.checkInternetStateForceNow()"});
  EXPECT_EQ(text("calls[0]"), "xhr HEAD " + odd);
}

TEST_F(InternetStateScriptTest, WithoutAContentServerNothingIsAskedAndTheStateFollowsTheRest) {
  install("", "");
  run({"RODedurova.checkInternetStateForceNow()", "window.listeners.offline()"});
  // The log holds the offline change alone, so the forced check before it sent no request.
  EXPECT_EQ(calls(), kOffline);
  // With a server, a forced check leaves no timer until its answer arrives; here the 30 s re-check
  // is waiting although nothing was asked.
  EXPECT_EQ(timers(), "30000");
}

}  // namespace
