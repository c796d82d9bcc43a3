/*
 * Supports tests that drive network requests: it prepares the process once, prints results by name
 * and records what a handler was given. The environment registers itself during static
 * initialisation, so linking this code in is enough. In the recording handler, data is counted
 * first, then thrown on, refused or passed to the base class. Each finalize stores the result and
 * buffer under a mutex that the accessors also take, so tests may poll from another thread.
 */
#include "tests/common/net/NetTestSupport.h"

#include <stdlib.h>

#include <memory>
#include <stdexcept>

#include "common/src/net/CurlApi.h"
#include "tests/support/environment/TemporaryHome.h"

namespace varnok::net {

void PrintTo(NetResult result, std::ostream* out) {
  // The position in the array is the numeric value of the result, so the order matters. A negative
  // value becomes a huge size_t and prints as INVALID.
  static constexpr const char* names[] = {"None",      "Success",    "Failed", "TimedOut",
                                          "NoNetwork", "DnsFailure", "Aborted"};
  const auto index = static_cast<std::size_t>(result);
  *out << (index < std::size(names) ? names[index] : "INVALID");
}

}  // namespace varnok::net

namespace varnok::net::testing {
namespace {

// Every test of this executable: libcurl loaded, and HOME and the XDG directories in a
// temporary directory.
class NetEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<testsupport::TemporaryHome>("quill-net-test");
    ASSERT_TRUE(CurlApi::load()) << "libcurl.so.4 could not be loaded";
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<testsupport::TemporaryHome> home_;
};

// GoogleTest takes ownership of the environment; the variable exists only to make the registration
// run before main.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new NetEnvironment);

}  // namespace

NetHandler::FinishAction RecordingHandler::finalize(NetRequest* request) {
  {
    // The lock ends before the hook runs, so onFinalize may call seen() or finalizeCalls() without
    // deadlocking on this non-recursive mutex.
    std::lock_guard<std::mutex> held(mutex_);
    seen_.push_back(request->error.result);
    bodies_.push_back(buffer);
  }
  if (onFinalize)
    onFinalize(request);
  return verdict ? *verdict : DownloadToStringBufferHandler::finalize(request);
}

std::int32_t RecordingHandler::onData(NetRequest* request, const char* data, std::size_t length) {
  // Counted before the switches below, so refused and throwing chunks are included although they
  // never reach the base class.
  bytes_ += length;
  if (throwOnData)
    throw std::runtime_error("onData throws");
  if (refuseData)
    return 1;
  return DownloadToStringBufferHandler::onData(request, data, length);
}

void RecordingHandler::onProgress(NetRequest*, std::int64_t, std::int64_t) {
  if (throwOnProgress)
    throw std::runtime_error("onProgress throws");
}

std::vector<NetResult> RecordingHandler::seen() const {
  std::lock_guard<std::mutex> held(mutex_);
  return seen_;
}

std::vector<std::string> RecordingHandler::bodies() const {
  std::lock_guard<std::mutex> held(mutex_);
  return bodies_;
}

int RecordingHandler::finalizeCalls() const {
  std::lock_guard<std::mutex> held(mutex_);
  return static_cast<int>(seen_.size());
}

std::shared_ptr<NetRequest> requestTo(const std::string& url, std::shared_ptr<NetHandler> handler) {
  auto request = std::make_shared<NetRequest>(url);
  request->setHandler(std::move(handler));
  return request;
}

bool completes(std::future<void>& future) {
  return future.wait_for(kPatience) == std::future_status::ready;
}

}  // namespace varnok::net::testing
