/*
 * Supplies the default behaviour of handlers: data and progress are ignored, and an unsuccessful
 * request is retried only while its content host can be swapped.
 */
#include "common/src/net/NetHandler.h"

#include "common/src/net/NetRequest.h"

namespace varnok::net {

NetHandler::~NetHandler() = default;

NetHandler::FinishAction NetHandler::finalize(NetRequest* request) {
  if (request->error.result == NetResult::Success)
    return FinishAction::finalized;
  // The swap changes the request itself, so it is tried only after success has been ruled out.
  if (request->swapContentHost(true))
    return FinishAction::retry;
  return FinishAction::failed;
}

std::int32_t NetHandler::onData(NetRequest*, const char*, std::size_t) {
  return 0;
}

void NetHandler::onProgress(NetRequest*, std::int64_t, std::int64_t) {}

void NetHandler::onAttemptStart(NetRequest*) {}

}  // namespace varnok::net
