/*
 * Runs the session's clean-up as a work item on the block's own queue, then completes the block,
 * so success is not reported before the clean-up has returned.
 */
#include "launcher/xal/XalCleanup.h"

#include "launcher/xal/XAsyncOperation.h"
#include "launcher/xal/XalSession.h"

HRESULT XalCleanupAsync(XAsyncBlock* asyncBlock) {
  HRESULT result = S_OK;
  const auto operation = xal::detail::beginAsync(asyncBlock, nullptr, nullptr, result);
  if (!operation)
    return result;
  xal::detail::submitAsyncWork(operation, [operation] {
    xal::detail::Session::instance().cleanup();
    xal::detail::completeAsync(operation, S_OK);
  });
  return S_OK;
}

HRESULT XalCleanupResult(XAsyncBlock* asyncBlock) {
  return XAsyncGetStatus(asyncBlock, false);
}
