/*
 * Turns what a sign-in window reports into one completion of its show-URL operation.
 * onAddressChanged compares each address with the expected one and stores the full address when it
 * matches; onSuccess then passes that to the library, while onCancel passes none. Both claim the
 * operation through takeToken, so whichever comes first wins and the other returns early.
 */
#include "launcher/core/io/xal/XalDelegateImpl.h"

#include <utility>

#include "common/src/logging/LogStatements.h"
#include "launcher/core/io/xal/XalContext.h"

namespace io {

XalDelegateImpl::XalDelegateImpl(XalPlatformOperation token,
                                 std::string finalUrl,
                                 std::shared_ptr<XalContext> context)
    : token(token), finalUrl(std::move(finalUrl)), context(std::move(context)) {}

bool XalDelegateImpl::onAddressChanged(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!token) {
    QUILL_LOG(Debug) << "XalDelegateImpl: done ";
    return true;
  }
  // A prefix match: with "app:done" expected, "app:done?code=1" matches and replaces finalUrl, so
  // onSuccess hands over the query too, while the shorter "app:" does not match.
  if (url.compare(0, finalUrl.size(), finalUrl) == 0) {
    QUILL_LOG(Debug) << "XalDelegateImpl: done";
    finalUrl = url;
    return true;
  }
  QUILL_LOG(Debug) << "XalDelegateImpl: not done";
  return false;
}

XalPlatformOperation XalDelegateImpl::takeToken() {
  std::lock_guard<std::mutex> lock(mutex);
  return std::exchange(token, nullptr);
}

void XalDelegateImpl::onSuccess() {
  QUILL_LOG(Debug) << "XalDelegateImpl: success";
  const XalPlatformOperation taken = takeToken();
  if (!taken)
    return;
  std::string reached;
  {
    std::lock_guard<std::mutex> lock(mutex);
    reached = finalUrl;
  }
  XalPlatformWebShowUrlComplete(taken, XalPlatformOperationResult_Success, reached.c_str());
  unregister(taken);
}

void XalDelegateImpl::onCancel() {
  QUILL_LOG(Debug) << "XalDelegateImpl: cancel";
  const XalPlatformOperation taken = takeToken();
  if (!taken)
    return;
  XalPlatformWebShowUrlComplete(taken, XalPlatformOperationResult_Canceled, nullptr);
  unregister(taken);
}

void XalDelegateImpl::unregister(XalPlatformOperation taken) {
  QUILL_LOG(Debug) << "XalDelegateImpl: unregister";
  context->unregisterWebView(taken);
}

}  // namespace io
