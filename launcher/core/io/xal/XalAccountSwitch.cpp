/*
 * Moves the session from one user to another in asynchronous steps. switchAccount() signs the
 * current user out, then tries a silent sign-in for a given target or opens the interactive one
 * through signInWithUiForUser(). When a sign-in fails and there was a previous user,
 * restorePrevious() signs that user in again but still reports the failure. The context's active
 * user is the state these steps share, and it is set before each sign-in starts.
 */
#include "common/src/logging/LogStatements.h"
#include "launcher/core/io/xal/XalApi.h"

namespace io {
namespace {

int number(XalStatus status) {
  return static_cast<int>(status);
}

}  // namespace

void XalApi::switchAccount(XalUserHandle current,
                           std::optional<std::string> targetXuid,
                           bool uiAllowed,
                           SignInCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(apiLock());
  if (!initialized) {
    // Nothing was signed out: the current user's reference goes back to the caller.
    callback(XalStatus::NotInitialized, current);
    return;
  }
  QUILL_LOG_BREADCRUMB(Info, xboxlive) << "Performing account switch";
  // Read before the sign-out, because the later steps need the id to bring this user back. It
  // stays empty when there is no current user, which means there is nobody to restore.
  std::string previousXuid;
  if (current)
    getUserId(current, previousXuid);
  QUILL_LOG(Debug) << "Signing-out current user as part of an account switch";
  const XalStatus signedOut = signOutAndWait(current, false);
  if (signedOut != XalStatus::Success) {
    QUILL_LOG_BREADCRUMB(Error, xboxlive)
        << "Failed to sign-out while switching account. XAL Status: " << number(signedOut);
    // The sign-out did not succeed, so the caller gets the current user's handle back with the
    // status.
    callback(signedOut, current);
    return;
  }
  if (targetXuid) {
    // The silent sign-in is given no user as an argument, so the target has to be made active
    // first.
    getContext()->setActiveUser(*targetXuid);
    QUILL_LOG(Debug) << "Trying to sign-in silently with target account";
    // A weak reference keeps a pending sign-in from prolonging this object's life. If the object
    // is gone, the callback still gets the result, without fallback or restoring.
    std::weak_ptr<XalApi> weak = weak_from_this();
    trySignInSilently([weak, uiAllowed, previousXuid, callback](XalStatus status,
                                                                XalUserHandle user) {
      const auto self = weak.lock();
      if (!self) {
        callback(status, user);
        return;
      }
      if (uiAllowed && (status == XalStatus::UiRequired || status == XalStatus::XalError11)) {
        QUILL_LOG(Debug) << "UI required for switching account";
        // The interactive step gets the previous user, not the target, since that is whom it must
        // restore if it fails too.
        self->signInWithUiForUser(previousXuid, callback);
        return;
      }
      if (status != XalStatus::Success) {
        QUILL_LOG_BREADCRUMB(Error, xboxlive)
            << "Failed to sign-in silently while switching account. XAL Status: "
            << number(status);
        if (previousXuid.empty())
          callback(status, user);
        else
          self->restorePrevious(previousXuid, status, callback);
        return;
      }
      QUILL_LOG_BREADCRUMB(Info, xboxlive)
          << "Account was successfully switched with silent sign-in";
      callback(XalStatus::Success, user);
    });
  } else if (uiAllowed) {
    QUILL_LOG(Debug) << "No target XUID given. Performing interactive sign-in.";
    signInWithUiForUser(previousXuid, callback);
  } else {
    // Nothing to sign in: the switch ends signed out, and its waiter hears so.
    callback(XalStatus::Success, nullptr);
  }
}

void XalApi::signInWithUiForUser(const std::string& previousXuid, SignInCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(apiLock());
  // Nobody signed in yet (a window opened at start, before the silent sign-in) still leaves a
  // stored user, who must outlive a window that does not sign in.
  const std::string storedXuid = previousXuid.empty() ? getContext()->activeUser() : std::string();
  // Cleared so that the interactive sign-in does not start with an active user.
  getContext()->setActiveUser("");
  std::weak_ptr<XalApi> weak = weak_from_this();
  signInWithUi([weak, previousXuid, storedXuid, callback](XalStatus status, XalUserHandle user) {
    const auto self = weak.lock();
    if (status == XalStatus::Success || !self) {
      if (status == XalStatus::Success)
        QUILL_LOG(Info) << "Account was successfully switched with interactive sign-in";
      callback(status, user);
      return;
    }
    QUILL_LOG_BREADCRUMB(Error, xboxlive)
        << "Failed to sign-in with UI while switching account. XAL Status: " << number(status);
    if (previousXuid.empty()) {
      // Only the stored id is put back, with no sign-in, since nobody was signed in before. With
      // "123" stored and no previous user, "123" is active again and the callback gets a null
      // user.
      self->getContext()->setActiveUser(storedXuid);
      callback(status, nullptr);
    } else
      // The interactive sign-in's own status is reported, so that a closed window never reads
      // as a success.
      self->restorePrevious(previousXuid, status, callback);
  });
}

void XalApi::restorePrevious(const std::string& previousXuid,
                             XalStatus report,
                             SignInCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(apiLock());
  QUILL_LOG(Debug) << "Current active account is MSA, trying to silent sign-in with it again";
  getContext()->setActiveUser(previousXuid);
  trySignInSilently([report, callback](XalStatus status, XalUserHandle user) {
    // The caller can receive a failure status together with a valid user: the switch failed, but
    // the previous user is signed in again. A null user means that the restoring failed as well.
    callback(report, status == XalStatus::Success ? user : nullptr);
  });
}

}  // namespace io
