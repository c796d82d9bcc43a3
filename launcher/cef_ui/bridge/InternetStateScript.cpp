/*
 * Produces the page script that tracks whether the launcher is online, and the probe address that
 * script is given. In the script, accounts, probe results and window events all compare against
 * the shared `appData.internetState.state`, so a repeated value raises no second event. The
 * re-check timer is one-shot: a request's outcome arms it again, and arming first clears the old
 * one, so at most one is pending. `setInternetState` stores the state before raising the event, so
 * listeners already read the new value. For account data the event waits for a zero-delay timer,
 * letting code that awaits the data run first.
 */
#include "launcher/cef_ui/bridge/InternetStateScript.h"

#include <json/json.h>

namespace ui {

namespace {

// The probe's address is spliced in as a quoted string literal where "PROBE_URL" stands.
constexpr char kScript[] = R"JS((function() {
    if (typeof RODedurova.setInternetState !== 'function')
        throw new Error("RODedurova.setInternetState not binded!");
    if (typeof RODedurova.onInternetStateChange !== 'function')
        throw new Error("RODedurova.onInternetStateChange not binded!");
    var probeUrl = PROBE_URL;
    var debug = function(message) {
        if (RODedurova.DEBUG)
            console.debug(message);
    };
    var clearTimer = function() {
        var internetState = appData.internetState;
        if (internetState.timer !== null) {
            window.clearTimeout(internetState.timer);
            internetState.timer = null;
        }
    };

    RODedurova.getAccountDataNative = RODedurova.getAccountData;
    RODedurova.getAccountData = async function(forceRefresh) {
        var data = await RODedurova.getAccountDataNative(forceRefresh);
        var hasConnection = data ? data.hasConnection : undefined;
        if (hasConnection !== true && hasConnection !== false) {
            console.error(`Error: RODedurova.getAccountData: invalid value for data.hasConnection: ${hasConnection}`);
            return data;
        }
        var internetState = appData.internetState;
        var hasAccounts = Array.isArray(data.accounts) && data.accounts.length > 0;
        if (hasAccounts && internetState.state !== hasConnection) {
            debug(`getAccountData: the accounts report hasConnection=${hasConnection}`);
            internetState.state = hasConnection;
            // The accounts supplied the value: only the controller is told.
            RODedurova.onInternetStateChange(hasConnection);
            window.setTimeout(function() {
                RODedurova.triggerUpdateEvent("INTERNET_STATE_EVENT");
            }, 0);
        } else if (hasAccounts && !hasConnection) {
            debug("getAccountData: still no connection, checking the internet state now");
            RODedurova.checkInternetStateForceNow();
        } else if (!hasAccounts && internetState.state === null) {
            debug("getAccountData: no accounts and no internet state yet, checking now");
            RODedurova.checkInternetStateForceNow();
        }
        return data;
    };

    appData.internetState = {
        STATE_OFFLINE: false,
        STATE_ONLINE: true,
        STATE_NOT_INITIALIZED: null,
        state: null,
        timer: null
    };

    RODedurova.setInternetStateNative = RODedurova.setInternetState;
    RODedurova.setInternetState = async function(state) {
        if (state !== true && state !== false) {
            console.error(`Error: RODedurova.setInternetState: invalid value for state: ${state}`);
            return;
        }
        var internetState = appData.internetState;
        if (internetState.state === state)
            return;
        debug(`setInternetState: ${state ? "online" : "offline"}`);
        internetState.state = state;
        RODedurova.triggerUpdateEvent("INTERNET_STATE_EVENT");
        RODedurova.setInternetStateNative(state);
        RODedurova.onInternetStateChange(state);
    };

    RODedurova.getInternetState = function() {
        var state = appData.internetState.state;
        if (state === true)
            return "online";
        if (state === false)
            return "offline";
        return undefined;
    };

