/*
 * Joins the legacy and the Microsoft account parts into one controller: page calls, platform
 * events and the sign-in at start are routed to one of the two, which work on the shared account
 * store, and ACCOUNT_DATA_EVENT announces changes to the page. Window and silent sign-ins,
 * switches and logouts take `userOperations` and so run one after another; a credential sign-in
 * does not, so the silent sign-in looks at the store again before it writes its outcome. Work that
 * may wait for a window runs on threads the controller owns, and its destructor waits for them.
 * Short store accesses, not held during server calls, keep the store usable meanwhile.
 */
#include "launcher/core/controller/accounts/UnifiedAccounts.h"

#include <chrono>
#include <utility>
#include <vector>

#include "common/src/build/BuildInfo.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/threading/EventThread.h"
#include "launcher/core/controller/Controller.h"
#include "launcher/core/controller/account/SecretRemovals.h"
#include "launcher/core/controller/accounts/ActiveXuid.h"
#include "launcher/core/controller/accounts/MigrationDates.h"
#include "launcher/core/controller/xboxlive/UserIdentity.h"
#include "launcher/core/game/launch/LaunchUser.h"
#include "launcher/core/io/quillmereservices/QuillmereServicesApi.h"
#include "launcher/core/io/telemetry/IdentityServicesToken.h"
#include "launcher/core/io/xal/XalSettings.h"
#include "launcher/core/model/LauncherSettings.h"

