// The queue on a machine whose only network is loopback: a child process moves into a network
// namespace of its own (root only, as in CI), where nothing but "lo" exists, and talks to a
// fake there.

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetworkInterfaces.h"
#include "tests/common/net/NetTestSupport.h"
#include "tests/fakes/FakeHttpService.h"

namespace varnok::net {
namespace {

using namespace varnok::net::testing;

constexpr int kSkipped = 77;

bool bringLoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

// Runs in the child; the exit code tells the parent how it went.
int requestsInALoopbackOnlyNamespace() {
  if (::unshare(CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "no network namespace: %s\n", std::strerror(errno));
    return kSkipped;
  }
  if (!bringLoopbackUp())
    return 2;
  if (nonLoopbackInterfaceUp() != false)
    return 3;
  fakes::FakeHttpService http;
  http.route("GET", "/status",
             [](const fakes::FakeRequest&) { return fakes::FakeResponse::text("up"); });
  NetQueue queue;  // the system's network check
  auto handler = std::make_shared<RecordingHandler>();
  auto local = requestTo(http.url("/status"), handler);
  auto away = requestTo("http://192.0.2.1/status");
  auto localDone = local->getFuture();
  auto awayDone = away->getFuture();
  queue.enqueue(local);
  queue.enqueue(away);
  if (!completes(localDone) || !completes(awayDone))
    return 4;
  if (local->error.result != NetResult::Success || handler->buffer != "up") {
    std::fprintf(stderr, "loopback request: %s\n", local->error.message.c_str());
    return 5;
  }
  if (away->error.result != NetResult::NoNetwork)
    return 6;
  return 0;
}

TEST(NetQueueNamespaceTest, OnlyLoopbackUpStillReachesLoopbackAndNothingElse) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0)
    ::_exit(requestsInALoopbackOnlyNamespace());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kSkipped)
    GTEST_SKIP() << "network namespaces need root";
  // 3: another interface in the namespace; 5: the loopback request failed; 6: the other one
  // went out.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace varnok::net
