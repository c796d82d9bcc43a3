/*
 * Starts the sign-in library's asynchronous calls and turns their results into an XalStatus for
 * the caller's callback. Such a method checks `initialized` under apiLock(), packs its callback
 * and the shared XalContext into a small struct, and hands that to startTask with three functions:
 * one starts the library call, one reads its result, one answers a failed start. Completions run
 * later on the worker, while a refused start is answered on the caller's thread. Sign-in also
 * updates the storage's active user, and sign-out answers through a SignOutAnswer because several
 * paths can end it. The getters skip the worker and ask the library directly.
 */
#include "launcher/core/io/xal/XalApi.h"

#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "common/src/logging/LogStatements.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/xal/XalResults.h"

namespace io {
namespace {

// Travels with the task from signIn to its completion, which can run after signIn has returned.
// `withUi` must match the library call that was started, because it selects the function that
// reads the result.
struct SignInContext {
  XalApi::SignInCallback callback;
  bool withUi = false;
  // Keeps the context, and the storage inside it, alive for as long as the task's data exists.
  std::shared_ptr<XalContext> context;
};

// The one answer of a sign-out, shared by its completion and its failed start. A sign-out that
// ends unanswered (its task dropped because the queue closed before it completed) answers
// Cancelled as it goes, so that its caller always learns that the handle is still its own.
class SignOutAnswer {
 public:
  SignOutAnswer(XalApi::StatusCallback callback, bool evict, std::shared_ptr<XalContext> context)
      : callback_(std::move(callback)), evict_(evict), context_(std::move(context)) {}
  SignOutAnswer(const SignOutAnswer&) = delete;
  SignOutAnswer& operator=(const SignOutAnswer&) = delete;
  ~SignOutAnswer() {
    // An exception leaving a destructor would end the process, so the callback and enableClear()
    // are both covered here. After a normal answer callback_ is already null and this call does
    // nothing.
    try {
      give(XalStatus::Cancelled);
    } catch (...) {
      QUILL_LOG(Error) << "Answering a dropped sign-out failed with an exception";
    }
  }

  // The first call answers (a sign-out that keeps the data lets the storage clear again);
  // later ones change nothing.
  void give(XalStatus status) {
    // Emptied before it is called, so a callback that throws or leads back here is not run a
    // second time.
    const XalApi::StatusCallback callback = std::exchange(callback_, nullptr);
    if (!callback)
      return;
    // Undoes the disableClear() that signOut made for a sign-out without eviction. It comes before
    // the callback so that the storage can clear again even when the callback throws.
    if (!evict_)
      context_->enableClear();
    callback(status);
  }

