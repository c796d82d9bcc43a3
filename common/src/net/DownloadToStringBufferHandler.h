#pragma once

#include <string>

#include "common/src/net/NetHandler.h"

namespace varnok::net {

// Collects the response body in `buffer`. Derived handlers read it in their own finalize().
// `buffer` holds only the body of the current attempt: it is emptied when an attempt starts,
// so an error page of a failed attempt never precedes the body of the retry. It never holds
// more than the request's maxBodyBytes: a longer (or endlessly long, or compressed and
// expanding) body ends the transfer as Failed with the message "Response body is larger than
// <N> bytes".
class DownloadToStringBufferHandler : public NetHandler {
 public:
  DownloadToStringBufferHandler();

  std::int32_t onData(NetRequest* request, const char* data, std::size_t length) override;
  void onAttemptStart(NetRequest* request) override;

  std::string buffer;
};

}  // namespace varnok::net
