#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/src/build/Constants.h"
#include "common/src/lanyte/ReleaseSelection.h"
#include "common/src/hash/SHA1.h"
#include "common/src/net/ContentHosts.h"
#include "common/src/net/NetQueue.h"
#include "tests/common/net/NetTestSupport.h"
#include "tests/support/json/JsonTestSupport.h"

extern char** environ;

namespace varnok::net {
namespace {

using namespace varnok::net::testing;

// The output and exit of one run of quill-devservices that ends by itself.
struct Finished {
  std::string output;
  int status = -1;
};

// Starts quill-devservices with `arguments`; its standard output and error go to `out`.
pid_t spawnDevServices(const std::vector<std::string>& arguments, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
  std::vector<char*> argv = {const_cast<char*>(QUILL_DEVSERVICES_PATH)};
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned =
      ::posix_spawn(&child, QUILL_DEVSERVICES_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

// What `fd` gives until `until` appears in it, it ends or the patience runs out.
std::string readUntil(int fd, const std::string& until) {
  std::string output;
  char buffer[256];
  pollfd readable{fd, POLLIN, 0};
  while (output.find(until) == std::string::npos &&
         ::poll(&readable, 1, static_cast<int>(kPatience / 1ms)) > 0) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0)
      break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  return output;
}

// Runs quill-devservices on ports the system picks, with a content directory and a launcher
// version of this test's own, until destroyed: whatever else listens on the fixed ports, the
// test talks to its own instance.
class DevServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quill-devservices-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    version_ = "9.9." + std::to_string(::getpid());
    std::filesystem::create_directories(root_ / "content" / "objects");
    std::ofstream(root_ / "content" / "objects" / "a.bin") << "object a of " << root_.string();
    std::ofstream(root_ / "outside.txt") << "not to be served";

    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    child_ = spawnDevServices({"--system-ports", "--content-dir", (root_ / "content").string(),
                               "--launcher-version", version_},
                              out[1]);
    ::close(out[1]);
    ASSERT_GT(child_, 0);
    const std::string output = readUntil(out[0], "ready\n");
    ::close(out[0]);
    ASSERT_NE(output.find("ready\n"), std::string::npos) << "devservices said: " << output;
    // "<name> <address>" lines, the name possibly of several words.
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      const auto space = line.rfind(' ');
      if (space != std::string::npos)
        addresses_[line.substr(0, space)] = line.substr(space + 1);
    }
  }

