#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "launcher/core/io/gamecore/GamecoreApi.h"
#include "launcher/core/io/xal/XalContext.h"
#include "launcher/core/io/xal/XalStatus.h"
#include "launcher/xal/Xal.h"

namespace io {

// The program's one entry to the sign-in library. Creates the library's context (which
// initialises the library), serialises every call under one process-wide recursive lock, runs
// each asynchronous call on the task-queue worker, turns every HRESULT into an XalStatus and keeps
// the storage's active user in step with sign-in and sign-out. After shutdown every call answers
// NotInitialized (2) without reaching the library.
//
// Made once with make_shared by the user identity, its only user. Asynchronous calls run their
// callback once: on the worker thread when the library completes, or at once on the caller's
// thread when the call cannot start. Any thread may call.
class XalApi : public std::enable_shared_from_this<XalApi> {
 public:
  using SignInCallback = std::function<void(XalStatus, XalUserHandle)>;
  using StatusCallback = std::function<void(XalStatus)>;
  using TokenCallback = std::function<void(XalStatus, std::string token)>;
  using PictureCallback = std::function<void(XalStatus, std::string bytes)>;

  struct XalEventCallbackContext {
    std::weak_ptr<XalContext> context;
    std::uint64_t token = 0;
  };

  XalApi(varnok::filesystem::base_filesystem* filesystem,
         varnok::filesystem::path directory,
         std::shared_ptr<EventThread> saveThread,
         std::shared_ptr<ISecureTokenStorage> secureStorage,
         std::shared_ptr<xasync::TaskQueueWorker> worker);
  XalApi(const XalApi&) = delete;
  XalApi& operator=(const XalApi&) = delete;
  // Without an explicit shutdown, logs a Warning and shuts down.
  ~XalApi();

  // Unregisters the user-change handler and shuts the worker down (cancel, the library's
  // clean-up, queue termination).
  void shutdown();
  // The context, for assigning its public callbacks.
  std::shared_ptr<XalContext> getContext() const { return context; }

  // A success makes the user the storage's active user. A failed silent sign-in forgets the
  // active user only when the refresh key was refused or missing (UiRequired); a failed
  // interactive one always does.
  void trySignInSilently(SignInCallback callback);
  void signInWithUi(SignInCallback callback);
  // A success closes the handle. An evicting sign-out whose keys could not be removed (a locked
  // keyring) signs out and closes the handle all the same, but answers NotReady (26). Any other
  // answer leaves the handle the caller's; the callback runs once on every path, a sign-out
  // dropped because the queue closed before it completed answering Cancelled (22).
  void signOut(XalUserHandle user, StatusCallback callback, bool evict);
  void getTokenAndSignature(XalUserHandle user,
                            const std::string& url,
                            bool forceRefresh,
                            TokenCallback callback);
  void getGamerPicture(XalUserHandle user, XalGamerPictureSize size, PictureCallback callback);
  void resolveIssueWithUi(XalUserHandle user, const std::string& url, StatusCallback callback);

  XalStatus getGamertag(XalUserHandle user, XalGamertagComponent component, std::string& out);
  // `out` becomes the decimal XUID; left unchanged on failure.
  XalStatus getUserId(XalUserHandle user, std::string& out);
  XalStatus getUserState(XalUserHandle user, bool& signedIn);
  // Signs out and waits on the calling thread for the library; 0 at once without a user.
  XalStatus signOutAndWait(XalUserHandle user, bool evict);
  // Removes the stored data of the user; true when nothing of it is left (false also before
  // the library is initialised).
  bool removeUser(const std::string& xuid);
  void registerUserChangeHandler(std::shared_ptr<gamecore::GamecoreApi> gamecore);

  // Moves the library from `current` to the target: signs `current` out keeping its data, then
  // signs the target in (silently when its XUID is given, with the window when needed and
  // allowed) and falls back to signing the previous user in again. The callback runs once: a
  // failed switch reports the target's status with the previous user's handle when that user
  // came back; no target without UI reports 0 and no user. After shutdown it answers
  // NotInitialized with `current` itself, which it never signed out.
  void switchAccount(XalUserHandle current,
                     std::optional<std::string> targetXuid,
                     bool uiAllowed,
                     SignInCallback callback);
  // Clears the storage's active user, then signs in with the window; the result goes to the
  // switch's interactive continuation. A window that does not sign in signs `previousXuid` in
  // again when one is given; otherwise it puts back the stored active user, so that a later
  // silent sign-in still finds that user.
  void signInWithUiForUser(const std::string& previousXuid, SignInCallback callback);

  static XalStatus statusFromHResult(HRESULT result);
  // The library's user-change entry; `context` is an XalEventCallbackContext.
  static void onUserChangeEvent(void* context, std::uint64_t localId, std::int32_t change);

 private:
  template <class Data>
  void startTask(std::unique_ptr<Data> data,
                 std::function<void(XAsyncBlock*, Data&)> completion,
                 const std::function<HRESULT(XAsyncBlock*)>& start,
                 const std::function<void(XalStatus)>& failed);
  void signIn(bool withUi, SignInCallback callback);
  // Signs the previous user in again silently after a failed switch; `report` sets the status.
  void restorePrevious(const std::string& previousXuid, XalStatus report, SignInCallback callback);

  // The process-wide API lock, and whether the facade is initialised (guarded by the lock).
  static std::recursive_mutex& apiLock();
  static bool initialized;

  std::shared_ptr<XalContext> context;
  std::shared_ptr<XalEventCallbackContext> userChangeContext;
};

}  // namespace io
