/*
 * Drives a resource manager whose cached-content provider downloads from a local fake, and checks
 * whether an answer comes from the cache, from the service or from the next provider. A test puts
 * bodies into the fake, loads a path and compares the answer and the number of requests in the
 * fake's journal. The cache is one instance for the whole process, so the fixture resets it before
 * and after each test and gives it a clock that moves by hand. Outcomes arrive through a promise,
 * because a download finishes later.
 */
#include <gtest/gtest.h>

#include <future>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "launcher/browser/ResourceManager.h"
#include "launcher/cef_ui/CachedContentProvider.h"
#include "launcher/cef_ui/InternalNetworkCache.h"
#include "launcher/core/io/NetworkAwareness.h"
#include "tests/fakes/LauncherContentService.h"

namespace {

using namespace std::chrono_literals;
using browser::ResourceResponse;

// What the page got for one request: a response, or a failed load (nothing).
using Outcome = std::optional<ResourceResponse>;

// A resource manager with the cached-content provider in front of a last provider that
// answers "declined" for everything that reaches it, against the launcher-content fake, with
// the cache's clock in the test's hand.
class CachedContentProviderTest : public ::testing::Test {
 protected:
  CachedContentProviderTest() {
    EXPECT_TRUE(varnok::net::CurlApi::load());
    setNetworkAliveForTesting(true);
    InternalNetworkCache::instance().resetForTesting();
    // Entries age only when later() moves now_. The callback reads a member of this fixture, so it
    // must not be called once the fixture is gone.
    InternalNetworkCache::instance().setClockForTesting([this] { return now_; });
    queue_ = std::make_shared<varnok::net::NetQueue>();
    content_ = std::make_unique<fakes::LauncherContentService>();
    baseUrl_ = content_->url("/");
    // The provider at 50 is asked before the one at 60; what it declines goes on to the last one.
    manager_.AddProvider(std::make_unique<CachedContentProvider>(baseUrl_, fs_, queue_), 50,
                         "cached_launcher_content");
    manager_.AddProvider(std::make_unique<Declined>(), 60, "last");
  }
  ~CachedContentProviderTest() override {
    queue_.reset();
    InternalNetworkCache::instance().resetForTesting();
    setNetworkAliveForTesting(std::nullopt);
  }

  // Marks what reaches it, so a test sees that the cached-content provider declined.
  struct Declined : browser::ResourceProvider {
    bool OnRequest(const std::shared_ptr<browser::ResourceRequest>& request) override {
      ResourceResponse response;
      response.status = 299;
      response.body = std::make_shared<const std::string>("declined");
      request->Continue(response);
      return true;
    }
  };

  Outcome load(const std::string& path) {
    // The callback shares the promise, so an answer that comes after the wait below has timed out
    // still has a valid place to go.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    manager_.handle(content_->url(path), [promise](Outcome outcome) { promise->set_value(outcome); });
    if (future.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer for " << path;
      return std::nullopt;
    }
    return future.get();
  }
  std::size_t hits() const { return content_->journal().size(); }
  void later(std::chrono::seconds by) { now_ += by; }
  static std::string body(const Outcome& outcome) {
    return outcome && outcome->body ? *outcome->body : "<no body>";
  }

  varnok::filesystem::posix_filesystem fs_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  std::shared_ptr<varnok::net::NetQueue> queue_;
  std::unique_ptr<fakes::LauncherContentService> content_;
  std::string baseUrl_;
  browser::ResourceManager manager_;
};

TEST_F(CachedContentProviderTest, FirstRequestDownloadsAndAnswersWithTheTypeOfItsExtension) {
  content_->put("/launcher/news.json", R"({"n":1})");
  const Outcome got = load("/launcher/news.json");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->mimeType, "application/json");
  EXPECT_EQ(body(got), R"({"n":1})");
  EXPECT_EQ(got->headers.at("Access-Control-Allow-Origin"), "varnok://launcher");
  EXPECT_EQ(hits(), 1u);
}

// Each row starts from a body cached at time 0 and changes the fake before a second request.
struct StaleCase {
  const char* name;
  std::chrono::seconds after;
  int status;        // what the fake answers then; 0: the fake is down
  std::size_t hits;  // requests at the fake for the second load
  const char* body;  // what the page gets
};

class CachedUrlTest : public CachedContentProviderTest,
                      public ::testing::WithParamInterface<StaleCase> {};

