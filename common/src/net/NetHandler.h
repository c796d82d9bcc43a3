#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok::net {

class NetRequest;

// Receives a request's answer and decides, after each attempt, whether it is finished.
// The network queue calls it on its worker thread, or on the caller's thread for a request its
// caller runs (NetQueue::perform; a request refused by a stopped queue gets its one finalize()
// on the thread that queued it), never while holding the queue's lock.
// Per attempt: onAttemptStart(), any number of onData()/onProgress(), then one finalize().
// Handlers must not block for long: every other transfer of the queue waits meanwhile.
class NetHandler {
 public:
  enum class FinishAction : std::int32_t { finalized = 0, failed = 1, retry = 2 };

  virtual ~NetHandler();
  // Default: finalized on Success; retry when the address could move to the other content-host
  // generation (it is moved); failed otherwise.
  virtual FinishAction finalize(NetRequest* request);
  // 0 accepts the data; anything else ends the transfer as a handler write failure, and so
  // does an exception (the queue catches it). Default: discards the data.
  virtual std::int32_t onData(NetRequest* request, const char* data, std::size_t length);
  // done and total count download and upload bytes together. An exception (caught by the
  // queue) aborts the transfer. Default: nothing.
  virtual void onProgress(NetRequest* request, std::int64_t done, std::int64_t total);
  // Called before every attempt, whether or not it reaches the network, so that a handler
  // that collects the body starts each attempt empty. Default: nothing.
  virtual void onAttemptStart(NetRequest* request);
};

}  // namespace varnok::net