  // The address `name` listens on, without a trailing "/".
  std::string address(const std::string& name) {
    std::string url = addresses_[name];
    EXPECT_FALSE(url.empty()) << "no address for " << name;
    if (url.ends_with("/"))
      url.pop_back();
    return url;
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
  std::string version_;
  std::map<std::string, std::string> addresses_;
  pid_t child_ = -1;
  std::unique_ptr<NetQueue> queue_ = std::make_unique<NetQueue>();
};

TEST_F(DevServicesTest, EveryServiceListensOnAPortOfItsOwnNotTheFixedOne) {
  const ContentHosts& hosts = ContentHosts::current();
  const std::map<std::string, std::string> fixed = {
      {"legacy content", "http://" + hosts.legacyContent},
      {"lanyte data", "http://" + hosts.lanyteData},
      {"launcher content", QUILL_LAUNCHER_CONTENT_URL},
      {"identity", QUILL_XAL_IDENTITY_URL}};
  for (const auto& [name, url] : fixed) {
    EXPECT_FALSE(address(name).empty()) << name;
    EXPECT_NE(address(name) + "/", url.ends_with("/") ? url : url + "/") << name;
  }
}

TEST_F(DevServicesTest, BothContentHostGenerationsServeTheContentDirectory) {
  for (const char* name : {"legacy content", "lanyte data"}) {
    auto request = fetch(address(name) + "/objects/a.bin");
    EXPECT_EQ(request->error.result, NetResult::Success) << name;
    EXPECT_EQ(body(*request), "object a of " + root_.string()) << name;
  }
}

TEST_F(DevServicesTest, TheLauncherManifestOffersThisRunsVersion) {
  auto request = fetch(address("launcher manifest") + "/launcher/any/launcher.json");
  EXPECT_EQ(request->error.result, NetResult::Success);
  EXPECT_NE(body(*request).find(version_), std::string::npos) << body(*request);
}

TEST_F(DevServicesTest, TheLauncherContentServiceAnswersAtItsAddress) {
  auto request = fetch(address("launcher content") + "/launcher/news.json");
  EXPECT_EQ(request->error.result, NetResult::Success);
  EXPECT_EQ(request->error.headers["Content-Type"], "application/json");
}

TEST_F(DevServicesTest, NothingOutsideTheContentDirectoryIsServed) {
  auto request = fetch(address("legacy content") + "/objects/%2e%2e/%2e%2e/outside.txt");
  EXPECT_EQ(request->error.status, 404);
  EXPECT_EQ(body(*request).find("not to be served"), std::string::npos);
}

TEST_F(DevServicesTest, TheIdentityServiceSaysItsAccountsAreLocal) {
  const std::string identity = address("identity");
  auto request = fetch(identity + "/signin?redirect_uri=" + identity + "/signin/done&state=s");
  EXPECT_EQ(request->error.status, 200);
  EXPECT_NE(body(*request).find("test accounts on this machine only"), std::string::npos);
  EXPECT_NE(body(*request).find("<form"), std::string::npos);
}

TEST_F(DevServicesTest, TheLegacyAccountServersSignTheLocalAccountIn) {
  // Production and staging are printed under one name: the last one is asked.
  auto handler = std::make_shared<RecordingHandler>();
  auto request = requestTo(address("legacy accounts") + "/authenticate", handler);
  request->method = NetRequest::Method::Post;
  request->setContentType("application/json");
  request->body = R"({"username":"cleo@quillmere.local","password":"local-cleo-3"})";
  auto done = request->getFuture();
  queue_->enqueue(request);
  ASSERT_TRUE(completes(done));
  EXPECT_EQ(request->error.status, 200);
  EXPECT_NE(body(*request).find("\"accessToken\""), std::string::npos);
  EXPECT_NE(body(*request).find("LocalCleo"), std::string::npos);
}

TEST_F(DevServicesTest, TheFranchiseAndGameServicesAnswer) {
  // The franchise services are printed prod first, then stage: the name keeps the last.
  const std::string& staging = serviceAddresses().discoveryStagingUrl;
  const std::string path = staging.substr(staging.find('/', staging.find("://") + 3));
  auto stage = fetch(address("franchise services") + path);
  EXPECT_EQ(stage->error.status, 200);
  EXPECT_NE(body(*stage).find(R"("stage":{"serviceUri")"), std::string::npos) << body(*stage);
  // The seeded profile is not given without a valid access token.
  auto profile = fetch(address("game services") + "/quillmere/profile");
  EXPECT_EQ(profile->error.status, 401);
}

TEST_F(DevServicesTest, TheGameMetadataServiceOffersItsCatalogue) {
  auto manifest = fetch(address("game metadata") +
                        "/qm/game/version_manifest_v2.json?_t=2024-01-01T00:00:00Z");
  ASSERT_EQ(manifest->error.status, 200);
  for (const char* id : {"\"1.0\"", "\"1.1-pre1\"", "\"1.0-tuned\""})
    EXPECT_NE(body(*manifest).find(id), std::string::npos) << id;
  const auto url = body(*manifest).find("/v1/packages/");
  ASSERT_NE(url, std::string::npos);
  const auto end = body(*manifest).find('"', url);
  auto file = fetch(address("game metadata") + body(*manifest).substr(url, end - url));
  EXPECT_EQ(file->error.status, 200);
  EXPECT_NE(body(*file).find("\"mainClass\""), std::string::npos);
}

// The Torvanel game where the launcher looks for it: the product manifest of the "release"
// channel for this platform, whose release names a files manifest with the game's executable.
TEST_F(DevServicesTest, TheDeliveryServiceOffersTheTorvanelRelease) {
  const std::string base = address("delivery") + "/v1/products";
  auto product = fetch(lanyte::hashedManifestPath(
      "torvanel", base + "/torvanel/*/linux-x64.json", "release"));
  ASSERT_EQ(product->error.status, 200);
  EXPECT_NE(body(*product).find("\"name\":\"1.0.0\""), std::string::npos) << body(*product);
  const auto url = body(*product).find("http://");
  ASSERT_NE(url, std::string::npos);
  const auto end = body(*product).find('"', url);
  auto files = fetch(body(*product).substr(url, end - url));
  ASSERT_EQ(files->error.status, 200);
  EXPECT_NE(body(*files).find("\"torvanel\""), std::string::npos) << body(*files);
  EXPECT_NE(body(*files).find("\"executable\":true"), std::string::npos) << body(*files);
}

// Every file a root version names is served with the size and SHA-1 the version file gives,
// and the Java runtime it asks for is listed for this platform with an executable bin/java.
TEST_F(DevServicesTest, TheTinyGameIsServedAsItsVersionFileNamesIt) {
  const Json::Value manifest =
      json_test::parsed(body(*fetch(address("game metadata") + "/qm/game/version_manifest_v2.json")));
  std::string versionUrl;
  for (const Json::Value& entry : manifest["versions"])
    if (entry["id"].asString() == "1.0")
      versionUrl = entry["url"].asString();
  ASSERT_FALSE(versionUrl.empty());
  const Json::Value version = json_test::parsed(body(*fetch(versionUrl)));
  std::vector<Json::Value> downloads = {version["downloads"]["client"], version["assetIndex"],
                                        version["logging"]["client"]["file"]};
  for (const Json::Value& library : version["libraries"]) {
    if (library["downloads"].isMember("artifact"))
      downloads.push_back(library["downloads"]["artifact"]);
    for (const std::string& key : library["downloads"]["classifiers"].getMemberNames())
      downloads.push_back(library["downloads"]["classifiers"][key]);
  }
  ASSERT_EQ(downloads.size(), 5u);
  for (const Json::Value& download : downloads) {
    SCOPED_TRACE(download["url"].asString());
    const auto file = fetch(download["url"].asString());
    ASSERT_EQ(file->error.status, 200);
    EXPECT_EQ(body(*file).size(), download["size"].asUInt64());
    EXPECT_EQ(varnok::hash::sha1OfString(body(*file)), download["sha1"].asString());
  }
  const Json::Value index = json_test::parsed(body(*fetch(version["assetIndex"]["url"].asString())));
  EXPECT_TRUE(index["virtual"].asBool());
  for (const std::string& name : index["objects"].getMemberNames()) {
    const std::string hash = index["objects"][name]["hash"].asString();
    const auto object = fetch(address("game metadata") + "/assets/" + hash.substr(0, 2) + "/" + hash);
    EXPECT_EQ(varnok::hash::sha1OfString(body(*object)), hash) << name;
  }

  const std::string component = version["javaVersion"]["component"].asString();
  const Json::Value runtimes = json_test::parsed(body(*fetch(
      address("delivery") + "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json")));
  ASSERT_EQ(runtimes["linux-x64"][component].size(), 1u);
  const Json::Value release = runtimes["linux-x64"][component][0];
  const auto files = fetch(release["manifest"]["url"].asString());
  EXPECT_EQ(varnok::hash::sha1OfString(body(*files)), release["manifest"]["sha1"].asString());
  const Json::Value java = json_test::parsed(body(*files))["files"]["bin/java"];
  EXPECT_EQ(java["type"].asString(), "file");
  EXPECT_TRUE(java["executable"].asBool());
}

// On its fixed ports, a port another program holds ends the run with a message naming it,
// rather than a second server sharing the port with the first.
TEST(DevServicesFixedPortsTest, ATakenPortEndsTheRunNamingIt) {
  const std::string& host = ContentHosts::current().legacyContent;
  const std::string port = host.substr(host.rfind(':') + 1);
  // Held here unless another program holds it already: taken either way. The holder allows
  // port sharing, as a server of the HTTP library does by default, so only a devservices that
  // refuses to share can fail here.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  int yes = 1;
  ASSERT_EQ(::setsockopt(holder, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes)), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
    ASSERT_EQ(::listen(holder, 1), 0);

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t child = spawnDevServices({}, out[1]);
  ::close(out[1]);
  ASSERT_GT(child, 0);
  const std::string output = readUntil(out[0], "ready\n");
  ::close(out[0]);
  // One that bound after all is stopped, and the test fails below.
  if (output.find("ready") != std::string::npos)
    ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
  EXPECT_NE(output.find("cannot bind port " + port), std::string::npos) << output;
  EXPECT_EQ(output.find("ready"), std::string::npos) << output;
}

}  // namespace
}  // namespace varnok::net