 private:
  XalApi::StatusCallback callback_;
  bool evict_;
  std::shared_ptr<XalContext> context_;
};

struct SignOutContext {
  XalUserHandle user = nullptr;
  // Read before the sign-out starts: the completion closes the handle before it removes the stored
  // keys, and by then the id can no longer be asked for.
  std::string xuid;
  bool evict = false;
  std::shared_ptr<XalContext> context;
  std::shared_ptr<SignOutAnswer> answer;
};

struct TokenContext {
  XalApi::TokenCallback callback;
  std::shared_ptr<XalContext> context;
};

struct GamerPicContext {
  XalApi::PictureCallback callback;
  std::shared_ptr<XalContext> context;
};

struct OperationContext {
  XalApi::StatusCallback callback;
  std::shared_ptr<XalContext> context;
};

// Keyed by the unsigned form of the code, since failure codes have the top bit set and are
// negative as an HRESULT. 0x89235107 and 0x80070057 both give InvalidArgument, so a status cannot
// be turned back into one code.
const std::map<std::uint32_t, XalStatus>& statusTable() {
  static const std::map<std::uint32_t, XalStatus> table = {
      {0x00000000, XalStatus::Success},
      {0x89235100, XalStatus::NotInitialized},
      {0x89235101, XalStatus::XalError01},
      {0x89235102, XalStatus::XalError02},
      {0x89235103, XalStatus::UserSetFull},
      {0x89235104, XalStatus::XalError04},
      {0x89235105, XalStatus::DuplicatedUser},
      {0x89235106, XalStatus::NetworkError},
      {0x89235107, XalStatus::InvalidArgument},
      {0x80070057, XalStatus::InvalidArgument},
      {0x89235108, XalStatus::UiRequired},
      {0x89235109, XalStatus::XalError09},
      {0x8923510A, XalStatus::XalError0A},
      {0x8923510C, XalStatus::XalError0C},
      {0x8923510D, XalStatus::XalError0D},
      {0x8923510E, XalStatus::XalError0E},
      {0x8923510F, XalStatus::XalError0F},
      {0x89235110, XalStatus::XalError10},
      {0x89235111, XalStatus::XalError11},
      {0x89235112, XalStatus::XalError12},
      {0x89235113, XalStatus::XalError13},
      {0x8923510B, XalStatus::XalError0B},
      {0x80004004, XalStatus::Cancelled},
      {0x87DD0013, XalStatus::ServiceError0013},
      {0x80080300, XalStatus::WindowsStoreError},
      {0x80004005, XalStatus::GeneralFailure},
      {0x80070015, XalStatus::NotReady},
      {0x80072EE2, XalStatus::Timeout},
      {0x87DD002A, XalStatus::XboxServiceError},
      {0x8086000B, XalStatus::SuspiciousAccountActivity},
      {0x80072EE7, XalStatus::ServerAddressError},
      {0x87DD0006, XalStatus::ServiceOutage},
      {0x80072F8F, XalStatus::ContentDecodeError},
      {0x87DD0004, XalStatus::WindowsStoreNetworkError},
      {0x80072EFE, XalStatus::ConnectionTerminatedAbnormally},
      {0x8004882E, XalStatus::AccountCredentialsError},
      {0x8086000A, XalStatus::UnusualActivity},
      {0x80072EFD, XalStatus::WindowsStoreConnectionError},
      {0x80190193, XalStatus::Forbidden},
  };
  return table;
}

}  // namespace

// One flag for the process, not one per object: a second XalApi would share it, and shutting
// either down makes both refuse calls.
bool XalApi::initialized = false;

// Recursive because methods call one another while holding it: signOutAndWait calls signOut, which
// calls getUserId, and the destructor calls shutdown. A plain mutex would deadlock there.
std::recursive_mutex& XalApi::apiLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Looks the code up as unsigned: Cancelled arrives as -2147467260, which casts to 0x80004004 and
// is found. Only 0 maps to Success; a code without an entry is logged in hex and becomes
// Unhandled.
XalStatus XalApi::statusFromHResult(HRESULT result) {
  const auto found = statusTable().find(static_cast<std::uint32_t>(result));
  if (found != statusTable().end())
    return found->second;
  // Eight hex digits and the terminator take 9 of the 16 bytes.
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<std::uint32_t>(result));
  QUILL_LOG_REPORT(Error) << "Unhandled HRESULT passed from Xal, hex value: " << hex;
  return XalStatus::Unhandled;
}

XalApi::XalApi(varnok::filesystem::base_filesystem* filesystem,
               varnok::filesystem::path directory,
               std::shared_ptr<EventThread> saveThread,
               std::shared_ptr<ISecureTokenStorage> secureStorage,
               std::shared_ptr<xasync::TaskQueueWorker> worker) {
  std::lock_guard<std::recursive_mutex> lock(apiLock());
  context = std::make_shared<XalContext>(filesystem, std::move(directory), std::move(saveThread),
                                         std::move(secureStorage), std::move(worker));
  // Set last, so that an exception while building the context does not let calls through to a null
  // `context`.
  initialized = true;
}

XalApi::~XalApi() {
  {
    std::lock_guard<std::recursive_mutex> lock(apiLock());
    if (initialized) {
      QUILL_LOG(Warning) << "XALApi destruction called without explicit shutdown";
      shutdown();
    }
  }
  // Done after the lock is released, so that the context's teardown does not run under the API
  // lock when this is its last owner.
  context.reset();
}