// The rows lie on both sides of a lifetime of about 600 seconds: at 599 the stored body answers
// without a request, at 601 the service is asked again. If that request fails, with a 500 or no
// connection, the old body is still the answer.
TEST_P(CachedUrlTest, SecondRequest) {
  const StaleCase& c = GetParam();
  content_->put("/a.json", "old");
  ASSERT_EQ(body(load("/a.json")), "old");
  later(c.after);
  if (c.status == 200) content_->put("/a.json", "new");
  if (c.status == 500) content_->fail("/a.json", 500);
  // Taken after the first load, so the difference below counts only what the second load asks for.
  const std::size_t before = hits();
  if (c.status == 0) {
    // The address is built before the fake goes, since load() would need content_ for it. With the
    // fake its journal is gone too, so this row checks the body and returns before the count.
    const std::string url = content_->url("/a.json");
    content_.reset();  // nothing listens on its port any more
    auto promise = std::make_shared<std::promise<Outcome>>();
    manager_.handle(url, [promise](Outcome o) { promise->set_value(o); });
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(body(future.get()), c.body);
    return;
  }
  EXPECT_EQ(body(load("/a.json")), c.body);
  EXPECT_EQ(hits() - before, c.hits);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CachedUrlTest,
    ::testing::Values(StaleCase{"fresh_after_599s", 599s, 200, 0, "old"},
                      StaleCase{"new_body_after_601s", 601s, 200, 1, "new"},
                      StaleCase{"status_500_after_601s", 601s, 500, 1, "old"},
                      StaleCase{"down_after_601s", 601s, 0, 1, "old"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CachedContentProviderTest, NeverCachedFailuresFailTheLoadAndStoreNothing) {
  content_->fail("/500.json", 500);
  // A status of 200 alone is not enough for a body to be kept: this path must fail and leave no
  // entry, just like the 500.
  content_->fail("/empty.json", 200);
  for (const char* path : {"/500.json", "/empty.json"}) {
    SCOPED_TRACE(path);
    const std::size_t before = hits();
    EXPECT_FALSE(load(path));
    EXPECT_EQ(hits() - before, 1u);
    EXPECT_FALSE(InternalNetworkCache::instance().lookup(content_->url(path), false));
  }
  const std::string url = content_->url("/down.json");
  content_.reset();
  auto promise = std::make_shared<std::promise<Outcome>>();
  manager_.handle(url, [promise](Outcome o) { promise->set_value(o); });
  auto future = promise->get_future();
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(future.get());
  EXPECT_FALSE(InternalNetworkCache::instance().lookup(url, false));
}

TEST_F(CachedContentProviderTest, WithTheNetworkQueueReleasedRequestsAreDeclined) {
  content_->put("/a.json", "body");
  // The provider was given this queue but must not depend on it staying alive: after the release
  // it declines, and the fake sees no request.
  queue_.reset();
  const Outcome got = load("/a.json");
  ASSERT_TRUE(got);
  EXPECT_EQ(body(got), "declined");
  EXPECT_EQ(hits(), 0u);
}

TEST_F(CachedContentProviderTest, UrlsOutsideTheBaseAreDeclined) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  // The address goes to the manager directly, because load() would put the fake's base in front of
  // it.
  manager_.handle("varnok://launcher/index.html", [promise](Outcome o) { promise->set_value(o); });
  EXPECT_EQ(body(promise->get_future().get()), "declined");
}

TEST_F(CachedContentProviderTest, BodiesPastTheLimitDropTheOldestFirst) {
  // The limit counts bytes of bodies. After /1 and /2 the cache holds 8; /3 would make 12, so /1
  // goes and 8 remain.
  InternalNetworkCache::instance().setLimitForTesting(10);
  content_->put("/1", "aaaa");
  content_->put("/2", "bbbb");
  content_->put("/3", "cccc");
  content_->put("/big", "0123456789abc");
  for (const char* path : {"/1", "/2", "/3"}) {
    EXPECT_TRUE(load(path));
    // Gives each entry a time of its own, so that it is clear which one is the oldest.
    later(1s);
  }
  auto& cache = InternalNetworkCache::instance();
  EXPECT_FALSE(cache.lookup(content_->url("/1"), false)) << "the oldest entry stays";
  EXPECT_TRUE(cache.lookup(content_->url("/2"), false));
  EXPECT_TRUE(cache.lookup(content_->url("/3"), false));
  // Above the whole limit: served, not kept, and nothing else dropped for it.
  EXPECT_EQ(body(load("/big")), "0123456789abc");
  EXPECT_FALSE(cache.lookup(content_->url("/big"), false));
  EXPECT_TRUE(cache.lookup(content_->url("/3"), false));
  // A replaced body counts once.
  content_->put("/3", "dddddd");
  // Past the lifetime, so the load fetches the new body. The 4 bytes of /2 and the 6 of /3 then
  // fill the limit of 10 exactly; counting the replaced 4 bytes as well would give 14 and push /2
  // out.
  later(601s);
  EXPECT_EQ(body(load("/3")), "dddddd");
  EXPECT_TRUE(cache.lookup(content_->url("/3"), false));
  EXPECT_TRUE(cache.lookup(content_->url("/2"), false));
}

}  // namespace
