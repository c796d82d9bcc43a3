#pragma once

#include <string>

namespace ui {

// The page script that keeps `appData.internetState` (state null until known, then true for
// online and false for offline, and the pending re-check timer). It asks its probe address with
// a HEAD request (any answer is online, a failed load offline), at once when the accounts
// report an unknown or lost connection and every 30 s while the desktop says the machine is
// online; the window's online
// and offline events and the accounts' answers change the state too. Each change raises
// "INTERNET_STATE_EVENT" and tells the accounts ("setInternetState") and the controller
// ("onInternetStateChange"). It wraps the bridge's `getAccountData` and `setInternetState`
// (the originals stay as `getAccountDataNative` and `setInternetStateNative`) and throws when
// the bridge lacks either method. Run once per main-page context, after the bridge and
// "appData" exist. Pure; any thread.
class InternetStateScript {
 public:
  // The probe address the launcher answers by asking the launcher-content server itself
  // (InternetProbeProvider): the server's answer never comes from a cache.
  static constexpr char kProbeUrl[] = "varnok://internet-probe/";

  // The script, asking `probeUrl`; an empty address never asks (the state then follows the
  // accounts and the window's events).
  static std::string build(const std::string& probeUrl);
  // The root address ("/") of the server of `contentBaseUrl`: its scheme and authority;
  // empty when the address has no "scheme://".
  static std::string serverRoot(const std::string& contentBaseUrl);
  // The probe the page of `contentBaseUrl` asks: kProbeUrl, or empty without a server root.
  static std::string probeFor(const std::string& contentBaseUrl);
};

}  // namespace ui