void XalApi::shutdown() {
  std::lock_guard<std::recursive_mutex> lock(apiLock());
  if (!initialized)
    return;
  // The gaming-services API refuses the registration, so there is nothing to unregister here.
  userChangeContext.reset();
  // Only the worker stops here. The context object stays until the destructor, so getContext()
  // still returns it after a shutdown.
  context->shutdownWorker();
  initialized = false;
}

// Callers hold apiLock() and have checked `initialized`. `start` runs here, before startTask
// returns, so what it refers to need last no longer than that. `completion` and a copy of `failed`
// stay with the task and can run later on the worker, so they must own what they capture. If
// `start` returns 0x89235108, for example, `failed` gets UiRequired on the caller's thread.
template <class Data>
void XalApi::startTask(std::unique_ptr<Data> data,
                       std::function<void(XAsyncBlock*, Data&)> completion,
                       const std::function<HRESULT(XAsyncBlock*)>& start,
                       const std::function<void(XalStatus)>& failed) {
  const auto worker = context->getWorker();
  // A completion that throws becomes a failed one: the caller hears of it, the worker goes on.
  auto guardedCompletion = [completion = std::move(completion), failed](XAsyncBlock* block,
                                                                       Data& call) {
    try {
      completion(block, call);
    } catch (...) {
      QUILL_LOG(Error) << "A sign-in library completion failed with an exception";
      // `failed` ends in the caller's callback, which can throw as well; this second guard keeps
      // that exception from leaving the worker's thread.
      try {
        failed(XalStatus::GeneralFailure);
      } catch (...) {
        QUILL_LOG(Error) << "Reporting the failed completion failed with an exception";
      }
    }
  };
  const auto block = worker->createTask<Data>(std::move(data), std::move(guardedCompletion));
  const HRESULT started = start(block.get());
  if (FAILED(started)) {
    // A call that did not start brings no completion, so the task and its data are taken back
    // before the failure is reported.
    worker->removeTask(block);
    failed(statusFromHResult(started));
  }
}

void XalApi::signIn(bool withUi, SignInCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(apiLock());
  if (!initialized) {
    callback(XalStatus::NotInitialized, nullptr);
    return;
  }
  // After the library's result: the storage's active user follows the signed-in user. It is
  // forgotten only when the service refused the refresh key (or the window's sign-in failed):
  // a network failure, a time-out, a server error or a locked keyring keep it for the next try.
  std::weak_ptr<XalApi> weak = weak_from_this();
  // Used for the completion and for a failed start, so both treat the active user alike. The weak
  // pointer keeps a pending sign-in from holding the XalApi alive; once that is gone the callback
  // still gets its answer, but the storage is left as it is. The storage is updated before the
  // callback, which therefore sees the new active user. A silent attempt ending in NetworkError
  // takes neither branch and changes nothing.
  auto wrapped = [weak, callback, withUi](XalStatus status, XalUserHandle user) {
    const auto self = weak.lock();
    if (self && status == XalStatus::Success) {
      std::string xuid;
      self->getUserId(user, xuid);
      self->context->setActiveUser(xuid);
    } else if (self && (withUi || status == XalStatus::UiRequired)) {
      self->context->setActiveUser("");
    }
    callback(status, user);
  };
  auto data = std::make_unique<SignInContext>(SignInContext{wrapped, withUi, context});
  startTask<SignInContext>(
      std::move(data),
      [](XAsyncBlock* block, SignInContext& call) {
        // Stays null unless the library fills it in, so a failure normally reaches the callback
        // without a user.
        XalUserHandle user = nullptr;
        const HRESULT result = call.withUi ? XalAddUserWithUiResult(block, &user)
                                           : XalTryAddDefaultUserSilentlyResult(block, &user);
        if (call.withUi)
          QUILL_LOG(Debug) << "Result SignInCallback: " << result;
        call.callback(statusFromHResult(result), user);
      },
      [withUi](XAsyncBlock* block) {
        const HRESULT started = withUi ? XalAddUserWithUiAsync(0, block)
                                       : XalTryAddDefaultUserSilentlyAsync(0, block);
        if (withUi)
          QUILL_LOG(Debug) << "Result SignInCall: " << started;
        return started;
      },
      [wrapped](XalStatus status) { wrapped(status, nullptr); });
}

