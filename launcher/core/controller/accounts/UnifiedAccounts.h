#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "common/src/net/NetQueue.h"
#include "launcher/core/controller/AccountParameters.h"
#include "launcher/core/controller/BaseController.h"
#include "launcher/core/controller/MethodResult.h"
#include "launcher/core/controller/QMTokenProvider.h"
#include "launcher/core/controller/account/AccountsFile.h"
#include "launcher/core/controller/account/UnifiedVarnokAccounts.h"
#include "launcher/core/controller/accounts/UnifiedMSAAccounts.h"
#include "launcher/core/io/franchiseservices/FranchiseSession.h"
#include "launcher/core/io/gamecore/GamecoreApi.h"
#include "launcher/core/io/tokenstorage/ISecureTokenStorage.h"
#include "launcher/core/io/xal/XalContext.h"
#include "launcher/core/io/xasync/TaskQueueWorker.h"

struct LaunchUser;

class EventThread;

namespace controller {

// The accounts controller: keeps several accounts (Microsoft ones through UnifiedMSAAccounts,
// legacy ones through UnifiedVarnokAccounts) in the AccountData store and
// launcher_accounts.json, answers the page's ten account methods, signs the active account in
// silently at start-up, and logs temporary accounts out when it goes.
//
// Made with make_shared by the launcher controller, on the UI thread, which also calls init,
// silentLogon and the setters. The page's methods run on the UI host's workers (two at once);
// "loginWithXbox" and "getAccountData" answer through futures, so the UI host waits for them on
// threads of their own and no worker is held while a sign-in window is open. The operations
// that change the sign-in library's user (the sign-ins, switch, sign-out, the refresh) are
// serialised by a mutex that only they take. No operation holds the store's lock across a
// window or a request: each reads in one short access and writes back in one (AccountsPlace.h),
// so that the store answers everyone else (the account data, the capes, the event thread's
// saves) meanwhile. "getAccountData" has a lock of its own besides, never held across a
// window. The registered methods hold the controller weakly: after it is gone they answer
// EMPTY_CONTROLLER. It is also the launcher controller's source of the active account's
// franchise token (QMTokenProvider).
class UnifiedAccounts : public QMTokenProvider,
                        public std::enable_shared_from_this<UnifiedAccounts> {
 public:
  using StoredAccount = model::accounts::Account;
  using StoredAccountData = model::accounts::AccountData;
  using SendCustomEvent = std::function<void(const std::string&)>;

  UnifiedAccounts(varnok::filesystem::base_filesystem* filesystem,
                  std::shared_ptr<EventThread> eventThread,
                  varnok::filesystem::path workDirectory,
                  std::weak_ptr<varnok::net::NetQueue> netQueue,
                  std::shared_ptr<io::ISecureTokenStorage> tokenStorage,
                  std::shared_ptr<io::xasync::TaskQueueWorker> worker,
                  std::shared_ptr<io::gamecore::GamecoreApi> gamecoreApi);
  UnifiedAccounts(const UnifiedAccounts&) = delete;
  UnifiedAccounts& operator=(const UnifiedAccounts&) = delete;
  // Waits for the sign-ins still running, then logs the temporary accounts out.
  ~UnifiedAccounts() override;

  // Loads launcher_accounts.json, initialises both parts and routes the identity's user
  // changes here.
  void init();
  // Starts the sign-in of the active account without a window; the first "getAccountData"
  // collects its outcome. Only a refused refresh key (or a legacy account that is gone) clears
  // the active account; a service out of reach leaves it active and clears `hasConnection`.
  void silentLogon();
  void setXalWebViewFactory(io::XalContext::WebViewFactory factory);
  void setCleanupXalCookiesCallback(std::function<void()> callback);
  void postTelemetryEvent(const std::string& name, io::quillmereservices::PrivacyTagEnterprise tag,
                          Json::Value data);
  void recordTransfer(const std::string& url, std::int64_t status, double elapsedMs);
  // At shutdown, before the controller is released.
  void reportServicesLatency();
  // The user a game is started for: the active account, a Microsoft one with its token
  // refreshed first (a failed refresh leaves the stored token). Without an active account, the
  // user of no account. Waits for the refresh: never on the UI thread.
  LaunchUser getActiveAccount();
  // Raises "ACCOUNT_DATA_EVENT" through `callback`; also handed to the token storage.
  void setSendCustomEventCallback(SendCustomEvent callback);
  // A Microsoft account whose user the library does not hold is signed in silently first; the
  // window shows only when that is refused, and no lock is held while it is open.
  std::optional<MethodError> refreshActiveAccount();
  // The signed-in Microsoft user's cached franchise token (one expiring within 5 minutes is
  // dropped first), and a fresh one; none without a signed-in user.
  std::optional<io::franchiseservices::QMTokenResponse> getQMToken() override;
  std::optional<io::franchiseservices::QMTokenResponse> refreshQMToken(
      bool resetXalCache) override;

  // The ten page methods, in their registration order.
  static void registerMethods(BaseController& table, const std::shared_ptr<UnifiedAccounts>& self);
  MethodResult<Account> loginWithCredentials(const LoginWithCredentialsParams& parameters);
  // Answers once the window has closed and the account is stored; the sign-in runs on a thread
  // of its own, which the destructor waits for.
  std::future<MethodResult<Account>> loginWithXbox();
  MethodResult<void> logoutAccount(const AccountIdParams& parameters);
  // At once without a refresh to do; with one (forced, or armed by the start or a reconnect),
  // once it is done on a thread of its own, as "loginWithXbox" does. The first call collects
  // the silent sign-in's outcome, but not while a sign-in window keeps it waiting: then it
  // answers from the store, and a later call collects it.
  std::future<MethodResult<AccountData>> getAccountData(const GetAccountDataParams& parameters);
  MethodResult<void> setInternetState(const SetInternetStateDataParams& parameters);
  MethodResult<Account> switchAccount(const AccountIdParams& parameters);
  MethodResult<void> createQuillmereProfile(const ProfileNameParams& parameters);
  MethodResult<QuillmereProfileAvailability> profileNameAvailable(
      const ProfileNameParams& parameters);
  MethodResult<void> cleanUnusedSecureTokens();
  MethodResult<void> updateForcedMigrationStates();

  static Account toAccountRecord(const StoredAccount& account);
  Migration fetchAccountMigrationDates();

  // The Microsoft-account part; replaceable before init for tests of the flows.
  const std::shared_ptr<UnifiedMSAAccounts>& msaAccounts() const { return msa; }
  void setMsaAccountsForTesting(std::shared_ptr<UnifiedMSAAccounts> part);

 private:
  void sendAccountDataEvent();
  // Once the token storage answers again: reads the secrets it could not be asked for and
  // removes those that sign-outs queued. At start and before every "getAccountData".
  void settleStoredSecrets();
  MethodResult<StoredAccount> activateAccount(const std::optional<StoredAccount>& account);
  std::optional<ReflectedError> silentLogonWorker();
  // Waits until the silent sign-in is done (true) or a sign-in window is open (false).
  bool silentLogonSettles();
  MethodResult<Account> signInWithWindow();
  // The interactive sign-in among the user operations; counted in `windowsOpen` from before it
  // waits for them until its window has closed.
  MethodResult<StoredAccount> windowSignIn();
  MethodResult<AccountData> answerAccountData(bool refresh);
  // Runs `work` on a thread of its own, which the destructor waits for.
  template <class T>
  std::future<MethodResult<T>> onThreadOfItsOwn(std::function<MethodResult<T>()> work);
  // Whether the last account operation's connection differs from what the page was told.
  static bool connectionChangeUnreported();
  void onUserSignedOut(const std::string& xuid);
  void onGamertagChanged(const std::string& xuid);
  void onGamerPictureChanged(const std::string& xuid);
  // The account access that the two profile methods need, checked; copied out of the store.
  MethodResult<std::string> activeAccessToken();

  SendCustomEvent sendCustomEvent;
  std::shared_ptr<UnifiedMSAAccounts> msa;
  std::atomic<bool> online{true};
  std::atomic<bool> refreshOnReconnect{true};
  varnok::filesystem::base_filesystem* filesystem;  // not owned
  varnok::filesystem::path workDirectory;
  std::weak_ptr<varnok::net::NetQueue> netQueue;
  std::shared_ptr<EventThread> eventThread;
  std::shared_ptr<io::ISecureTokenStorage> tokenStorage;
  std::unique_ptr<model::accounts::AccountsFile> accountsFile;
  std::shared_ptr<UnifiedVarnokAccounts> legacy;
  std::optional<std::future<std::optional<ReflectedError>>> pendingSilentLogon;
  // Taken before the store's lock, by the operations that change the library's user only.
  std::mutex userOperations;
  std::mutex ownThreadsMutex;
  // The sign-ins and refreshes on threads of their own; guarded by ownThreadsMutex.
  std::vector<std::future<void>> ownThreads;
  std::mutex windowsMutex;
  std::condition_variable windowsChanged;
  int windowsOpen = 0;           // guarded by windowsMutex
  bool silentLogonDone = false;  // guarded by windowsMutex
  // Keeps the active account's XUID (ActiveXuid.h) in step with the store.
  model::Subscription activeXuidSubscription;
};

}  // namespace controller
