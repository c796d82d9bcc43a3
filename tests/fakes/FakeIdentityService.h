#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "tests/fakes/FakeHttpService.h"
#include "tests/fakes/MintedTokens.h"

namespace fakes {

// The identity service that the authentication-library stand-in speaks to, with its own
// OAuth-style protocol:
//   GET  /signin?client_id&redirect_uri&state  the sign-in page (a form of e-mail and password);
//        POST /signin checks the form and redirects to redirect_uri?code=…&state=…
//   GET  /signin/done, /resolve/done           the final addresses (a short page)
//   POST /token      form grant_type=authorization_code&code= or refresh_token&refresh_token=
//                    → {"accessToken","refreshToken"}; 400 {"error":"invalid_grant"}
//   POST /device/register                      → {"deviceToken"}
//   POST /authorize  {"accessToken","deviceToken"} → {"userToken","xuid","gamertag",
//                    "userHash","pictureUrl"}; 401 with "WWW-Authenticate" when refused
//   POST /rp-token   {"relyingParty","userToken"} → {"token","expiresIn"};
//                    401 {"error":"needs_resolve"} while the relying party needs resolve
//   GET  /resolve?rp=  resolves the relying party's issue and redirects to /resolve/done
//   GET  /picture/<xuid>                       a PNG holding 0x00 and 0xFF bytes
// Every answer carries a Date header. Tokens and codes are opaque random texts, each recorded in
// the secret ledger, as are the seeded passwords. A redirect_uri outside the service is refused.
//
// Test controls and the journal are thread-safe; routes run on the server's threads.
class FakeIdentityService {
 public:
  struct Account {
    std::string name;  // what tests arm, "alice"
    std::string email;
    std::string password;
    std::uint64_t xuid = 0;
    std::string gamertag;
  };
  // WrongState: the page redirects with a code for the armed account and a state it was not
  // sent.
  enum class SignInPage { Form, RedirectWithError, NeverRedirect, WrongState };

  struct Options {
    std::vector<Account> accounts;
    std::uint16_t port = 0;  // 0: chosen by the kernel
    bool localAccountsNote = false;  // the page says its accounts are local test accounts
    // When set, every relying-party token is also handed to these, owned by the account's xuid
    // in decimal, so that the services it is for take it (tools/devservices).
    std::shared_ptr<MintedTokens> relyingPartyTokens{};
  };

  // Two accounts, "alice" and "bob".
  static std::vector<Account> testAccounts();

  explicit FakeIdentityService(Options options);
  FakeIdentityService();

  std::string baseUrl() const { return http_.baseUrl(); }
  std::uint16_t port() const { return http_.port(); }
  const Account& account(const std::string& name) const;

  // The next sign-in page redirects at once with a code for that account.
  void armAccount(const std::string& name);
  void setSignInPage(SignInPage mode);
  // Every answer waits this long before its headers.
  void setDelay(std::chrono::milliseconds delay);
  // While held, every request waits once it is in the journal, until the hold ends, so that a
  // test can act while a request is in flight.
  void holdResponses(bool hold) { http_.holdResponses(hold); }
  // The next `count` requests at `path` are answered with `status`.
  void failPath(const std::string& path, int status, int count);
  // The account's refresh keys are refused from now on.
  void revokeRefreshKeys(std::uint64_t xuid);
  void setGamertag(std::uint64_t xuid, std::string gamertag);
  void setNeedsResolve(const std::string& relyingParty, bool needsResolve);
  // The user authorization answers 401 with a "WWW-Authenticate" header.
  void setAuthorizeChallenge(bool challenge);
  // The next `count` requests at `path` get `answer` as it is (a hostile service: redirects,
  // numbers out of range, odd texts).
  void answerPath(const std::string& path, FakeResponse answer, int count);
  // Every answer's Date header from now on; empty: the current time.
  void setDate(std::string date);

  std::vector<FakeRequest> journal() const { return http_.journal(); }
  // True once `count` requests have come, false after `timeout`.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    return http_.waitForRequests(count, timeout);
  }
  // The number of requests at `path` so far.
  std::size_t requestsAt(const std::string& path) const;

  // The PNG the picture address serves.
  static const std::string& picture();

  // What a restart must keep (tools/devservices): the refresh keys it issued that still count
  // and the gamertags. restore() takes what state() gave, recording the keys in the ledger.
  Json::Value state() const;
  void restore(const Json::Value& state);

 private:
  struct Grant {
    std::uint64_t xuid = 0;
  };

  void routes();
  FakeResponse handle(const FakeRequest& request);
  FakeResponse signInPage(const FakeRequest& request);
  FakeResponse redirectWithCode(const std::string& redirectUri,
                                const std::string& state,
                                const Account& account);
  FakeResponse token(const FakeRequest& request);
  FakeResponse authorize(const FakeRequest& request);
  FakeResponse relyingPartyToken(const FakeRequest& request);
  FakeResponse resolve(const FakeRequest& request);
  // A new opaque secret, recorded in the ledger. Caller holds mutex_.
  std::string mint(const std::string& kind);
  const Account* findAccount(std::uint64_t xuid) const;
  bool acceptableRedirect(const FakeRequest& request, const std::string& redirectUri) const;

  Options options_;

  mutable std::mutex mutex_;
  std::string armed_;                                    // guarded by mutex_
  SignInPage page_ = SignInPage::Form;                   // guarded by mutex_
  std::chrono::milliseconds delay_{0};                   // guarded by mutex_
  std::map<std::string, std::pair<int, int>> failures_;  // path → (status, count); mutex_
  std::map<std::string, std::pair<FakeResponse, int>> answers_;  // path → (answer, count); mutex_
  std::string date_;                                     // guarded by mutex_
  std::map<std::string, Grant> codes_;                   // guarded by mutex_
  std::map<std::string, Grant> refreshKeys_;             // guarded by mutex_
  std::map<std::string, Grant> accessTokens_;            // guarded by mutex_
  std::map<std::string, Grant> userTokens_;              // guarded by mutex_
  std::set<std::uint64_t> revoked_;                      // guarded by mutex_
  std::map<std::uint64_t, std::string> gamertags_;       // guarded by mutex_
  std::set<std::string> needsResolve_;                   // guarded by mutex_
  bool challenge_ = false;                               // guarded by mutex_
  FakeHttpService http_;  // last: its threads stop before the state they use goes
};

}  // namespace fakes
