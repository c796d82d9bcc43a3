#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "launcher/core/io/franchiseservices/FranchiseSession.h"
#include "launcher/core/io/gamecore/GamecoreApi.h"
#include "launcher/core/io/quillmereservices/QuillmereServicesApi.h"
#include "launcher/core/io/tokenstorage/ISecureTokenStorage.h"
#include "launcher/core/io/xal/XalApi.h"
#include "launcher/core/io/xasync/TaskQueueWorker.h"
#include "launcher/core/controller/xboxlive/XalUserReference.h"
#include "launcher/core/model/ModelDataStore.h"

class EventThread;

namespace controller {

// What a sign-in or switch completion hands to its waiter.
struct XalSignInCallbackResult {
  io::XalStatus status = io::XalStatus::Unhandled;
  XalUserHandle user = nullptr;
};

// What a token completion hands to its waiter: the token exactly as the facade delivers it.
struct XalGetTokenCallbackResult {
  io::XalStatus status = io::XalStatus::Unhandled;
  std::string token;
};

// The launcher's handle on one Microsoft (Xbox) user at a time, over the sign-in library's
// facade: signs a user in silently or with the sign-in window, out, and between known accounts;
// forgets an account; reports the library's user changes to its owner; and keeps the two tokens
// the maker's services take (the game-services token for the Xbox token of the services'
// relying party, the franchise session "QM" token for the PlayFab one), the gamertag and the
// gamer picture (a day in memory, and launcher_gamer_pics.json for when the library cannot
// deliver it).
//
// Made with make_shared by the accounts controller, whose Microsoft-account part is its only
// user; tasks and callbacks hold it weakly. Sign-in, switch and the gamer picture run as tasks
// of the standard asynchronous launch (their futures block in their destructors); the library's
// completions arrive on the task-queue worker and only hand results over. No exception leaves an
// operation: a completion that never comes (a dropped callback, a shutdown race) reads as a
// failure with status 1.
//
// Locks: none is held while a sign-in window is open or a request is in flight, so that the
// tokens, the user and the sign-in state answer at once during a sign-in (telemetry reads them
// on the event thread). Account operations (sign-in, switch, sign-out, forget) are serialised by
// their caller, the accounts controller. The tokens have a mutex of their own (never held while
// waiting), so that telemetry may read them while an account operation writes them. The
// identity owns one reference to the signed-in user's handle, kept under an
// innermost mutex of its own; every use works on a reference of its own, so that a sign-out
// completing on the worker never frees a handle another thread is reading.
class UserIdentity : public std::enable_shared_from_this<UserIdentity> {
 public:
  // The kind of Xbox token, named by its relying party.
  enum class TokenType : int { PlayFab = 0, Services = 1 };

  using UserChangeCallback =
      std::function<void(const io::XalUserStateChange&, const std::string& xuid)>;
  using TokenSource = std::function<void(XalUserHandle user,
                                         const std::string& relyingParty,
                                         bool forceRefresh,
                                         io::XalApi::TokenCallback callback)>;

  // Creates the gamer-picture store on workDirectory/launcher_gamer_pics.json and the facade.
  UserIdentity(varnok::filesystem::base_filesystem* filesystem,
               const varnok::filesystem::path& workDirectory,
               std::shared_ptr<io::quillmereservices::QuillmereServicesApi> servicesApi,
               std::shared_ptr<EventThread> eventThread,
               std::shared_ptr<io::ISecureTokenStorage> secureStorage,
               std::shared_ptr<io::xasync::TaskQueueWorker> worker,
               std::shared_ptr<io::gamecore::GamecoreApi> gamecoreApi);
  UserIdentity(const UserIdentity&) = delete;
  UserIdentity& operator=(const UserIdentity&) = delete;
  ~UserIdentity();

  // Wires the library's user changes to userChangeCallback, and the game-services client's
  // token renewal (after a 401) to a forced retrieveToken; once, after construction.
  void initialize();
  // Forwards to the facade's shutdown.
  void releaseXalUser();

  bool isSignedIn();
  // The signed-in handle's XUID; `status` is untouched without a handle.
  std::optional<std::string> getUserId(io::XalStatus& status);

  // False at once, `status` untouched, while signed in. Otherwise a task that signs in silently
  // (autoSignIn) or with the window, and writes the library's status through `status`.
  std::future<bool> startSignIn(bool autoSignIn, io::XalStatus* status);
  // True once the library signed the user out (`evict`: its data and gamer picture removed).
  std::future<bool> signOutAsync(bool force, bool evict);
  // Moves the library to the account of `xuid` (none: a new one, with the window when allowed).
  // On success the cached game-services token becomes `token`.
  std::future<bool> switchToAccountAsync(std::optional<std::string> xuid,
                                         io::XalStatus* status,
                                         bool allowUi,
                                         std::optional<io::quillmereservices::AuthenticationToken> token);
  // Signs the account out with its data removed, and switches back to the current user.
  void forgetUser(const std::string& xuid);

