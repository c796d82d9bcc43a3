#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <string>

#include "common/src/net/DownloadToStringBufferHandler.h"
#include "launcher/core/controller/MethodParameters.h"
#include "launcher/core/controller/MethodResult.h"
#include "common/src/lanyte/SelectionStrategy.h"

namespace controller {

// The network handler of one launcher update check: collects the launcher manifest (at most
// kMaxManifestBytes, within deadline() from the start of the transfer, since a person waits on
// the answer and the check holds a worker of the pool that the page's methods share), and when the request ends picks the release this installation may take,
// records the outcome in the versions model and then answers the promise whether a launcher of
// another version is available. Never retries. Owned by its request (the network queue's
// worker calls it); the promise is answered exactly once, also when the request is dropped
// without an answer.
class UpdateCheckHandler : public varnok::net::DownloadToStringBufferHandler {
 public:
  static constexpr std::size_t kMaxManifestBytes = 4 * 1024 * 1024;
  static constexpr std::chrono::milliseconds kDeadline{60000};

  // kDeadline, unless a test set another.
  static std::chrono::milliseconds deadline();
  static void setDeadlineForTesting(std::chrono::milliseconds deadline);

  UpdateCheckHandler(lanyte::SelectionStrategy strategy, uint32_t deviceId, std::string component);
  ~UpdateCheckHandler() override;

  [[nodiscard]] std::future<MethodResult<BoolResult>> getFuture() { return promise_.get_future(); }

  FinishAction finalize(varnok::net::NetRequest* request) override;
  std::int32_t onData(varnok::net::NetRequest* request, const char* data,
                      std::size_t length) override;

 private:
  // The answer of the finished request.
  MethodResult<BoolResult> runUpdateCheck(const varnok::net::NetRequest& request);
  void answer(MethodResult<BoolResult> result);

  const lanyte::SelectionStrategy strategy_;
  const uint32_t deviceId_;
  const std::string component_;
  std::promise<MethodResult<BoolResult>> promise_;
  bool answered_ = false;
};

}  // namespace controller
