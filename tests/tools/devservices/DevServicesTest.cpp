#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/src/build/BuildInfo.h"
#include "common/src/build/Constants.h"
#include "common/src/net/ContentHosts.h"
#include "common/src/net/NetQueue.h"
#include "tests/common/net/NetTestSupport.h"

extern char** environ;

namespace varnok::net {
namespace {

using namespace varnok::net::testing;

// Runs quill-devservices on its fixed ports with a content directory, until destroyed.
class DevServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quill-devservices-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "content" / "objects");
    std::ofstream(root_ / "content" / "objects" / "a.bin") << "object a";
    std::ofstream(root_ / "outside.txt") << "not to be served";

    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string content = (root_ / "content").string();
    const char* argv[] = {QUILL_DEVSERVICES_PATH, "--content-dir", content.c_str(), nullptr};
    ASSERT_EQ(::posix_spawn(&child_, QUILL_DEVSERVICES_PATH, &actions, nullptr,
                            const_cast<char**>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    char buffer[256];
    pollfd readable{out[0], POLLIN, 0};
    while (output.find("ready\n") == std::string::npos &&
           ::poll(&readable, 1, static_cast<int>(kPatience / 1ms)) > 0) {
      const ssize_t n = ::read(out[0], buffer, sizeof(buffer));
      if (n <= 0)
        break;
      output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    ASSERT_NE(output.find("ready\n"), std::string::npos) << "devservices said: " << output;
  }

  void TearDown() override {
    queue_.reset();  // its idle connections would hold the services' stop
    if (child_ > 0) {
      ::kill(child_, SIGTERM);
      int status = 0;
      ::waitpid(child_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    std::filesystem::remove_all(root_);
  }

  std::shared_ptr<NetRequest> fetch(const std::string& url) {
    auto handler = std::make_shared<RecordingHandler>();
    auto request = requestTo(url, handler);
    auto done = request->getFuture();
    queue_->enqueue(request);
    EXPECT_TRUE(completes(done)) << url;
    return request;
  }

  static std::string body(const NetRequest& request) {
    return std::static_pointer_cast<RecordingHandler>(request.getHandler())->buffer;
  }

  std::filesystem::path root_;
  pid_t child_ = -1;
  std::unique_ptr<NetQueue> queue_ = std::make_unique<NetQueue>();
};

TEST_F(DevServicesTest, BothContentHostGenerationsServeTheContentDirectory) {
  const ContentHosts& hosts = ContentHosts::current();
  for (const std::string& host : {hosts.legacyContent, hosts.lanyteData}) {
    auto request = fetch("http://" + host + "/objects/a.bin");
    EXPECT_EQ(request->error.result, NetResult::Success) << host;
    EXPECT_EQ(body(*request), "object a") << host;
  }
}

TEST_F(DevServicesTest, TheLauncherContentServiceAnswersAtTheBuildsBaseUrl) {
  auto request = fetch(std::string(QUILL_LAUNCHER_CONTENT_URL) + "launcher/news.json");
  EXPECT_EQ(request->error.result, NetResult::Success);
  EXPECT_EQ(request->error.headers["Content-Type"], "application/json");
}

TEST_F(DevServicesTest, NothingOutsideTheContentDirectoryIsServed) {
  const ContentHosts& hosts = ContentHosts::current();
  auto request = fetch("http://" + hosts.legacyContent + "/objects/%2e%2e/%2e%2e/outside.txt");
  EXPECT_EQ(request->error.status, 404);
  EXPECT_EQ(body(*request).find("not to be served"), std::string::npos);
}

TEST_F(DevServicesTest, TheIdentityServiceSaysItsAccountsAreLocal) {
  const std::string identity = QUILL_XAL_IDENTITY_URL;
  auto request = fetch(identity + "/signin?redirect_uri=" + identity + "/signin/done&state=s");
  EXPECT_EQ(request->error.status, 200);
  EXPECT_NE(body(*request).find("test accounts on this machine only"), std::string::npos);
  EXPECT_NE(body(*request).find("<form"), std::string::npos);
}

TEST_F(DevServicesTest, TheLegacyAccountServersSignTheLocalAccountIn) {
  for (const std::string& base : {buildInfo().accountAuthUrl, buildInfo().accountAuthStagingUrl}) {
    auto handler = std::make_shared<RecordingHandler>();
    auto request = requestTo(base + "/authenticate", handler);
    request->method = NetRequest::Method::Post;
    request->setContentType("application/json");
    request->body = R"({"username":"cleo@quillmere.local","password":"local-cleo-3"})";
    auto done = request->getFuture();
    queue_->enqueue(request);
    ASSERT_TRUE(completes(done)) << base;
    EXPECT_EQ(request->error.status, 200) << base;
    EXPECT_NE(body(*request).find("\"accessToken\""), std::string::npos) << base;
    EXPECT_NE(body(*request).find("LocalCleo"), std::string::npos) << base;
  }
}

TEST_F(DevServicesTest, TheFranchiseAndGameServicesAnswerAtTheBuildsAddresses) {
  auto discovery = fetch(serviceAddresses().discoveryUrl);
  EXPECT_EQ(discovery->error.status, 200);
  EXPECT_NE(body(*discovery).find(R"("auth":{"prod":{"serviceUri":"http://)"), std::string::npos)
      << body(*discovery);
  auto stage = fetch(serviceAddresses().discoveryStagingUrl);
  EXPECT_NE(body(*stage).find(R"("stage":{"serviceUri")"), std::string::npos) << body(*stage);
  // The seeded profile is not given without a valid access token.
  auto profile = fetch(std::string(QUILL_SERVICES_API_PRODUCTION_URL) + "/quillmere/profile");
  EXPECT_EQ(profile->error.status, 401);
}

}  // namespace
}  // namespace varnok::net
