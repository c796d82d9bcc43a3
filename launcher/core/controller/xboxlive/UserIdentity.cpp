#include "launcher/core/controller/xboxlive/UserIdentity.h"

#include "common/src/logging/LogStatements.h"
#include "launcher/core/controller/xboxlive/PromiseSettling.h"

namespace controller {
namespace {

using detail::fulfil;
using detail::readyFuture;
using detail::settle;
using io::XalStatus;

int number(XalStatus status) {
  return static_cast<int>(status);
}

const char* flag(bool value) {
  return value ? "true" : "false";
}

const XalSignInCallbackResult kBrokenSignIn{XalStatus::Unhandled, nullptr};

// A completion that hands its result to `done`.
// The completion holds the only reference to the promise, so that a completion the facade drops
// breaks it and its waiter hears of a failure.
io::XalApi::SignInCallback signInCompletion(
    std::shared_ptr<std::promise<XalSignInCallbackResult>> done) {
  return [done = std::move(done)](XalStatus status, XalUserHandle user) {
    fulfil(*done, XalSignInCallbackResult{status, user});
  };
}

}  // namespace

UserIdentity::UserIdentity(varnok::filesystem::base_filesystem* filesystem,
                           const varnok::filesystem::path& workDirectory,
                           std::shared_ptr<io::quillmereservices::QuillmereServicesApi> services,
                           std::shared_ptr<EventThread> eventThread,
                           std::shared_ptr<io::ISecureTokenStorage> secureStorage,
                           std::shared_ptr<io::xasync::TaskQueueWorker> worker,
                           std::shared_ptr<io::gamecore::GamecoreApi> gamecore)
    : servicesApi(std::move(services)),
      gamerPicStore(filesystem, workDirectory / "launcher_gamer_pics.json", eventThread),
      xalApi(std::make_shared<io::XalApi>(filesystem, workDirectory, eventThread,
                                          std::move(secureStorage), std::move(worker))),
      gamecoreApi(std::move(gamecore)) {}

UserIdentity::~UserIdentity() {
  QUILL_LOG(Debug) << "~UserIdentity.";
  adoptUser(nullptr);
}

void UserIdentity::initialize() {
  if (!xalApi) {
    QUILL_LOG_BREADCRUMB(Warning, xboxlive) << "Missing dependent api during initialization";
    return;
  }
  xalApi->registerUserChangeHandler(gamecoreApi);
  std::weak_ptr<UserIdentity> weak = weak_from_this();
  // A token the game services refused mid-session is renewed once, by a forced refresh.
  if (servicesApi) {
    servicesApi->setTokenRenewer([weak]() -> std::optional<std::string> {
      const auto self = weak.lock();
      if (!self)
        return std::nullopt;
      const auto token = self->retrieveToken(true, false);
      if (!token)
        return std::nullopt;
      return token->accessToken;
    });
  }
  xalApi->getContext()->userChangeHandler = [weak](io::XalUserStateChange change,
                                                   XalUserHandle user) {
    QUILL_LOG(Info) << "Event for user change";
    if (const auto self = weak.lock())
      return self->handleUserChange(change, user);
    QUILL_LOG(Warning) << "Lost context";
    return false;
  };
}

bool UserIdentity::handleUserChange(io::XalUserStateChange change, XalUserHandle user) {
  if (!user) {
    QUILL_LOG(Warning) << "Invalid handle";
    return false;
  }
  std::string xuid;
  const XalStatus status = xalApi->getUserId(user, xuid);
  if (status != XalStatus::Success) {
    QUILL_LOG(Warning) << "Error retrieve id: " << number(status);
    return false;
  }
  if (userChangeCallback) {
    QUILL_LOG(Info) << "Event processing";
    userChangeCallback(change, xuid);
  }
  return false;
}

void UserIdentity::releaseXalUser() {
  xalApi->shutdown();
}

bool UserIdentity::isSignedIn() {
  const XalUserReference user = currentUser();
  if (!user)
    return false;
  bool signedIn = false;
  xalApi->getUserState(user.get(), signedIn);
  return signedIn;
}

std::optional<std::string> UserIdentity::getUserId(XalStatus& status) {
  const XalUserReference user = currentUser();
  if (!user)
    return std::nullopt;
  std::string xuid;
  status = xalApi->getUserId(user.get(), xuid);
  if (status != XalStatus::Success)
    return std::nullopt;
  return xuid;
}

XalUserReference UserIdentity::currentUser() const {
  std::lock_guard<std::mutex> lock(handleMutex);
  return XalUserReference(xalUser ? XalUserDuplicateHandle(xalUser) : nullptr);
}

void UserIdentity::adoptUser(XalUserHandle owned) {
  XalUserReference previous;
  {
    std::lock_guard<std::mutex> lock(handleMutex);
    previous = XalUserReference(std::exchange(xalUser, owned));
  }
}

void UserIdentity::releaseUserIf(XalUserHandle user) {
  XalUserReference previous;
  {
    std::lock_guard<std::mutex> lock(handleMutex);
    if (xalUser == user)
      previous = XalUserReference(std::exchange(xalUser, nullptr));
  }
}

std::future<bool> UserIdentity::startSignIn(bool autoSignIn, XalStatus* status) {
  if (isSignedIn()) {
    QUILL_LOG(Warning) << "The user is already signed in!";
    return readyFuture(false);
  }
  QUILL_LOG_BREADCRUMB(Info, xboxlive)
      << "Starting " << (autoSignIn ? "auto sign in" : "interactive sign in");
  return std::async(std::launch::async, &UserIdentity::signInAsync, weak_from_this(), autoSignIn,
                    status);
}

void UserIdentity::signInWithUi(io::XalApi::SignInCallback callback) {
  // The library's data of the new user must never land in another user's slot: the slot is
  // cleared first, and the current user (if any) is signed in again should the window fail.
  XalStatus ignored = XalStatus::Success;
  xalApi->signInWithUiForUser(getUserId(ignored).value_or(std::string()), std::move(callback));
}

bool UserIdentity::signInAsync(std::weak_ptr<UserIdentity> weak, bool autoSignIn,
                               XalStatus* status) {
  QUILL_LOG(Debug) << "UserIdentity::signInAsync thread running.";
  const auto self = weak.lock();
  if (!self) {
    QUILL_LOG(Debug) << "UserIdentity::signInAsync thread returned.";
    return false;
  }
  auto done = std::make_shared<std::promise<XalSignInCallbackResult>>();
  auto answer = done->get_future();
  io::XalApi::SignInCallback completion = signInCompletion(std::move(done));
  if (autoSignIn)
    self->xalApi->trySignInSilently(std::move(completion));
  else
    self->signInWithUi(std::move(completion));
  const XalSignInCallbackResult result = settle(answer, kBrokenSignIn);
  if (status)
    *status = result.status;

  if (result.status == XalStatus::Success) {
    self->adoptUser(result.user);
    {
      std::lock_guard<std::mutex> tokens(self->tokenMutex);
      self->servicesToken.reset();
    }
    QUILL_LOG_BREADCRUMB(Info, xboxlive) << "Sign-in success - cleared token";
    QUILL_LOG(Debug) << "UserIdentity::signInAsync thread returned.";
    return true;
  }
  // A window that failed may have brought the previous user back: the signed-in handle stays.
  const XalUserReference unused(result.user);
  if (autoSignIn) {
    QUILL_LOG_BREADCRUMB(Info, xboxlive)
        << "Auto sign-in failed. XAL status: " << number(result.status);
  } else if (result.status == XalStatus::Unhandled) {
    QUILL_LOG_REPORT(Warning) << "XAL sign-in failed with generic error status";
  } else if (result.status == XalStatus::Cancelled) {
    QUILL_LOG_BREADCRUMB(Info, xboxlive) << "Login cancelled by user.";
  } else {
    QUILL_LOG_REPORT(Error) << "XAL sign-in failed. XAL status: " << number(result.status);
  }
  QUILL_LOG(Debug) << "UserIdentity::signInAsync thread returned.";
  return false;
}

std::future<bool> UserIdentity::signOutAsync(bool force, bool evict) {
  if (!force && !isSignedIn()) {
    QUILL_LOG_REPORT(Error) << "UserIdentity error: signOutAsync called without being signed in!";
    return readyFuture(false);
  }
  XalUserReference reference = currentUser();
  if (!reference) {
    QUILL_LOG(Warning) << "No user logged in";
    return readyFuture(false);
  }
  const XalUserHandle user = reference.get();
  std::string xuid;
  xalApi->getUserId(user, xuid);

  // The facade closes the reference it is handed once the user is signed out. The completion
  // runs on the task-queue worker and takes no lock that a waiter for the worker may hold: it
  // only lets go of the identity's reference (when it is still the signed-in one) and the
  // token. The gamer picture is evicted by the waiting task, since its store's lock is held
  // across picture fetches that wait for the worker.
  auto done = std::make_shared<std::promise<XalStatus>>();
  std::future<XalStatus> signedOut = done->get_future();
  std::weak_ptr<UserIdentity> weak = weak_from_this();
  xalApi->signOut(
      reference.release(),
      [weak, done = std::move(done), user, evict](XalStatus status) {
        // The facade closes the reference when the user is signed out: on success, and on an
        // evicting sign-out that could not remove the keys (NotReady).
        const bool signedOut =
            status == XalStatus::Success || (evict && status == XalStatus::NotReady);
        if (!signedOut) {
          XalUserCloseHandle(user);
        } else if (const auto self = weak.lock()) {
          self->releaseUserIf(user);
          std::lock_guard<std::mutex> tokens(self->tokenMutex);
          self->servicesToken.reset();
        }
        fulfil(*done, status);
      },
      evict);
  return std::async(std::launch::async,
                    [weak, signedOut = std::move(signedOut), xuid, evict]() mutable {
                      const XalStatus status = settle(signedOut, XalStatus::Unhandled);
                      if (status != XalStatus::Success) {
                        QUILL_LOG_BREADCRUMB(Warning, xboxlive)
                            << "Sign-out[evict:" << flag(evict) << "] failed [" << number(status)
                            << "]";
                        return false;
                      }
                      const auto self = weak.lock();
                      if (!self)
                        return false;
                      if (evict)
                        self->gamerPicStore.remove(xuid);
                      QUILL_LOG_BREADCRUMB(Info, xboxlive)
                          << "Sign-out[evict:" << flag(evict) << "] success - cleared token";
                      return true;
                    });
}

std::future<bool> UserIdentity::switchToAccountAsync(
    std::optional<std::string> xuid,
    XalStatus* status,
    bool allowUi,
    std::optional<io::quillmereservices::AuthenticationToken> token) {
  XalStatus ignored = XalStatus::Success;
  const std::optional<std::string> current = getUserId(ignored);
  if (xuid && current && *xuid == *current) {
    QUILL_LOG_BREADCRUMB(Info, xboxlive) << "Target account already signed in";
    return readyFuture(true);
  }
  return std::async(std::launch::async, &UserIdentity::switchAccountAsync, weak_from_this(),
                    std::move(xuid), allowUi, status, std::move(token));
}

bool UserIdentity::switchAccountAsync(
    std::weak_ptr<UserIdentity> weak,
    std::optional<std::string> xuid,
    bool allowUi,
    XalStatus* status,
    std::optional<io::quillmereservices::AuthenticationToken> token) {
  const auto self = weak.lock();
  if (!self)
    return false;
  auto done = std::make_shared<std::promise<XalSignInCallbackResult>>();
  auto answer = done->get_future();
  // The facade signs the reference it is handed out and closes it, or hands it back when the
  // sign-out failed; the result's handle is the signed-in one in every case.
  self->xalApi->switchAccount(self->currentUser().release(), xuid, allowUi,
                              signInCompletion(std::move(done)));
  const XalSignInCallbackResult result = settle(answer, kBrokenSignIn);
  self->adoptUser(result.user);
  std::lock_guard<std::mutex> tokens(self->tokenMutex);
  if (result.status == XalStatus::Success) {
    if (result.user)
      self->servicesToken = std::move(token);
    else
      self->servicesToken.reset();
    return result.user != nullptr;
  }
  if (result.status == XalStatus::UiRequired || result.status == XalStatus::Cancelled)
    QUILL_LOG(Error) << "Failed to switch account. XAL status: " << number(result.status);
  else
    QUILL_LOG_REPORT(Error) << "Failed to switch account. XAL status: " << number(result.status);
  self->servicesToken.reset();
  if (status)
    *status = result.status;
  return false;
}

void UserIdentity::forgetUser(const std::string& xuid) {
  XalStatus ignored = XalStatus::Success;
  const std::optional<std::string> current = getUserId(ignored);
  XalStatus status = XalStatus::Success;
  bool removed = false;
  auto switched = switchToAccountAsync(xuid, &status, false, std::nullopt);
  if (settle(switched, false)) {
    auto signedOut = signOutAsync(false, true);
    removed = settle(signedOut, false);
    if (!removed)
      QUILL_LOG_BREADCRUMB(Info, xboxlive)
          << "Failed to sign-out while forgetting user. Cleaning up.";
  } else {
    QUILL_LOG_BREADCRUMB(Info, xboxlive)
        << "Failed to switch account silently before forgetting user. Cleaning up.";
  }
  if (!removed)
    xalApi->removeUser(xuid);
  // Switching back to the account just forgotten could only fail.
  if (current && *current != xuid) {
    auto back = switchToAccountAsync(*current, &status, false, std::nullopt);
    if (!settle(back, false))
      QUILL_LOG_BREADCRUMB(Error, xboxlive)
          << "Failed to switch back to current active account after forgetting an user.";
  }
}

}  // namespace controller
