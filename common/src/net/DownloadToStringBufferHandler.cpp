/*
 * Appends body pieces to a string up to the request's limit and starts afresh with each attempt.
 */
#include "common/src/net/DownloadToStringBufferHandler.h"

#include <string>

#include "common/src/net/NetRequest.h"

namespace varnok::net {

DownloadToStringBufferHandler::DownloadToStringBufferHandler() = default;

std::int32_t DownloadToStringBufferHandler::onData(NetRequest* request,
                                                   const char* data,
                                                   std::size_t length) {
  const std::size_t limit = request ? request->maxBodyBytes : NetRequest::kDefaultMaxBodyBytes;
  // Subtracting after the size test avoids a sum that could overflow. With a limit of 10 and 8
  // bytes held, 2 more fit, while 3 are refused whole.
  if (buffer.size() > limit || length > limit - buffer.size()) {
    if (request)
      request->dataRefusal = "Response body is larger than " + std::to_string(limit) + " bytes";
    return 1;
  }
  buffer.append(data, length);
  return 0;
}

void DownloadToStringBufferHandler::onAttemptStart(NetRequest*) {
  buffer.clear();
}

}  // namespace varnok::net
