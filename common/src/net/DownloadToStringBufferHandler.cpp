#include "common/src/net/DownloadToStringBufferHandler.h"

namespace varnok::net {

DownloadToStringBufferHandler::DownloadToStringBufferHandler() = default;

std::int32_t DownloadToStringBufferHandler::onData(NetRequest*,
                                                   const char* data,
                                                   std::size_t length) {
  buffer.append(data, length);
  return 0;
}

void DownloadToStringBufferHandler::onAttemptStart(NetRequest*) {
  buffer.clear();
}

}  // namespace varnok::net
