#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/src/net/DownloadToStringBufferHandler.h"
#include "common/src/net/NetRequest.h"
#include "tests/support/environment/LogCapture.h"

namespace varnok::net {

// Test failures name results rather than numbers.
void PrintTo(NetResult result, std::ostream* out);

}  // namespace varnok::net

namespace varnok::net::testing {

using namespace std::chrono_literals;

// Generous bound for anything that should happen promptly; a failure names what was awaited.
constexpr auto kPatience = 20s;

using testsupport::LogCapture;

// A string handler that records what each finalize() saw, and can be told to refuse data, to
// throw from its transfer callbacks or to give a fixed verdict.
class RecordingHandler : public DownloadToStringBufferHandler {
 public:
  FinishAction finalize(NetRequest* request) override;
  std::int32_t onData(NetRequest* request, const char* data, std::size_t length) override;
  void onProgress(NetRequest* request, std::int64_t done, std::int64_t total) override;

  std::vector<NetResult> seen() const;
  std::vector<std::string> bodies() const;  // the buffer at each finalize
  int finalizeCalls() const;
  std::size_t bytesReceived() const { return bytes_.load(); }

  std::optional<FinishAction> verdict;          // set before enqueue
  bool refuseData = false;                      // set before enqueue
  bool throwOnData = false;                     // set before enqueue
  bool throwOnProgress = false;                 // set before enqueue
  std::function<void(NetRequest*)> onFinalize;  // set before enqueue

 private:
  mutable std::mutex mutex_;
  std::vector<NetResult> seen_;
  std::vector<std::string> bodies_;
  std::atomic<std::size_t> bytes_{0};
};

std::shared_ptr<NetRequest> requestTo(const std::string& url,
                                      std::shared_ptr<NetHandler> handler = nullptr);

// True when the future is ready within kPatience.
bool completes(std::future<void>& future);

}  // namespace varnok::net::testing