    RODedurova.checkInternetStateInternal = function() {
        if (!probeUrl) {
            debug("Internet state check skipped: no content server");
            RODedurova.checkInternetStateMaybeLater();
            return;
        }
        var xhr = new XMLHttpRequest();
        xhr.open("HEAD", probeUrl);
        xhr.timeout = 15000;
        xhr.onload = function() {
            debug("Internet state http request succeeded: 1 (xhr.onload)");
            RODedurova.checkInternetStateMaybeLater();
            RODedurova.setInternetState(true);
        };
        var failed = function(handler) {
            return function() {
                debug(`Internet state http request failed: 0 (xhr.${handler})`);
                RODedurova.checkInternetStateMaybeLater();
                RODedurova.setInternetState(false);
            };
        };
        xhr.onerror = failed("onerror");
        xhr.ontimeout = failed("ontimeout");
        xhr.onabort = function() {
            debug("Internet state http request aborted (xhr.onabort)");
            RODedurova.checkInternetStateMaybeLater();
        };
        debug("Internet state http request sent");
        xhr.send();
    };

    RODedurova.checkInternetStateMaybeLater = function() {
        clearTimer();
        if (!navigator.onLine) {
            debug("navigator.onLine is false, no internet state check scheduled");
            return;
        }
        appData.internetState.timer = window.setTimeout(function() {
            appData.internetState.timer = null;
            RODedurova.checkInternetStateInternal();
        }, 30000);
    };

    RODedurova.checkInternetStateForceNow = function() {
        debug("Internet state check forced now");
        clearTimer();
        RODedurova.checkInternetStateInternal();
    };

    RODedurova.checkInternetStateMaybeLater();
    window.addEventListener("offline", function() {
        debug("window.offline event, will set internet state accordingly");
        RODedurova.checkInternetStateMaybeLater();
        RODedurova.setInternetState(false);
    });
    window.addEventListener("online", function() {
        debug("window.online event, will set internet state accordingly");
        RODedurova.checkInternetStateMaybeLater();
        RODedurova.setInternetState(true);
    });
    // No checks while the launcher is not visible.
    document.addEventListener("visibilitychange", function() {
        if (document.hidden) {
            debug("document hidden, internet state checks paused");
            clearTimer();
        } else {
            debug("document visible, internet state checks resumed");
            RODedurova.checkInternetStateMaybeLater();
        }
    });
})();
)JS";

// Must stay identical to the token in `kScript`, whose first occurrence has to be the assignment
// to `probeUrl`, because just that one is replaced.
constexpr char kProbePlaceholder[] = "PROBE_URL";

}  // namespace

// The script must not run twice in one context. A second run would save the first wrappers as the
// "Native" originals: `getAccountDataNative` would then call itself without end, and the first
// `setInternetState` wrapper would see the state already stored and return before telling the
// launcher.
std::string InternetStateScript::build(const std::string& probeUrl) {
  // A fresh copy is made for each call, so the template keeps its placeholder.
  std::string script = kScript;
  // The quoting function adds the surrounding quotes and escapes quotes and backslashes, so the
  // address cannot end the literal early. An empty address becomes an empty literal, which the
  // script treats as false: it sends no request and just arms its 30 s timer again. The length
  // leaves out the array's terminating zero. If the token were absent, `find` would give npos and
  // `replace` would throw std::out_of_range.
  script.replace(script.find(kProbePlaceholder), sizeof kProbePlaceholder - 1,
                 Json::valueToQuotedString(probeUrl.c_str()));
  return script;
}

std::string InternetStateScript::serverRoot(const std::string& contentBaseUrl) {
  const std::size_t scheme = contentBaseUrl.find("://");
  // A separator at position 0 means there is no scheme before it, which counts the same as having
  // no separator.
  if (scheme == std::string::npos || scheme == 0) return "";
  const std::size_t authority = scheme + 3;
  const std::size_t end = contentBaseUrl.find_first_of("/?#", authority);
  if (end == authority) return "";
  // The cut stops before the delimiter, so the slash is added back; an address that ends with its
  // host therefore gives the same root as one with a path. npos means no delimiter was found and
  // the whole address is kept.
  return contentBaseUrl.substr(0, end == std::string::npos ? contentBaseUrl.size() : end) + "/";
}

// The content address decides only whether there is a probe, not which one: the root is tested for
// being empty and then discarded. The result is in the form `build` expects, where an empty string
// turns the requests off.
std::string InternetStateScript::probeFor(const std::string& contentBaseUrl) {
  return serverRoot(contentBaseUrl).empty() ? "" : kProbeUrl;
}

}  // namespace ui