  // Tokens. Each blocks until the library and the services answer.
  static std::string relyingPartyForType(const TokenType& type);
  io::XalStatus getTokenForType(bool forceRefresh,
                                const TokenType& type,
                                std::optional<std::string>& token);
  io::XalStatus resolveTokenIssue(const TokenType& type);
  // The cached game-services token when it is valid for more than 5 minutes (and no refresh is
  // forced); else a fresh login. A network failure keeps a token that is still valid.
  std::optional<io::quillmereservices::AuthenticationToken> retrieveToken(bool forceRefresh,
                                                                          bool resetXalCache);
  // A fresh QM token by discovery and session start; never one that is expiring soon.
  std::optional<io::franchiseservices::QMTokenResponse> refreshQMToken(
      std::weak_ptr<varnok::net::NetQueue> netQueue,
      bool resetXalCache);
  // A snapshot of the token state: a user handle is held and the token of `type` is valid.
  // Never waits for the library or the network.
  bool hasValidToken(const TokenType& type);
  // The cached QM token, as it stands.
  std::optional<io::franchiseservices::QMTokenResponse> getQMToken() const;
  // Drops the cached QM token when it is expiring soon.
  void clearQMTokenIfExpiringSoon();

  // Gamertag and gamer picture of the signed-in user; empty when not signed in.
  std::string getGamerTag(int component);
  std::future<std::vector<char>> getGamerPicAsync(int size);

  // Test hooks: the clocks behind every expiry and the picture store's memory, and the source
  // of Xbox tokens (the facade unless replaced, for statuses the library never gives).
  void setClocksForTesting(std::function<std::chrono::steady_clock::time_point()> steady,
                           std::function<io::franchiseservices::TokenTime()> system);
  void setTokenSourceForTesting(TokenSource source);
  void setGamerPicClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock);

 private:
  using Handle = std::shared_ptr<UserIdentity>;

  static bool signInAsync(std::weak_ptr<UserIdentity> weak, bool autoSignIn, io::XalStatus* status);
  static bool switchAccountAsync(std::weak_ptr<UserIdentity> weak,
                                 std::optional<std::string> xuid,
                                 bool allowUi,
                                 io::XalStatus* status,
                                 std::optional<io::quillmereservices::AuthenticationToken> token);
  static std::vector<char> loadGamerPicture(std::weak_ptr<UserIdentity> weak, int size);
  std::optional<std::vector<char>> fetchGamerPicture(int size);
  bool handleUserChange(io::XalUserStateChange change, XalUserHandle user);
  // The library's interactive sign-in, after the user's slot was cleared.
  void signInWithUi(io::XalApi::SignInCallback callback);
  // A reference of the caller's own to the signed-in user; empty without one.
  XalUserReference currentUser() const;
  // Makes `owned` (a reference the identity now owns, or null) the signed-in user and lets go
  // of the previous one.
  void adoptUser(XalUserHandle owned);
  // Lets go of the signed-in user when it is still `user`.
  void releaseUserIf(XalUserHandle user);
  std::chrono::steady_clock::time_point steadyNow() const;
  io::franchiseservices::TokenTime systemNow() const;
  bool servicesTokenValidLocked() const;
  bool qmTokenValidLocked() const;

  mutable std::mutex handleMutex;  // innermost: guards xalUser, never held while calling out
  XalUserHandle xalUser = nullptr;  // the identity's own reference
  std::shared_ptr<io::quillmereservices::QuillmereServicesApi> servicesApi;
  ModelDataStore<std::vector<char>> gamerPicStore;

  mutable std::mutex tokenMutex;  // innermost: guards the two tokens, the clocks, the source
  std::optional<io::quillmereservices::AuthenticationToken> servicesToken;
  std::optional<io::franchiseservices::QMTokenResponse> qmToken;
  std::function<std::chrono::steady_clock::time_point()> steadyClock;
  std::function<io::franchiseservices::TokenTime()> systemClock;
  TokenSource tokenSource;

 public:
  // Public so that the accounts controller reaches the context's web-view factory and cookie
  // clean-up through it.
  std::shared_ptr<io::XalApi> xalApi;

 private:
  std::shared_ptr<io::gamecore::GamecoreApi> gamecoreApi;

 public:
  // Set by the owner after initialize; called on the task-queue worker.
  UserChangeCallback userChangeCallback;
};

}  // namespace controller