void XalApi::trySignInSilently(SignInCallback callback) {
  signIn(false, std::move(callback));
}

void XalApi::signInWithUi(SignInCallback callback) {
  signIn(true, std::move(callback));
}

// An early NotInitialized answer comes before disableClear(), so it leaves nothing to undo. From
// there on the answer goes through the shared SignOutAnswer, whichever path ends the sign-out.
void XalApi::signOut(XalUserHandle user, StatusCallback callback, bool evict) {
  std::lock_guard<std::recursive_mutex> lock(apiLock());
  if (!initialized) {
    callback(XalStatus::NotInitialized);
    return;
  }
  auto data = std::make_unique<SignOutContext>();
  data->user = user;
  getUserId(user, data->xuid);
  data->evict = evict;
  data->context = context;
  // Must come before the start: the completion, and with it the matching enableClear(), can run on
  // the worker before startTask returns. In the other order the disabling could come last and stay
  // in force.
  if (!evict)
    context->disableClear();
  data->answer = std::make_shared<SignOutAnswer>(std::move(callback), evict, context);
  // Taken before `data` is moved away. If the start fails, removing the task can drop the task's
  // own reference; without this one the SignOutAnswer could be destroyed there and answer
  // Cancelled before `failed` gives the real status.
  const std::shared_ptr<SignOutAnswer> answer = data->answer;
  startTask<SignOutContext>(
      std::move(data),
      [](XAsyncBlock* block, SignOutContext& call) {
        const HRESULT result = XalSignOutUserResult(block);
        if (SUCCEEDED(result)) {
          XalUserCloseHandle(call.user);
          // Goes to the context and not to XalApi::removeUser, which takes apiLock():
          // signOutAndWait holds that lock on another thread while it waits for this very
          // completion.
          if (call.evict && !call.context->removeUser(call.xuid)) {
            // Signed out, but the keys are still stored: the caller must not think them gone.
            QUILL_LOG(Warning) << "Sign-out could not remove the user's keys";
            call.answer->give(XalStatus::NotReady);
            return;
          }
        }
        call.answer->give(statusFromHResult(result));
      },
      [user](XAsyncBlock* block) { return XalSignOutUserAsync(user, block); },
      [answer](XalStatus status) { answer->give(status); });
}

void XalApi::getTokenAndSignature(XalUserHandle user,
                                  const std::string& url,
                                  bool forceRefresh,
                                  TokenCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(apiLock());
  if (!initialized) {
    callback(XalStatus::NotInitialized, "");
    return;
  }
  startTask<TokenContext>(
      std::make_unique<TokenContext>(TokenContext{callback, context}),
      [](XAsyncBlock* block, TokenContext& call) {
        // The result is read in two steps: the library first tells the size, then fills a buffer
        // of that size. `data` points into this buffer, so the token has to be copied out before
        // the buffer goes.
        std::size_t size = 0;
        HRESULT result = XalUserGetTokenAndSignatureSilentlyResultSize(block, &size);
        QUILL_LOG(Debug) << "Result GetToken Size: " << result;
        if (FAILED(result)) {
          call.callback(statusFromHResult(result), "");
          return;
        }
        std::vector<char> buffer(size, '\0');
        XalUserGetTokenAndSignatureData* data = nullptr;
        result = XalUserGetTokenAndSignatureSilentlyResult(block, size, buffer.data(), &data,
                                                           nullptr);
        QUILL_LOG(Debug) << "Result GetToken Result: " << result;
        // A zero tokenSize has to stop here, because tokenSize - 1 below would wrap round to a
        // huge length.
        if (FAILED(result) || !data || data->tokenSize == 0) {
          call.callback(statusFromHResult(result), "");
          return;
        }
        // tokenSize counts the terminating null, which is left off: a tokenSize of 5 gives a token
        // of 4 characters.
        std::string token(data->token, data->tokenSize - 1);
        // Scrubbed from logs and crash reports from the moment it arrives.
        SentryAPI::addToLoggingBlacklist(token);
        call.callback(statusFromHResult(result), std::move(token));
      },
      [user, url, forceRefresh](XAsyncBlock* block) {
        // `args` only borrows the header and the URL text, so both must stay in scope until the
        // start call below has returned.
        const XalHttpHeader header{"Connection", "Keep-Alive"};
        XalUserGetTokenAndSignatureArgs args{};
        args.method = "GET";
        args.url = url.c_str();
        args.headerCount = 1;
        args.headers = &header;
        args.forceRefresh = forceRefresh;
        args.allUsers = false;
        const HRESULT started = XalUserGetTokenAndSignatureSilentlyAsync(user, &args, block);
        QUILL_LOG(Debug) << "Result GetTokenCall: " << started;
        return started;
      },
      [callback](XalStatus status) { callback(status, ""); });
}