namespace controller {
namespace {

using StoredType = model::accounts::AccountType;

constexpr const char* kAccountDataEvent = "ACCOUNT_DATA_EVENT";

// Serialises every "getAccountData" of the process; nothing else takes it.
std::mutex accountDataMutex;

// A platform-event wrapper that reaches the controller only while it exists.
std::function<void(const std::string&)> platformEventWrapper(
    std::weak_ptr<UnifiedAccounts> weak, const char* eventLine, const char* lostLine,
    void (UnifiedAccounts::*handler)(const std::string&)) {
  // The wrappers are stored in the Microsoft part, which the controller itself holds, so a strong
  // pointer captured here would form a cycle and keep both alive. During the handler, `self` keeps
  // the controller from being destroyed under it.
  return [weak = std::move(weak), eventLine, lostLine, handler](const std::string& xuid) {
    QUILL_LOG(Debug) << eventLine;
    if (const auto self = weak.lock())
      ((*self).*handler)(xuid);
    else
      QUILL_LOG(Warning) << lostLine;
  };
}

}  // namespace

// The later initialisers read the members `filesystem`, `workDirectory`, `netQueue` and
// `tokenStorage`, not the parameters, which have been moved from by then. Members are initialised
// in the order of their declaration, so those four must stay declared before `accountsFile` and
// `legacy`. The file system is a plain pointer that is not owned here.
UnifiedAccounts::UnifiedAccounts(varnok::filesystem::base_filesystem* fs,
                                 std::shared_ptr<EventThread> events,
                                 varnok::filesystem::path work,
                                 std::weak_ptr<varnok::net::NetQueue> queue,
                                 std::shared_ptr<io::ISecureTokenStorage> storage,
                                 std::shared_ptr<io::xasync::TaskQueueWorker> worker,
                                 std::shared_ptr<io::gamecore::GamecoreApi> gamecoreApi)
    : filesystem(fs),
      workDirectory(std::move(work)),
      netQueue(std::move(queue)),
      eventThread(std::move(events)),
      tokenStorage(std::move(storage)),
      accountsFile(std::make_unique<model::accounts::AccountsFile>(filesystem, workDirectory,
                                                                   tokenStorage)),
      legacy(std::make_shared<UnifiedVarnokAccounts>(netQueue, tokenStorage)) {
  auto servicesApi = io::quillmereservices::QuillmereServicesApi::create(netQueue);
  auto identity =
      std::make_shared<UserIdentity>(filesystem, workDirectory, servicesApi, eventThread,
                                     tokenStorage, std::move(worker), std::move(gamecoreApi));
  auto telemetry = std::make_shared<io::quillmereservices::Telemetry>(
      netQueue, std::make_shared<io::quillmereservices::IdentityServicesToken<UserIdentity>>(identity),
      eventThread, io::servicesApiBaseUrl());
  telemetry->queueEvent("core_dll_startup_begins",
                        io::quillmereservices::PrivacyTagEnterprise::SupportData, Json::Value());
  // The identity is moved only now, after telemetry has taken its own share of it; moved earlier,
  // telemetry would be built on a null pointer.
  msa = std::make_shared<UnifiedMSAAccounts>(std::move(identity), std::move(servicesApi),
                                             std::move(telemetry), tokenStorage);
}

UnifiedAccounts::~UnifiedAccounts() {
  // A sign-in or refresh still running uses the parts: it finishes before they go.
  {
    std::lock_guard lock(ownThreadsMutex);
    // Destroying a future made by std::async blocks until its thread has ended, so clearing the
    // list is the wait. The work running there does not take `ownThreadsMutex`, so holding it here
    // cannot block that work.
    ownThreads.clear();
  }
  QUILL_LOG(Debug) << "~UnifiedAccounts: logout all temporary accounts.";
  // The ids are copied out first because each logout changes the account map and needs the store
  // itself; logging out inside this read would alter the map during its own iteration.
  const std::vector<AccountIdParams> temporary =
      model::accounts::theStore().read([](const StoredAccountData& data) {
        std::vector<AccountIdParams> ids;
        for (const auto& [localId, account] : data.accounts) {
          if (account.persistent)
            continue;
          AccountIdParams id;
          id.id = localId;
          ids.push_back(std::move(id));
        }
        return ids;
      });
  // A logout that fails is ignored, so the remaining temporary accounts still get theirs. Each one
  // takes `userOperations`, and so waits for a silent sign-in that is holding it.
  for (const AccountIdParams& id : temporary)
    (void)logoutAccount(id);
  // A silent sign-in still running uses the parts: it finishes before they go.
  pendingSilentLogon.reset();
  // The subscription ends before the empty store is published; the other way round, a later change
  // of the store could put an XUID back after the controller is gone.
  activeXuidSubscription = model::Subscription();
  publishActiveAccountXuid(StoredAccountData());
}

// Call it before init: the event callbacks and the part's own init go to whichever part is set at
// that time, and a part set later would get neither.
void UnifiedAccounts::setMsaAccountsForTesting(std::shared_ptr<UnifiedMSAAccounts> part) {
  msa = std::move(part);
}

// Needs the controller to be held by a shared_ptr already: otherwise weak_from_this gives an empty
// pointer and the platform events would reach nobody. It cannot move into the constructor for the
// same reason. The stored secrets are settled after the Microsoft part's init because removing
// queued sign-in users goes through that part.
void UnifiedAccounts::init() {
  accountsFile->init();
  activeXuidSubscription = StoredAccountData::subscribe(&publishActiveAccountXuid, true);
  legacy->init();
  msa->init();
  settleStoredSecrets();
  const std::weak_ptr<UnifiedAccounts> weak = weak_from_this();
  msa->onSignedOut = platformEventWrapper(weak, "UnifiedAccounts::<platform event - user signed out>",
                                          "Lost sign out callback context",
                                          &UnifiedAccounts::onUserSignedOut);
  msa->onGamertagChanged = platformEventWrapper(
      weak, "UnifiedAccounts::<platform event - user changed gamertag>",
      "Lost gamertag changed callback context", &UnifiedAccounts::onGamertagChanged);
  msa->onGamerPictureChanged = platformEventWrapper(
      weak, "UnifiedAccounts::<platform event - users changed gamer picture>",
      "Lost gamer picture changed callback context", &UnifiedAccounts::onGamerPictureChanged);
}

// Retries what the secret storage could not do before: reads secrets again, then works off the two
// removal queues. Runs at init and at the start of each account data answer, so a storage that was
// unavailable gets another chance. With both queues empty it returns after a peek, without asking
// for the writable value.
void UnifiedAccounts::settleStoredSecrets() {
  accountsFile->readSecretsAgain();
  StoredAccountData::WriteAccess access;
  const StoredAccountData& view = access.peek();
  if (view.secretsToRemove.empty() && view.signInUsersToRemove.empty())
    return;
  model::accounts::removeQueuedSecrets(
      tokenStorage.get(), access.get(),
      [this](const std::string& xuid) { return msa->removeSignInUser(xuid); });
}

// Does nothing until a callback has been set, so events raised before that are dropped, not kept
// for later.
void UnifiedAccounts::sendAccountDataEvent() {
  if (sendCustomEvent)
    sendCustomEvent(kAccountDataEvent);
}

// The platform names the user by XUID while the parts work with local ids, so this translates
// first. An unknown XUID, or one that belongs to a legacy account, is logged and changes nothing.
// The id is returned as a copy because pointers into the store are good only inside the read.
void UnifiedAccounts::onUserSignedOut(const std::string& xuid) {
  const std::optional<std::string> localId = model::accounts::theStore().read(
      [&xuid](const StoredAccountData& data) -> std::optional<std::string> {
        const StoredAccount* account = data.findByRemoteId(xuid);
        if (!account) {
          QUILL_LOG(Warning) << "Account not found";
          return std::nullopt;
        }
        if (account->type != StoredType::Xbox) {
          QUILL_LOG(Warning) << "Incorrect account type";
          return std::nullopt;
        }
        return account->localId;
      });
  if (!localId)
    return;
  if (!tokenStorage)
    QUILL_LOG(Info) << "Missing secure token storage to remove tokens";
  msa->removeAccount(model::accounts::theStore(), *localId, true);
  sendAccountDataEvent();
}

// The event is sent only when the part reports an update, so an XUID it could not refresh causes
// no needless reload of the page.
void UnifiedAccounts::onGamertagChanged(const std::string& xuid) {
  if (msa->refreshGamertag(model::accounts::theStore(), xuid)) {
    QUILL_LOG(Info) << "Gamertag updated";
    sendAccountDataEvent();
  }
}

void UnifiedAccounts::onGamerPictureChanged(const std::string& xuid) {
  if (msa->refreshAvatar(model::accounts::theStore(), xuid)) {
    QUILL_LOG(Info) << "Avatar updated";
    sendAccountDataEvent();
  }
}

// Compares the connection state last given to the page with the current one. If the page was told
// true and a sign-in then clears `hasConnection`, this is true until answerAccountData records
// false; further failures after that give no new event.
bool UnifiedAccounts::connectionChangeUnreported() {
  return model::accounts::theStore().read([](const StoredAccountData& data) {
    return data.reportedHasConnection != data.hasConnection;
  });
}

// Starts at most one silent sign-in: a second call returns while the first one's future has not
// been collected. The done flag is cleared before the thread starts; cleared afterwards, it could
// wipe out the mark of a thread that had already finished.
void UnifiedAccounts::silentLogon() {
  QUILL_LOG(Debug) << "UnifiedAccounts::silentLogon";
  if (pendingSilentLogon)
    return;
  {
    std::lock_guard lock(windowsMutex);
    silentLogonDone = false;
  }
  pendingSilentLogon = std::async(std::launch::async, [this] {
    std::optional<ReflectedError> outcome = silentLogonWorker();
    {
      // Set under the mutex, so that a waiter cannot test the old value and then go to sleep after
      // the notification has passed.
      std::lock_guard lock(windowsMutex);
      silentLogonDone = true;
    }
    windowsChanged.notify_all();
    return outcome;
  });
}

// Waits until the silent sign-in is done or a sign-in window is open, and answers whether it is
// done. Done with a window open gives true; not done with one window open gives false, and the
// caller goes on without the result.
bool UnifiedAccounts::silentLogonSettles() {
  std::unique_lock lock(windowsMutex);
  windowsChanged.wait(lock, [this] { return silentLogonDone || windowsOpen > 0; });
  return silentLogonDone;
}

// Signs in the account that was active at the last run and answers an error only when that sign-in
// has ended. `userOperations` is held throughout, the store only for the copy at the start and the
// write at the end. The two can disagree, since a credential sign-in may change the active account
// in between, hence the checks before anything is written.
std::optional<ReflectedError> UnifiedAccounts::silentLogonWorker() {
  std::lock_guard operation(userOperations);
  const std::optional<StoredAccount> active =
      model::accounts::activeAccount(model::accounts::theStore());
  if (!active)
    return std::nullopt;
  const bool microsoft = active->type == StoredType::Xbox;
  // The user may have signed in while this waited for the other operations: that sign-in stands.
  if (microsoft && msa->isSignedInAs(active->remoteId))
    return std::nullopt;
  const MethodResult<StoredAccount> result =
      microsoft ? msa->autoSignIn(model::accounts::theStore())
                : legacy->refresh(model::accounts::theStore(), active->localId, false);
  return model::accounts::theStore().write(
      [&](StoredAccountData& data) -> std::optional<ReflectedError> {
        if (result.ok()) {
          // The account may have been removed while the server was asked; without this check the
          // active id could point at an account that no longer exists.
          if (data.findByLocalId(result.value->localId))
            data.activeAccountLocalId = result.value->localId;
          return std::nullopt;
        }
        // Another account made active meanwhile (a credential sign-in) stands.
        if (data.activeAccountLocalId != active->localId)
          return std::nullopt;
        // A service that cannot be reached now signs nobody out: the account stays active for
        // the next start, and the page hears that the account services are out of reach. Only a
        // refused refresh key (or a legacy account that is gone) ends the sign-in.
        if (microsoft && result.error->errorCode != MethodErrorCodes::LOGIN_REQUIRED) {
          QUILL_LOG(Warning) << "Silent sign-in failed, the account stays active: "
                             << result.error->errorCodeName();
          data.hasConnection = false;
          return std::nullopt;
        }
        // Here the sign-in is over: no account is active any more. The page gets a copy of the
        // original error in which only the code is replaced, so it can tell a failed start from a
        // failed sign-in by the user.
        data.activeAccountLocalId.reset();
        ReflectedError error(*result.error);
        error.errorCode = MethodErrorCodes::SILENT_SIGNIN_FAILED;
        return error;
      });
}

// Without a XAL context the factory is dropped and not kept for later, so the context must exist
// before this is called. The same holds for the cookie callback below.
void UnifiedAccounts::setXalWebViewFactory(io::XalContext::WebViewFactory factory) {
  if (const auto context = msa->userIdentity()->xalApi->getContext())
    context->webViewFactory = std::move(factory);
}

void UnifiedAccounts::setCleanupXalCookiesCallback(std::function<void()> callback) {
  if (const auto context = msa->userIdentity()->xalApi->getContext())
    context->cleanupCookiesCallback = std::move(callback);
}

void UnifiedAccounts::postTelemetryEvent(const std::string& name,
                                         io::quillmereservices::PrivacyTagEnterprise tag,
                                         Json::Value data) {
  msa->postTelemetryEvent(name, tag, std::move(data));
}

void UnifiedAccounts::recordTransfer(const std::string& url, std::int64_t status,
                                     double elapsedMs) {
  msa->recordTransfer(url, status, elapsedMs);
}

void UnifiedAccounts::reportServicesLatency() {
  msa->reportServicesLatency();
}

// Builds what the game is launched with. With no active account the result is a default
// LaunchUser, which the caller has to recognise. A Microsoft account gets its token refreshed
// first, so this can wait for a server; a legacy account is used as stored.
LaunchUser UnifiedAccounts::getActiveAccount() {
  LaunchUser user;
  std::optional<StoredAccount> active = model::accounts::activeAccount(model::accounts::theStore());
  if (!active)
    return user;
  if (active->type == StoredType::Xbox) {
    // A stale token still lets the game try; the refresh's error is not the launch's.
    (void)msa->refreshToken(model::accounts::theStore());
    // Read again because the refresh works on the store, not on the copy taken above: the old copy
    // would carry the old token, and the account may be gone by now.
    active = model::accounts::activeAccount(model::accounts::theStore());
    if (!active)
      return user;
  }
  if (active->type == StoredType::Xbox) {
    user.type = LaunchUserType::Microsoft;
    user.xuid = active->remoteId;
  } else {
    user.type = LaunchUserType::Varnok;
  }
  user.legacy = active->legacy;
  user.accessToken = active->accessToken;
  if (active->quillmereProfile) {
    user.profileId = active->quillmereProfile->id;
    user.playerName = active->quillmereProfile->name;
    user.userId = active->quillmereProfile->name;
  }
  for (const model::accounts::UserProperty& property : active->userProperties)
    user.userProperties.emplace_back(property.name, property.value);
  return user;
}

// The member is passed on below, not the parameter, which is empty after the move. The token
// storage thus reports through the same callback as the accounts.
void UnifiedAccounts::setSendCustomEventCallback(SendCustomEvent callback) {
  sendCustomEvent = std::move(callback);
  if (tokenStorage)
    tokenStorage->setCallback(sendCustomEvent);
  else
    QUILL_LOG(Info) << "Missing token storage to set callback";
}

// Goes from the quietest way to the loudest. A legacy account is only refreshed. A Microsoft
// account tries its token, then a silent sign-in if no user is signed in, and the window last. If
// the silent try fails for want of a network, that error is returned and no window opens; with
// LOGIN_REQUIRED, or with a signed-in user whose refresh failed, the window follows.
std::optional<MethodError> UnifiedAccounts::refreshActiveAccount() {
  {
    std::lock_guard operation(userOperations);
    const std::optional<StoredAccount> active =
        model::accounts::activeAccount(model::accounts::theStore());
    if (!active)
      return std::nullopt;
    if (active->type == StoredType::Varnok)
      return legacy->refresh(model::accounts::theStore(), active->localId, false).error;
    if (msa->refreshToken(model::accounts::theStore()).ok())
      return std::nullopt;
    // Kept active through a start that could not reach the service: signed in silently once
    // it answers; the window only when the service wants a new sign-in.
    if (!msa->userIdentity()->isSignedIn()) {
      auto silent = msa->autoSignIn(model::accounts::theStore());
      if (silent.ok())
        return std::nullopt;
      if (silent.error->errorCode != MethodErrorCodes::LOGIN_REQUIRED)
        return silent.error;
    }
  }
  // Outside the block above because windowSignIn takes `userOperations` itself; still holding it
  // here would mean locking it twice on one thread.
  return windowSignIn().error;
}

std::optional<io::franchiseservices::QMTokenResponse> UnifiedAccounts::getQMToken() {
  if (!msa) {
    QUILL_LOG(Warning) << "Attempting to get QMToken without MSA User Identity.";
    return std::nullopt;
  }
  return msa->getQMToken();
}

std::optional<io::franchiseservices::QMTokenResponse> UnifiedAccounts::refreshQMToken(
    bool resetXalCache) {
  if (!msa) {
    QUILL_LOG(Warning) << "Attempting to refresh QMToken without MSA User Identity.";
    return std::nullopt;
  }
  return msa->refreshQMToken(netQueue, resetXalCache);
}

// Enters the page's methods under the names it calls them by, so a changed name breaks its
// callers. Only a weak pointer is handed over, so registration alone does not keep the controller
// alive.
void UnifiedAccounts::registerMethods(BaseController& table,
                                      const std::shared_ptr<UnifiedAccounts>& self) {
  const std::weak_ptr<UnifiedAccounts> weak = self;
  auto enter = [&](const std::string& name, auto member) {
    controller::registerMethod(true, weak, table, name, member);
  };
  enter("loginWithCredentials", &UnifiedAccounts::loginWithCredentials);
  enter("loginWithXbox", &UnifiedAccounts::loginWithXbox);
  enter("logoutAccount", &UnifiedAccounts::logoutAccount);
  enter("getAccountData", &UnifiedAccounts::getAccountData);
  enter("setInternetState", &UnifiedAccounts::setInternetState);
  enter("switchAccount", &UnifiedAccounts::switchAccount);
  enter("createQuillmereProfile", &UnifiedAccounts::createQuillmereProfile);
  enter("profileNameAvailable", &UnifiedAccounts::profileNameAvailable);
  enter("cleanUnusedSecureTokens", &UnifiedAccounts::cleanUnusedSecureTokens);
  enter("updateForcedMigrationStates", &UnifiedAccounts::updateForcedMigrationStates);
}

Account UnifiedAccounts::toAccountRecord(const StoredAccount& account) {
  Account record;
  record.id = account.localId;
  record.type = account.type == StoredType::Xbox ? controller::AccountType::Xbox
                                                  : controller::AccountType::Varnok;
  record.username = account.username;
  record.avatar = account.avatar.value_or("");
  record.eligibleForMigration = account.eligibleForMigration;
  record.persistent = account.persistent;
  record.legacy = account.legacy;
  record.hasMultipleProfiles = account.hasMultipleProfiles;
  if (account.quillmereProfile)
    record.javaProfileName = account.quillmereProfile->name;
  // Only legacy accounts are marked as needing an interactive login. A missing valid token is
  // tested first and wins: an account with no valid token that is also in forced migration is
  // reported as InvalidToken, not as MigrationRequired.
  if (account.type == StoredType::Varnok) {
    if (!account.hasValidAccessToken())
      record.requiresInteractiveLogin = RequiresInteractiveLoginSource::InvalidToken;
    else if (account.inForcedMigration)
      record.requiresInteractiveLogin = RequiresInteractiveLoginSource::MigrationRequired;
  }
  return record;
}

// Runs the work on a new thread and gives the caller a future for its result. The thread's own
// future stays in `ownThreads`, which is what lets the destructor wait for it.
template <class T>
std::future<MethodResult<T>> UnifiedAccounts::onThreadOfItsOwn(
    std::function<MethodResult<T>()> work) {
  auto answer = std::make_shared<std::promise<MethodResult<T>>>();
  std::future<MethodResult<T>> result = answer->get_future();
  std::lock_guard lock(ownThreadsMutex);
  // Finished threads are swept out at each new start, so the list does not grow with every call. A
  // zero wait only asks for the state, and destroying a ready future does not block.
  std::erase_if(ownThreads, [](const std::future<void>& thread) {
    return thread.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  // The answer's future comes from a promise, so that a caller that stops waiting (shutdown)
  // never waits for the work in its future's destructor.
  ownThreads.push_back(std::async(std::launch::async, [answer, work = std::move(work)] {
    answer->set_value(work());
  }));
  return result;
}

std::future<MethodResult<Account>> UnifiedAccounts::loginWithXbox() {
  if (!msa)
    return makeReadyMethodResult<Account>(
        MethodError(MethodErrorCodes::NO_SUCH_ACCOUNT, "Failed to get a User Identity"));
  return onThreadOfItsOwn<Account>([this] { return signInWithWindow(); });
}

// Counts the window as open before waiting for `userOperations`, not once it has the lock. A
// silent sign-in may hold that lock, and getAccountData may be waiting for the silent sign-in; the
// early count wakes it, so the page gets its answer while this one still queues.
MethodResult<UnifiedAccounts::StoredAccount> UnifiedAccounts::windowSignIn() {
  {
    std::lock_guard lock(windowsMutex);
    ++windowsOpen;
  }
  windowsChanged.notify_all();
  auto result = [this] {
    std::lock_guard operation(userOperations);
    return msa->signIn();
  }();
  {
    std::lock_guard lock(windowsMutex);
    // No notification is needed here: waiters look for a count above zero, and lowering it cannot
    // make that true.
    --windowsOpen;
  }
  return result;
}

// The event goes out after a failed sign-in as well as after a successful one, and before the
// result is returned.
MethodResult<Account> UnifiedAccounts::signInWithWindow() {
  auto result = windowSignIn();
  sendAccountDataEvent();
  if (!result.ok()) {
    QUILL_LOG_BREADCRUMB(Info, xboxlive) << "MSA sign-in failed";
    return *result.error;
  }
  QUILL_LOG_BREADCRUMB(Info, xboxlive) << "MSA sign-in succeeded";
  return toAccountRecord(*result.value);
}

// Runs on the caller's thread and without `userOperations`, so it can finish while another
// operation is still waiting for a server. The event is sent only for a changed connection state;
// the new account itself reaches the caller as the result.
MethodResult<Account> UnifiedAccounts::loginWithCredentials(
    const LoginWithCredentialsParams& parameters) {
  auto result = legacy->signIn(model::accounts::theStore(), parameters.username,
                               parameters.password, parameters.keepMeLoggedIn);
  if (connectionChangeUnreported())
    sendAccountDataEvent();
  if (!result.ok())
    return *result.error;
  return toAccountRecord(*result.value);
}

// The account is copied to learn its type, and the part for that type does the removal. `removed`
// starts as false, so a type that neither branch handles ends in OPERATION_FAILED and not in a
// false success. The destructor uses this too, for temporary accounts.
MethodResult<void> UnifiedAccounts::logoutAccount(const AccountIdParams& parameters) {
  std::lock_guard operation(userOperations);
  const std::optional<StoredAccount> account =
      model::accounts::accountOf(model::accounts::theStore(), parameters.id);
  if (!account)
    return MethodError(MethodErrorCodes::NO_SUCH_ACCOUNT, "No account with this id.");
  bool removed = false;
  if (account->type == StoredType::Varnok)
    removed = legacy->removeAccount(model::accounts::theStore(), parameters.id);
  else if (account->type == StoredType::Xbox)
    removed = msa->removeAccount(model::accounts::theStore(), parameters.id, false);
  if (connectionChangeUnreported())
    sendAccountDataEvent();
  // An account the part kept (its sign-out failed) is reported, not passed off as removed.
  if (!removed)
    return MethodError(MethodErrorCodes::OPERATION_FAILED, "Failed to remove account");
  return {};
}

// The caller holds `userOperations`. The two types differ in who makes the account active: for a
// Microsoft account the part's switchAccount is given the whole task, for a legacy one the refresh
// comes first and the active id is written here. A failed legacy refresh therefore leaves the
// previous account active.
MethodResult<UnifiedAccounts::StoredAccount> UnifiedAccounts::activateAccount(
    const std::optional<StoredAccount>& account) {
  if (!account)
    return MethodError(MethodErrorCodes::NO_SUCH_ACCOUNT,
                       "Invalid account ID supplied to switchAccount.");
  const std::string& id = account->localId;
  if (account->type == StoredType::Varnok) {
    auto result = legacy->refresh(model::accounts::theStore(), id, false);
    if (result.ok()) {
      model::accounts::theStore().write([&id](StoredAccountData& data) {
        // The store was free during the refresh, so the account is looked up again before it
        // becomes the active one.
        if (data.findByLocalId(id))
          data.activeAccountLocalId = id;
      });
    }
    return result;
  }
  if (account->type == StoredType::Xbox)
    return msa->switchAccount(model::accounts::theStore(), id);
  return MethodError(MethodErrorCodes::FORBIDDEN_PATH, "Account must be Varnok or MSA.");
}

MethodResult<Account> UnifiedAccounts::switchAccount(const AccountIdParams& parameters) {
  std::lock_guard operation(userOperations);
  // Both answers come from one read, so they describe the same moment. With no active account the
  // comparison is false, as an empty optional equals no id.
  const auto [active, account] = model::accounts::theStore().read(
      [&parameters](const StoredAccountData& data) {
        const StoredAccount* found = data.findByLocalId(parameters.id);
        return std::pair(data.activeAccountLocalId == parameters.id,
                         found ? std::optional<StoredAccount>(*found) : std::nullopt);
      });
  if (active) {
    if (account)
      return toAccountRecord(*account);
    // An active id without its account: nothing to switch to, and nothing is changed.
    return MethodError(MethodErrorCodes::NO_SUCH_ACCOUNT,
                       "Invalid account ID supplied to switchAccount.");
  }
  // Reached only for an account that is not active yet; choosing the active one again returned
  // above, with no server call and no event. An unknown id is passed on as an empty optional and
  // comes back as NO_SUCH_ACCOUNT.
  auto result = activateAccount(account);
  sendAccountDataEvent();
  if (!result.ok())
    return *result.error;
  return toAccountRecord(*result.value);
}

MethodResult<void> UnifiedAccounts::setInternetState(const SetInternetStateDataParams& parameters) {
  QUILL_LOG(Info) << "Internet state: online=" << (parameters.online ? 1 : 0);
  // Only a change counts: online reported twice in a row sends one event at most.
  // `refreshOnReconnect` is set before the event, so a getAccountData call made in response to it
  // already finds the flag and refreshes. Going offline sets no such flag.
  if (parameters.online != online.load()) {
    if (parameters.online)
      refreshOnReconnect = true;
    online = parameters.online;
    sendAccountDataEvent();
  }
  return {};
}

MethodResult<void> UnifiedAccounts::cleanUnusedSecureTokens() {
  accountsFile->removeUnusedSecrets();
  return {};
}

// Recomputing may ask the game services, so this can take a while; the page hears of it only if at
// least one account was recomputed.
MethodResult<void> UnifiedAccounts::updateForcedMigrationStates() {
  if (legacy->refreshForcedMigrationStates())
    sendAccountDataEvent();
  return {};
}

// Copies the token and its validity out in one access, so the callers below ask the server with
// the store released. The validity is the stored one: no refresh is tried, and an expired token
// gives LOGIN_REQUIRED.
MethodResult<std::string> UnifiedAccounts::activeAccessToken() {
  std::optional<std::string> token;
  bool valid = false;
  {
    StoredAccountData::WriteAccess access;
    const StoredAccountData& view = access.peek();
    const auto active = view.activeAccountLocalId
                            ? view.accounts.find(*view.activeAccountLocalId)
                            : view.accounts.end();
    if (active == view.accounts.end())
      return MethodError(MethodErrorCodes::NO_SUCH_ACCOUNT, "No active account.");
    valid = active->second.hasValidAccessToken();
    token = active->second.accessToken;
  }
  if (!valid)
    return MethodError(MethodErrorCodes::LOGIN_REQUIRED, "Missing valid access token.");
  // Callers get the same error as for an invalid token, but this case is reported, because a token
  // marked valid and yet empty means the stored data contradicts itself.
  if (!token || token->empty()) {
    QUILL_REPORT(Warning) << "Active account has valid access token, but it's empty.";
    return MethodError(MethodErrorCodes::LOGIN_REQUIRED, "Missing valid access token.");
  }
  return *token;
}

MethodResult<void> UnifiedAccounts::createQuillmereProfile(const ProfileNameParams& parameters) {
  auto token = activeAccessToken();
  if (!token.ok())
    return *token.error;
  auto created = msa->createProfile(*token.value, parameters.name);
  if (!created.ok())
    return *created.error;
  return {};
}

// Two answers are kept apart: a name that is taken is a success with `available` false, while an
// error means that the question could not be answered.
MethodResult<QuillmereProfileAvailability> UnifiedAccounts::profileNameAvailable(
    const ProfileNameParams& parameters) {
  auto token = activeAccessToken();
  if (!token.ok())
    return *token.error;
  auto available = msa->checkProfileNameAvailability(*token.value, parameters.name);
  if (!available.ok())
    return *available.error;
  QuillmereProfileAvailability answer;
  answer.available = *available.value;
  return answer;
}

Migration UnifiedAccounts::fetchAccountMigrationDates() {
  std::string channel;
  {
    // The settings are released at the end of this block, before the download, which may wait up
    // to 5 s.
    model::LauncherSettings::WriteAccess settings;
    channel = settings.peek().channel;
  }
  // The namespace is spelled out because inside the class the plain name finds this member
  // function, not the free one.
  return controller::fetchAccountMigrationDates(
      netQueue, launcherContentBaseUrl(),
      usesTestingMigrationFile(buildInfo().version, channel));
}

std::future<MethodResult<AccountData>> UnifiedAccounts::getAccountData(
    const GetAccountDataParams& parameters) {
  // Read and cleared in one step, so of several calls after a reconnect just one refreshes on its
  // account. This happens before `forceRefresh` is looked at, so a forced call uses up the flag
  // too.
  const bool refreshPending = refreshOnReconnect.exchange(false);
  // The future is ready on return, but the answer is made first, on the caller's thread: it can
  // wait there for the silent sign-in and for the migration dates.
  if (!parameters.forceRefresh && !refreshPending)
    return makeReadyMethodResult(answerAccountData(false));
  // The refresh may fall back to the sign-in window.
  return onThreadOfItsOwn<AccountData>([this] { return answerAccountData(true); });
}

// Works in three steps: collect the silent sign-in's outcome, refresh if asked, then read the
// store and fetch the dates. `accountDataMutex` is held for the first and last step but released
// for the refresh, which may sit behind a sign-in window; other calls can answer the page
// meanwhile.
MethodResult<AccountData> UnifiedAccounts::answerAccountData(bool refresh) {
  AccountData answer;
  // The silent sign-in is the active account's refresh at start, also while it still waits.
  bool silentLogonRefreshes = false;
  {
    std::lock_guard lock(accountDataMutex);
    settleStoredSecrets();
    if (pendingSilentLogon) {
      silentLogonRefreshes = true;
      // Behind a sign-in window the silent sign-in waits: this answers without it, and a later
      // call collects it.
      if (silentLogonSettles()) {
        // The future gives its value only once, so it is reset right after. That also lets
        // silentLogon start a new sign-in later.
        std::optional<ReflectedError> silent = pendingSilentLogon->get();
        pendingSilentLogon.reset();
        if (silent)
          answer.errors.push_back(std::move(*silent));
      }
    }
  }
  if (refresh) {
    legacy->refreshAll();
    // Even if the silent sign-in has not been collected yet, the active account is not refreshed a
    // second time here; the legacy accounts above are validated either way.
    if (!silentLogonRefreshes) {
      if (auto error = refreshActiveAccount()) {
        answer.errors.clear();
        answer.errors.emplace_back(*error);
      }
    }
  }
  std::lock_guard lock(accountDataMutex);
  {
    StoredAccountData::WriteAccess access;
    // Only reads, but for recording what the page is told.
    const StoredAccountData& view = access.peek();
    answer.activeAccount = view.activeAccountLocalId;
    answer.hasSecureStorageAccess = tokenStorage ? tokenStorage->isAvailable() : false;
    // Offline and without a refresh, the page is told there is no connection and the recorded
    // state stays as it is. A refresh has just tried the servers, so its result counts even when
    // `online` is false: with `hasConnection` true the answer is true and `online` becomes true
    // below.
    if (online.load() || refresh) {
      const bool hasConnection = view.hasConnection;
      if (view.reportedHasConnection != hasConnection)
        access.get().reportedHasConnection = hasConnection;
      answer.hasConnection = hasConnection;
      // With no accounts stored, `online` keeps the value the page last set.
      if (!view.accounts.empty())
        online = hasConnection;
      QUILL_LOG(Info) << "Internet state in main process: online=" << (online.load() ? 1 : 0);
    } else {
      answer.hasConnection = false;
    }
    for (const auto& [localId, account] : view.accounts)
      answer.accounts.push_back(toAccountRecord(account));
  }
  // Fetched after the store access has ended, so a slow download does not hold the store. Other
  // getAccountData answers do wait for it, as `accountDataMutex` is kept to the end.
  Migration migration = fetchAccountMigrationDates();
  QUILL_LOG(Info) << "Account migration dates: migrationStarts=" << migration.migrationStarts
                  << " forcedMigrationStarts=" << migration.forcedMigrationStarts
                  << " forcedMigrationEnds=" << migration.forcedMigrationEnds;
  answer.migration = std::move(migration);
  return answer;
}

}  // namespace controller
