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

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/src/build/Constants.h"
#include "common/src/lanyte/ReleaseSelection.h"
#include "common/src/hash/SHA1.h"
#include "common/src/net/ContentHosts.h"
#include "common/src/net/NetQueue.h"
#include "tests/common/net/NetTestSupport.h"
#include "tests/support/json/JsonTestSupport.h"
#include "tools/devservices/DevServices.h"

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

// What `fd` gives until `until` appears in it, it ends or `patience` passes without a byte.
std::string readUntil(int fd, const std::string& until,
                      std::chrono::milliseconds patience = kPatience) {
  std::string output;
  char buffer[256];
  pollfd readable{fd, POLLIN, 0};
  while (output.find(until) == std::string::npos &&
         ::poll(&readable, 1, static_cast<int>(patience / 1ms)) > 0) {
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
    // Starting a dozen servers on a machine busy with a parallel test run can take a while.
    const std::string output = readUntil(out[0], "ready\n", 90s);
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
  // The root is what the page's internet probe asks.
  EXPECT_EQ(fetch(address("launcher content") + "/")->error.status, 200);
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

// The answer (head and body, at most 64 KiB of it: some routes answer without end) to one
// POST of `body` to `path` on 127.0.0.1:`port`; empty when none came.
std::string post(std::uint16_t port, const std::string& path, const std::string& body = "{}",
                 const std::string& type = "application/json") {
  const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connection < 0)
    return {};
  const timeval limit{1, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
                                type + "\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
    if (::send(connection, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t got; answer.size() < 64 * 1024 &&
                        (got = ::recv(connection, buffer, sizeof(buffer), 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(connection);
  return answer;
}

// The value of `name` in a form-encoded text ("a=1&b=2"), up to the next "&".
std::string formValue(const std::string& text, const std::string& name) {
  const auto start = text.find(name + "=");
  if (start == std::string::npos)
    return {};
  const auto value = start + name.size() + 1;
  return text.substr(value, text.find_first_of("&\r\n", value) - value);
}

// A restart keeps what a real service keeps: a user signed in before it is still signed in
// after it (the refresh key still counts), with the state in the folder the run names.
TEST(DevServicesStateTest, ARestartKeepsTheRefreshKeysItIssued) {
  char pattern[] = "/tmp/quill-devservices-state-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  devservices::DevServices::Options options;
  options.systemPorts = true;
  options.stateDirectory = std::filesystem::path(pattern) / "services";
  const auto account = devservices::DevServices::localAccounts()[0];
  std::string refresh;
  {
    devservices::DevServices services(options);
    const std::uint16_t port = services.identity()->port();
    const std::string signIn =
        post(port, "/signin",
             "email=" + account.email + "&password=" + account.password + "&state=s&redirect_uri=" +
                 services.identity()->baseUrl() + "/signin/done",
             "application/x-www-form-urlencoded");
    const std::string code = formValue(signIn, "code");
    ASSERT_FALSE(code.empty()) << signIn;
    const std::string token = post(port, "/token", "grant_type=authorization_code&code=" + code,
                                   "application/x-www-form-urlencoded");
    const auto key = token.find("\"refreshToken\"");
    ASSERT_NE(key, std::string::npos) << token;
    const auto open = token.find('"', token.find(':', key)) + 1;
    refresh = token.substr(open, token.find('"', open) - open);
  }
  devservices::DevServices restarted(options);
  const std::string renewed = post(restarted.identity()->port(), "/token",
                                   "grant_type=refresh_token&refresh_token=" + refresh,
                                   "application/x-www-form-urlencoded");
  EXPECT_EQ(renewed.rfind("HTTP/1.1 200", 0), 0u) << renewed;
  EXPECT_NE(renewed.find("\"accessToken\""), std::string::npos) << renewed;
  std::filesystem::remove_all(pattern);
}

// Requests that arrive while the services stop end, and so does the stop: every server stops
// before anything its routes call goes. Two threads post to every route of every server while
// the services are destroyed (an address or thread build reports any use of freed state).
TEST(DevServicesStopTest, RequestsArrivingWhileTheServicesStopEndAndSoDoesTheStop) {
  devservices::DevServices::Options options;
  options.systemPorts = true;
  auto services = std::make_unique<devservices::DevServices>(options);
  std::vector<std::pair<std::uint16_t, std::string>> targets;
  for (const auto& service : services->services()) {
    for (const auto& [method, path] : service.fake->routes())
      targets.emplace_back(service.fake->port(), path);
    targets.emplace_back(service.fake->port(), "/no-such-route");  // the fallback
  }
  // The services with servers of their own, at paths their routes answer.
  for (const char* path : {"/token", "/authorize", "/rp-token", "/device/register"})
    targets.emplace_back(services->identity()->port(), path);
  for (const auto& legacy : services->legacyAccounts()) {
    for (const char* path : {"/authenticate", "/refresh", "/validate", "/invalidate"})
      targets.emplace_back(legacy->port(), path);
  }
  ASSERT_GT(targets.size(), 20u);

  std::atomic<bool> stopPosting{false};
  std::atomic<std::size_t> answered{0};
  std::vector<std::thread> posters;
  for (int i = 0; i < 2; ++i) {
    posters.emplace_back([&, i] {
      for (std::size_t n = static_cast<std::size_t>(i); !stopPosting; ++n) {
        const auto& [port, path] = targets[n % targets.size()];
        if (!post(port, path).empty())
          ++answered;
      }
    });
  }
  // Every route has been reached at least once before the stop begins.
  while (answered < targets.size())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::promise<void> destroyed;
  std::future<void> stop = destroyed.get_future();
  std::thread destroyer([&] {
    services.reset();
    destroyed.set_value();
  });
  const bool ended = stop.wait_for(kPatience) == std::future_status::ready;
  stopPosting = true;
  for (std::thread& poster : posters)
    poster.join();
  if (!ended) {
    destroyer.detach();  // hung: nothing can end it
    FAIL() << "the services did not stop while requests arrived";
  }
  destroyer.join();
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
  if (::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    ASSERT_EQ(::listen(holder, 1), 0);
  }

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
