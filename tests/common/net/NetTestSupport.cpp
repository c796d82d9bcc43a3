#include "tests/common/net/NetTestSupport.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "common/src/logging/LogSystem.h"
#include "common/src/net/CurlApi.h"

namespace varnok::net {

void PrintTo(NetResult result, std::ostream* out) {
  static constexpr const char* names[] = {"None",      "Success",    "Failed", "TimedOut",
                                          "NoNetwork", "DnsFailure", "Aborted"};
  const auto index = static_cast<std::size_t>(result);
  *out << (index < std::size(names) ? names[index] : "INVALID");
}

}  // namespace varnok::net

namespace varnok::net::testing {
namespace {

// Every test of this executable: libcurl loaded, the network reported up (the fakes are on
// loopback, which the real check does not count), and HOME and the XDG directories in a
// temporary directory.
class NetEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/quill-net-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR"}) {
      const auto dir = home_ / name;
      std::filesystem::create_directories(dir);
      ::setenv(name, dir.c_str(), 1);
    }
    ASSERT_TRUE(CurlApi::load()) << "libcurl.so.4 could not be loaded";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

 private:
  std::filesystem::path home_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new NetEnvironment);

}  // namespace

struct LogCapture::Shared {
  std::mutex mutex;
  std::vector<std::string> lines;
};

LogCapture::LogCapture() : shared_(std::make_shared<Shared>()) {
  logging::currentLogSystem()->setSink([shared = shared_](std::string_view record) {
    std::lock_guard<std::mutex> held(shared->mutex);
    shared->lines.emplace_back(record);
  });
}

LogCapture::~LogCapture() {
  logging::currentLogSystem()->setSink([](std::string_view) {});
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> held(shared_->mutex);
  return shared_->lines;
}

std::size_t LogCapture::count(const std::string& fragment) const {
  std::size_t n = 0;
  for (const std::string& line : lines())
    n += line.find(fragment) != std::string::npos;
  return n;
}

bool LogCapture::contains(const std::string& fragment) const {
  return count(fragment) > 0;
}

NetHandler::FinishAction RecordingHandler::finalize(NetRequest* request) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    seen_.push_back(request->error.result);
    bodies_.push_back(buffer);
  }
  if (onFinalize)
    onFinalize(request);
  return verdict ? *verdict : DownloadToStringBufferHandler::finalize(request);
}

std::int32_t RecordingHandler::onData(NetRequest* request, const char* data, std::size_t length) {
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
