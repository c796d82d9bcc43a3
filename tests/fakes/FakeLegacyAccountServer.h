#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/FakeHttpService.h"

namespace fakes {

// The legacy account server, speaking JSON over POST:
//   /authenticate {"agent","username","password","clientToken"?,"requestUser"}
//                 → 200 User answer; 403 for a wrong login or password; 410 for a migrated account
//   /refresh      {"accessToken","clientToken","requestUser"} → 200 User answer with a new token
//                 (the old one is revoked); 403 unless the token is live and bound to that client
//   /validate     {"accessToken","clientToken","requestUser"} → 204, or 403 as for refresh
//   /invalidate   {"accessToken","clientToken"} → 204; revokes the token when it is bound to it
// The User answer: {"accessToken","clientToken","selectedProfile","availableProfiles","user"}.
// Access tokens are unsigned JSON Web Tokens ("alg": "none") bound to the client token, with the
// account's "lim" claim when it has one. The client token is echoed, or minted when the request
// has none. The login is the account's e-mail or its user name. Bodies are parsed as JSON, so
// their layout does not matter. Every password, token and client token goes to the secret ledger.
//
// Controls and the journal are thread-safe; routes run on the server's threads.
class FakeLegacyAccountServer {
 public:
  struct Profile {
    std::string id;
    std::string name;
    bool legacy = false;
    bool legacyProfile = false;
  };
  struct Property {
    std::string name;
    std::string value;
  };
  struct Account {
    std::string email;
    std::string username;
    std::string password;
    std::string userId;
    std::vector<Profile> profiles;
    // The profile answered as "selectedProfile"; none: an empty one.
    std::optional<std::size_t> selectedProfile = 0;
    std::vector<Property> properties;
    bool migrated = false;
    std::optional<std::string> lim;  // the "lim" claim of its tokens
  };
  // What the next answers do instead of their normal form.
  enum class AnswerFault {
    None,
    OtherClientToken,  // another client token in the answer
    UnknownKey,        // one key the records do not know, besides the valid ones
    WrongType,         // "accessToken": 5
    EmptyBody,         // a 200 without a body
  };

  struct Options {
    std::vector<Account> accounts;
    std::uint16_t port = 0;  // 0: chosen by the kernel
  };

  // "rowan@example.test" / "correct horse", user name "Rowan", one profile; and the legacy
  // user "wren2" / "legacy pass" without an e-mail login.
  static std::vector<Account> testAccounts();

  explicit FakeLegacyAccountServer(Options options);
  FakeLegacyAccountServer();

  std::string baseUrl() const { return http_.baseUrl(); }
  std::uint16_t port() const { return http_.port(); }

  void addAccount(Account account);
  void setMigrated(const std::string& login, bool migrated);
  void setLim(const std::string& login, std::optional<std::string> lim);
  // The next `count` requests are answered with `status` (any path), an empty JSON body.
  void failNext(int status, int count = 1);
  // Every answer waits this long before its headers.
  void setDelay(std::chrono::milliseconds delay);
  // While held, every request waits once it is in the journal, until the hold ends, so that a
  // test can act while a request is in flight.
  void holdResponses(bool hold) { http_.holdResponses(hold); }
  void setAnswerFault(AnswerFault fault);

  // A live token for the account, bound to `clientToken`, as a sign-in would have minted it.
  std::string issueToken(const std::string& login, const std::string& clientToken);
  bool isLive(const std::string& accessToken) const;

  std::vector<FakeRequest> journal() const { return http_.journal(); }
  // True once `count` requests have come, false after `timeout`.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    return http_.waitForRequests(count, timeout);
  }
  std::vector<FakeRequest> requestsAt(const std::string& path) const;

  // The payload a token carries, for tests of a token's claims.
  static std::string jwt(const std::string& payloadJson);

 private:
  struct Grant {
    std::string login;
    std::string clientToken;
  };

  void routes();
  FakeResponse handle(const std::string& path, const FakeRequest& request);
  FakeResponse authenticate(const FakeRequest& request);
  FakeResponse refresh(const FakeRequest& request);
  FakeResponse validate(const FakeRequest& request);
  FakeResponse invalidate(const FakeRequest& request);
  // The account a login names; caller holds mutex_.
  const Account* findLocked(const std::string& login) const;
  // A live grant of `accessToken` for `clientToken`; caller holds mutex_.
  const Grant* grantLocked(const std::string& accessToken, const std::string& clientToken) const;
  // A new live token of the account bound to `clientToken`; caller holds mutex_.
  std::string mintLocked(const Account& account, const std::string& clientToken);
  // Mints a token and answers with the User record; caller holds mutex_.
  FakeResponse userAnswerLocked(const Account& account, const std::string& clientToken);

  Options options_;
  mutable std::mutex mutex_;
  std::map<std::string, Grant> grants_;  // live access tokens; guarded by mutex_
  std::pair<int, int> failure_{0, 0};    // (status, count); guarded by mutex_
  std::chrono::milliseconds delay_{0};   // guarded by mutex_
  AnswerFault fault_ = AnswerFault::None;  // guarded by mutex_
  FakeHttpService http_;  // last: its threads stop before the state they use goes
};

}  // namespace fakes