void XalApi::getGamerPicture(XalUserHandle user,
                             XalGamerPictureSize size,
                             PictureCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(apiLock());
  if (!initialized) {
    callback(XalStatus::NotInitialized, "");
    return;
  }
  startTask<GamerPicContext>(
      std::make_unique<GamerPicContext>(GamerPicContext{callback, context}),
      [](XAsyncBlock* block, GamerPicContext& call) {
        std::size_t bytes = 0;
        const HRESULT result = XalUserGetGamerPictureResultSize(block, &bytes);
        if (FAILED(result)) {
          call.callback(statusFromHResult(result), "");
          return;
        }
        // The string serves as a byte buffer and keeps its full length, since picture data may
        // contain zero bytes. After a failed read the caller gets an empty string, not a partly
        // filled one.
        std::string buffer(bytes, '\0');
        const HRESULT read = XalUserGetGamerPictureResult(block, bytes, buffer.data());
        call.callback(statusFromHResult(read), FAILED(read) ? std::string() : buffer);
      },
      [user, size](XAsyncBlock* block) { return XalUserGetGamerPictureAsync(user, size, block); },
      [callback](XalStatus status) { callback(status, ""); });
}

void XalApi::resolveIssueWithUi(XalUserHandle user,
                                const std::string& url,
                                StatusCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(apiLock());
  if (!initialized) {
    callback(XalStatus::NotInitialized);
    return;
  }
  // `callback` already takes just a status, so it also serves directly as the failed-start answer.
  startTask<OperationContext>(
      std::make_unique<OperationContext>(OperationContext{callback, context}),
      [](XAsyncBlock* block, OperationContext& call) {
        call.callback(statusFromHResult(XalUserResolveIssueWithUiResult(block)));
      },
      [user, url](XAsyncBlock* block) {
        return XalUserResolveIssueWithUiAsync(user, url.c_str(), block);
      },
      callback);
}

XalStatus XalApi::getGamertag(XalUserHandle user,
                              XalGamertagComponent component,
                              std::string& out) {
  std::lock_guard<std::recursive_mutex> lock(apiLock());
  if (!initialized) {
    out.clear();
    return XalStatus::NotInitialized;
  }
  const std::size_t size = XalUserGetGamertagSize(user, component);
  std::vector<char> buffer(size, '\0');
  const HRESULT result = XalUserGetGamertag(user, component, size, buffer.data(), nullptr);
  // Cut at the first null, so the terminator does not end up in the string: a buffer of 4 holding
  // "abc" and a null gives "abc". strnlen stays within the buffer if there is no null, and size 0
  // is kept apart because an empty vector's data() may be null.
  out = size == 0 ? std::string() : std::string(buffer.data(), strnlen(buffer.data(), size));
  return statusFromHResult(result);
}

XalStatus XalApi::getUserId(XalUserHandle user, std::string& out) {
  std::lock_guard<std::recursive_mutex> lock(apiLock());
  if (!initialized)
    return XalStatus::NotInitialized;
  // The id goes to a local first, so that `out` changes only after the library has reported
  // success.
  std::uint64_t xuid = 0;
  const HRESULT result = XalUserGetId(user, &xuid);
  if (SUCCEEDED(result))
    out = std::to_string(xuid);
  return statusFromHResult(result);
}

