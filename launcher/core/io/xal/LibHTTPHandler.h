#pragma once

#include <cstddef>
#include <cstdint>

#include "common/src/net/NetHandler.h"
#include "launcher/xal/HttpCall.h"

namespace io {

// Carries one network-queue answer back into the sign-in library's HTTP call: body bytes as they
// arrive, then the status or the network error, the response headers, and the completion of the
// call's block. The library never has the queue retry. Made by XalHttpHook for each call; holds
// a reference to the call until it is destroyed. Runs on the network queue's thread (on the
// hook's thread for an answer from the failure cache).
class LibHTTPHandler : public varnok::net::NetHandler {
 public:
  LibHTTPHandler(HCCallHandle call, XAsyncBlock* asyncBlock);
  ~LibHTTPHandler() override;

  FinishAction finalize(varnok::net::NetRequest* request) override;
  // Refuses (aborting the transfer) when the call takes no more body.
  std::int32_t onData(varnok::net::NetRequest* request, const char* data,
                      std::size_t length) override;

 private:
  void reportSisuFailure(const varnok::net::NetRequest& request) const;

  HCCallHandle call_;
  XAsyncBlock* asyncBlock_;
  std::size_t bodyBytes_ = 0;
};

}  // namespace io