// `signedIn` is reset before the first return, so it never keeps the caller's old value. No user
// counts as a successful answer of "not signed in", without a library call.
XalStatus XalApi::getUserState(XalUserHandle user, bool& signedIn) {
  std::lock_guard<std::recursive_mutex> lock(apiLock());
  signedIn = false;
  if (!initialized)
    return XalStatus::NotInitialized;
  if (!user)
    return XalStatus::Success;
  XalUserState state = XalUserState_SignedOut;
  const HRESULT result = XalUserGetState(user, &state);
  signedIn = SUCCEEDED(result) && state == XalUserState_SignedIn;
  return statusFromHResult(result);
}

// Holds apiLock() for the whole wait, so other API calls block until the sign-out has ended. It
// must not be called on the worker's thread, for instance from a sign-in callback, because the
// completion it waits for runs there.
XalStatus XalApi::signOutAndWait(XalUserHandle user, bool evict) {
  std::lock_guard<std::recursive_mutex> lock(apiLock());
  if (!user)
    return XalStatus::Success;
  // Shared because std::function needs a copyable callback and a promise can only be moved. An
  // answer given before the wait begins, as after a failed start, is kept in the promise and get()
  // returns at once.
  auto done = std::make_shared<std::promise<XalStatus>>();
  auto result = done->get_future();
  signOut(
      user, [done](XalStatus status) { done->set_value(status); }, evict);
  return result.get();
}

bool XalApi::removeUser(const std::string& xuid) {
  std::lock_guard<std::recursive_mutex> lock(apiLock());
  return initialized && context->removeUser(xuid);
}

void XalApi::registerUserChangeHandler(std::shared_ptr<gamecore::GamecoreApi> gamecore) {
  std::lock_guard<std::recursive_mutex> lock(apiLock());
  if (!gamecore) {
    QUILL_LOG(Info) << "Missing dependent API during initialization";
    return;
  }
  // A second call changes nothing while a registration exists; after a failed one the pointer is
  // null again, so a later call can retry.
  if (userChangeContext)
    return;
  userChangeContext = std::make_shared<XalEventCallbackContext>();
  // Filled before the registration, because an event can arrive as soon as the address is handed
  // over. The weak reference keeps the registration from holding the XalContext alive.
  userChangeContext->context = context;
  const HRESULT result = gamecore->registerUserChangeEventHandler(
      userChangeContext.get(), &XalApi::onUserChangeEvent, &userChangeContext->token);
  if (FAILED(result)) {
    QUILL_LOG(Warning) << "Failed to register user callback: " << result;
    userChangeContext.reset();
  }
}

void XalApi::onUserChangeEvent(void* callbackContext, std::uint64_t localId, std::int32_t change) {
  QUILL_LOG(Debug) << "Got signal for user change for LXUID(" << localId << ")";
  if (change == static_cast<std::int32_t>(XalUserStateChange::SignedOut)) {
    QUILL_LOG(Info) << "Ignoring signed out state";
    return;
  }
  // Checked before the cast below, so that only values from 0 to PrivilegesChanged become an
  // XalUserStateChange.
  if (change < 0 || change > static_cast<std::int32_t>(XalUserStateChange::PrivilegesChanged)) {
    QUILL_LOG(Warning) << "Unsupported change: " << change;
    QUILL_LOG(Info) << "Unsupported event type, skipping event";
    return;
  }
  const auto* registered = static_cast<XalEventCallbackContext*>(callbackContext);
  if (!registered) {
    QUILL_LOG(Warning) << "Missing Context";
    return;
  }
  // The strong reference keeps the context alive until onUserChange has returned, even if its
  // owner lets go meanwhile.
  const auto target = registered->context.lock();
  if (!target) {
    QUILL_LOG(Warning) << "Missing Xal Context";
    return;
  }
  target->onUserChange(static_cast<XalUserStateChange>(change), localId);
}

}  // namespace io
