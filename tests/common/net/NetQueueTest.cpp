#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/src/net/ContentHosts.h"
#include "common/src/net/NetQueue.h"
#include "tests/common/net/NetTestSupport.h"
#include "tests/fakes/FakeHttpService.h"
#include "tests/fakes/RawSocketServer.h"
#include "tests/fakes/TestCertificate.h"

namespace varnok::net {
namespace {

using namespace varnok::net::testing;
using fakes::FakeHttpService;
using fakes::FakeRequest;
using fakes::FakeResponse;
using fakes::RawSocketServer;

std::filesystem::path freshDirectory() {
  char pattern[] = "/tmp/quill-net-cert-XXXXXX";
  return ::mkdtemp(pattern);
}

// How a test's request is run: handed to the queue's worker (enqueue) or run by the test's own
// thread (NetQueue::perform).
enum class Path { HandedToWorker, RunByCaller };

// The cases of `table` once more, each run by its caller.
template <class Case>
std::vector<Case> runByCaller(std::vector<Case> table) {
  for (Case& c : table)
    c.path = Path::RunByCaller;
  return table;
}

class NetQueueTest : public ::testing::Test {
 protected:
  NetQueueTest() { ContentHosts::setForTesting({}); }
  ~NetQueueTest() override {
    queue_.reset();
    std::filesystem::remove_all(certificateDir_);
    NetRequest::setPreferLanyteHosts(false);
  }

  // Runs `request` on `queue_` the way `path` says and waits for its completion.
  void run(const std::shared_ptr<NetRequest>& request, Path path = Path::HandedToWorker) {
    auto done = request->getFuture();
    if (path == Path::RunByCaller) {
      ASSERT_TRUE(NetQueue::perform(queue_, request));
      ASSERT_EQ(done.wait_for(0s), std::future_status::ready) << "perform returned before the end";
      return;
    }
    queue_->enqueue(request);
    ASSERT_TRUE(completes(done)) << "request to " << request->url << " did not complete";
  }

  void makeQueue() {
    queue_ = std::make_shared<NetQueue>("QuillmereLauncher/1.0", [this] { return online_.load(); });
    queue_->setCaFileForTesting(certificate_.certificatePath());
  }

  LogCapture log_;
  std::filesystem::path certificateDir_ = freshDirectory();
  fakes::TestCertificate certificate_{certificateDir_};
  FakeHttpService http_;
  FakeHttpService https_{FakeHttpService::Options{&certificate_}};
  std::unique_ptr<RawSocketServer> raw_;
  std::atomic<bool> online_{true};  // what the queue's network check answers
  std::shared_ptr<NetQueue> queue_;
};

// Counts the transfers of its requests that have started and not yet finished, on the queue's
// side: an attempt starts at onAttemptStart and ends at finalize. Unlike a count on the
// server, which may never see a connection its listen queue has not accepted yet, this sees
// every transfer the queue runs.
class ConcurrencyCountingHandler : public RecordingHandler {
 public:
  void onAttemptStart(NetRequest* request) override {
    const int now = ++running_;
    int seen = most_.load();
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
    RecordingHandler::onAttemptStart(request);
  }
  FinishAction finalize(NetRequest* request) override {
    --running_;
    return RecordingHandler::finalize(request);
  }
  int running() const { return running_.load(); }
  int most() const { return most_.load(); }

 private:
  std::atomic<int> running_{0};
  std::atomic<int> most_{0};
};

TEST_F(NetQueueTest, AtMostSixTransfersAtOnceAndTheSeventhWhenOneEnds) {
  makeQueue();
  http_.route("GET", "/item", [](const FakeRequest& r) { return FakeResponse::text(r.query); });
  http_.holdResponses(true);
  auto counter = std::make_shared<ConcurrencyCountingHandler>();
  std::vector<std::shared_ptr<NetRequest>> requests;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 12; ++i) {
    requests.push_back(requestTo(http_.url("/item?n=" + std::to_string(i)), counter));
    done.push_back(requests.back()->getFuture());
    queue_->enqueue(requests.back());
  }
  ASSERT_TRUE(http_.waitForRequests(6, kPatience)) << "six transfers did not start";
  // Every transfer the worker could start has started by now (one pass starts them all).
  EXPECT_EQ(counter->running(), 6) << "transfers beside the first six";
  std::vector<std::string> first;
  for (const FakeRequest& r : http_.journal())
    first.push_back(r.query);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"n=0", "n=1", "n=2", "n=3", "n=4", "n=5"}));

  http_.release(1);
  ASSERT_TRUE(http_.waitForRequests(7, kPatience)) << "the seventh did not start";
  EXPECT_EQ(http_.journal().back().query, "n=6");
  http_.holdResponses(false);
  for (std::size_t i = 0; i < done.size(); ++i) {
    ASSERT_TRUE(completes(done[i]));
    EXPECT_EQ(requests[i]->error.result, NetResult::Success);
    EXPECT_EQ(requests[i]->error.status, 200);
  }
  EXPECT_EQ(counter->most(), 6);
  EXPECT_LE(http_.maxConcurrent(), 6u);
}

class NetQueueOutcomeTest;

// "/trickle": a body of 4,000 bytes sent 10 at a time, four times a second.
void routeTrickle(FakeHttpService& http) {
  http.route("GET", "/trickle", [](auto&) {
    FakeResponse r = FakeResponse::text(std::string(4000, 't'));
    r.chunkSize = 10;
    r.chunkDelay = 250ms;
    return r;
  });
}

// One request against a fake that answers (or fails) in a given way.
struct OutcomeCase {
  const char* name;
  // Prepares the fakes and the request; returns the request.
  std::function<std::shared_ptr<NetRequest>(NetQueueOutcomeTest&,
                                            std::shared_ptr<RecordingHandler>)>
      make;
  NetResult seen;    // what the handler's finalize saw
  NetResult result;  // the final result
  int status;
  std::string log;  // a fragment one log record holds
  bool reported;    // whether the outcome became a crash event
  bool trustTestCa = true;
  const char* body = nullptr;  // set: what the handler's buffer holds at the end
  Path path = Path::HandedToWorker;
};
void PrintTo(const OutcomeCase& c, std::ostream* out) {
  *out << c.name;
}

class NetQueueOutcomeTest : public NetQueueTest, public ::testing::WithParamInterface<OutcomeCase> {
 public:
  FakeHttpService& http() { return http_; }
  FakeHttpService& https() { return https_; }
  fakes::TestCertificate& certificate() { return certificate_; }
  NetQueue& queue() { return *queue_; }
  RawSocketServer& raw(std::string bytes, RawSocketServer::Ending ending) {
    raw_ = std::make_unique<RawSocketServer>(RawSocketServer::Script{std::move(bytes), ending});
    return *raw_;
  }
  fakes::RefusingPort refusing;
};

TEST_P(NetQueueOutcomeTest, HandlerSeesTheTransferResult) {
  const OutcomeCase& c = GetParam();
  queue_ = std::make_shared<NetQueue>();
  if (c.trustTestCa)
    queue_->setCaFileForTesting(certificate_.certificatePath());
  auto handler = std::make_shared<RecordingHandler>();
  auto request = c.make(*this, handler);
  request->setHandler(handler);
  run(request, c.path);
  ASSERT_EQ(handler->finalizeCalls(), 1);
  ASSERT_FALSE(handler->seen().empty());
  EXPECT_EQ(handler->seen().front(), c.seen);
  EXPECT_EQ(request->error.result, c.result);
  EXPECT_EQ(request->error.status, c.status);
  EXPECT_EQ(request->error.message.empty(),
            c.seen == NetResult::Success || (c.seen == NetResult::Failed && c.status >= 400));
  EXPECT_TRUE(log_.contains(c.log)) << "no log record holds: " << c.log;
  const std::vector<std::string> reports = LogCapture::reports();
  EXPECT_EQ(!reports.empty(), c.reported)
      << (reports.empty() ? std::string("no crash event") : "crash event: " + reports.front());
  if (c.body != nullptr) {
    EXPECT_EQ(handler->buffer, c.body);
  }
}

std::shared_ptr<NetRequest> get(const std::string& url) {
  return requestTo(url);
}

std::shared_ptr<NetRequest> askingWhetherHostAnswers(std::shared_ptr<NetRequest> request) {
  request->askingWhetherHostAnswers = true;
  return request;
}

// A plain answer with a body, where the handler is what fails, in the way `flag` sets.
auto handlerFailsOnPayload(bool RecordingHandler::*flag) {
  return [flag](NetQueueOutcomeTest& t, std::shared_ptr<RecordingHandler> handler) {
    (*handler).*flag = true;
    t.http().route("GET", "/data", [](auto&) { return FakeResponse::text("payload"); });
    return get(t.http().url("/data"));
  };
}

// A server that takes 30 s to answer.
std::shared_ptr<NetRequest> slowAnswer(NetQueueOutcomeTest& t) {
  t.http().route("GET", "/slow", [](auto&) {
    FakeResponse r = FakeResponse::text("late");
    r.delayBeforeHeaders = 30s;
    return r;
  });
  return get(t.http().url("/slow"));
}

std::shared_ptr<NetRequest> trickle(NetQueueOutcomeTest& t) {
  routeTrickle(t.http());
  return get(t.http().url("/trickle"));
}

std::vector<OutcomeCase> outcomeCases() {
  return {
        OutcomeCase{"Ok",
                    [](NetQueueOutcomeTest& t, auto) {
                      t.http().route("GET", "/ok", [](auto&) { return FakeResponse::text("hi"); });
                      return get(t.http().url("/ok"));
                    },
                    NetResult::Success, NetResult::Success, 200, "NetQueue: Action finalized: ", false},
        // The error page still reaches the handler; the default verdict is failed.
        OutcomeCase{"NotFoundKeepsTheErrorPage",
                    [](NetQueueOutcomeTest& t, auto) {
                      t.http().route("GET", "/gone",
                                     [](auto&) { return FakeResponse::text("no such page", 404); });
                      return get(t.http().url("/gone"));
                    },
                    NetResult::Failed, NetResult::Failed, 404,
                    "NetQueue: Action failed in finalization: ", false, true, "no such page"},
        OutcomeCase{"TimedOut",
                    [](NetQueueOutcomeTest& t, auto) {
                      auto request = slowAnswer(t);
                      request->timeoutMs = 300;
                      return request;
                    },
                    NetResult::TimedOut, NetResult::Failed, 0, "NetQueue: Action timed out: ", false},
        // 40 bytes a second against a limit of 100 over one second.
        OutcomeCase{"TricklingBodyEndsAsTimedOut",
                    [](NetQueueOutcomeTest& t, auto) {
                      auto request = trickle(t);
                      request->lowSpeedBytesPerSecond = 100;
                      request->lowSpeedSeconds = 1;
                      return request;
                    },
                    NetResult::TimedOut, NetResult::Failed, 200, "NetQueue: Action timed out: ", false},
        OutcomeCase{"ConnectionRefused",
                    [](NetQueueOutcomeTest& t, auto) { return get(t.refusing.url("/x")); },
                    NetResult::Failed, NetResult::Failed, 0, "\" (7) : http://127.0.0.1:", true},
        // ... and logged as what it is, not as a host without an address.
        OutcomeCase{"ConnectionRefusedSaysSo",
                    [](NetQueueOutcomeTest& t, auto) { return get(t.refusing.url("/x")); },
                    NetResult::Failed, NetResult::Failed, 0,
                    "NetQueue: Connection refused, Host: 127.0.0.1", true},
        // A request that only asks whether its host answers has its answer in a refusal: no
        // fault to report.
        OutcomeCase{"ConnectionRefusedToAHostProbe",
                    [](NetQueueOutcomeTest& t, auto) {
                      return askingWhetherHostAnswers(get(t.refusing.url("/")));
                    },
                    NetResult::Failed, NetResult::Failed, 0,
                    "NetQueue: Host did not answer (\"", false},
        OutcomeCase{"DnsFailure",
                    [](NetQueueOutcomeTest& t, auto) {
                      t.http().route("POST", "/dns-query", fakes::dnsNameError());
                      t.queue().setDnsOverHttpsUrlForTesting(t.http().url("/dns-query"));
                      return get("http://files.quill-test.example/x");
                    },
                    NetResult::DnsFailure, NetResult::Failed, 0,
                    "NetQueue: Failed to contact DNS servers: http://files.quill-test.example/x", false},
        OutcomeCase{"HandlerRefusesData",
                    handlerFailsOnPayload(&RecordingHandler::refuseData),
                    NetResult::Failed, NetResult::Failed, 200,
                    "NetQueue: Action failed in handler write: ", true},
        // An exception must not unwind through libcurl: it counts as a refusal of the data.
        OutcomeCase{"HandlerThrowsOnData",
                    handlerFailsOnPayload(&RecordingHandler::throwOnData),
                    NetResult::Failed, NetResult::Failed, 200,
                    "NetQueue: Action failed in handler write: ", true},
        // ... and from a progress report it aborts the transfer (here while no answer came).
        OutcomeCase{"HandlerThrowsOnProgress",
                    [](NetQueueOutcomeTest& t, std::shared_ptr<RecordingHandler> handler) {
                      handler->throwOnProgress = true;
                      return slowAnswer(t);
                    },
                    NetResult::Aborted, NetResult::Failed, 0, "NetQueue: Action aborted: ", false},
        OutcomeCase{"ShortBody",
                    [](NetQueueOutcomeTest& t, auto) {
                      auto& raw = t.raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789",
                                        RawSocketServer::Ending::close);
                      return get(raw.url("/short"));
                    },
                    NetResult::Failed, NetResult::Failed, 200, "\" (18) : ", true},
        OutcomeCase{"ResetMidBody",
                    [](NetQueueOutcomeTest& t, auto) {
                      auto& raw = t.raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                                            std::string(2000, 'x'),
                                        RawSocketServer::Ending::reset);
                      return get(raw.url("/reset"));
                    },
                    NetResult::Failed, NetResult::Failed, 200, "\" (56) : ", true},
        OutcomeCase{"MalformedStatusLine",
                    [](NetQueueOutcomeTest& t, auto) {
                      auto& raw =
                          t.raw("HTTX/1.1 ??? nonsense\r\n\r\n", RawSocketServer::Ending::close);
                      return get(raw.url("/bad"));
                    },
                    NetResult::Failed, NetResult::Failed, 0, "NetQueue: Action failed with result", true},
        // ... while a host that answers with nonsense is a fault to report, probe or not.
        OutcomeCase{"MalformedStatusLineToAHostProbe",
                    [](NetQueueOutcomeTest& t, auto) {
                      auto& raw =
                          t.raw("HTTX/1.1 ??? nonsense\r\n\r\n", RawSocketServer::Ending::close);
                      return askingWhetherHostAnswers(get(raw.url("/")));
                    },
                    NetResult::Failed, NetResult::Failed, 0, "NetQueue: Action failed with result", true},
        OutcomeCase{"HttpsWithTestCa",
                    [](NetQueueOutcomeTest& t, auto) {
                      t.https().route("GET", "/s", [](auto&) { return FakeResponse::text("ok"); });
                      return get(t.https().url("/s"));
                    },
                    NetResult::Success, NetResult::Success, 200, "NetQueue: Primary ip: 127.0.0.1", false},
        OutcomeCase{"HttpsWithoutTrust",
                    [](NetQueueOutcomeTest& t, auto) {
                      t.https().route("GET", "/s", [](auto&) { return FakeResponse::text("ok"); });
                      return get(t.https().url("/s"));
                    },
                    NetResult::Failed, NetResult::Failed, 0, "\" (60) : ", true, false},
        OutcomeCase{"HttpsWithRightPin",
                    [](NetQueueOutcomeTest& t, auto) {
                      t.https().route("GET", "/s", [](auto&) { return FakeResponse::text("ok"); });
                      auto request = get(t.https().url("/s"));
                      request->pinnedPublicKeys = {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                                                   t.certificate().publicKeyPin()};
                      return request;
                    },
                    NetResult::Success, NetResult::Success, 200, "NetQueue: Action finished: ", false},
        OutcomeCase{"HttpsWithWrongPin",
                    [](NetQueueOutcomeTest& t, auto) {
                      t.https().route("GET", "/s", [](auto&) { return FakeResponse::text("ok"); });
                      auto request = get(t.https().url("/s"));
                      request->pinnedPublicKeys = {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="};
                      return request;
                    },
                    NetResult::Failed, NetResult::Failed, 0, "\" (90) : ", true},
        // A redirect from HTTPS to plain HTTP is refused; the HTTP side never sees a request.
        OutcomeCase{"HttpsNeverRedirectsToHttp",
                    [](NetQueueOutcomeTest& t, auto) {
                      const std::string down = t.http().url("/down");
                      t.https().route("GET", "/up",
                                      [down](auto&) { return FakeResponse::redirect(down); });
                      return get(t.https().url("/up"));
                    },
                    NetResult::Failed, NetResult::Failed, 302, "\" (1) : ", true}};
}

INSTANTIATE_TEST_SUITE_P(Outcomes,
                         NetQueueOutcomeTest,
                         ::testing::ValuesIn(outcomeCases()),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(OutcomesRunByCaller,
                         NetQueueOutcomeTest,
                         ::testing::ValuesIn(runByCaller(outcomeCases())),
                         [](const auto& info) { return std::string(info.param.name); });

// Bodies that would not fit the request's limit once decoded: the transfer ends with the size
// error and the handler never holds more than the limit.
struct BodyLimitCase {
  const char* name;
  FakeResponse (*answer)();
  bool fits;
};
void PrintTo(const BodyLimitCase& c, std::ostream* out) {
  *out << c.name;
}

constexpr std::size_t kBodyLimit = 256 * 1024;

class NetQueueBodyLimitTest : public NetQueueTest,
                              public ::testing::WithParamInterface<BodyLimitCase> {};

TEST_P(NetQueueBodyLimitTest, EndsAtTheLimitWithTheSizeError) {
  makeQueue();
  const auto answer = GetParam().answer;
  http_.route("GET", "/body", [answer](auto&) { return answer(); });
  auto handler = std::make_shared<RecordingHandler>();
  auto request = requestTo(http_.url("/body"), handler);
  request->maxBodyBytes = kBodyLimit;
  run(request);
  EXPECT_LE(handler->buffer.size(), kBodyLimit);
  if (GetParam().fits) {
    EXPECT_EQ(request->error.result, NetResult::Success);
    EXPECT_EQ(handler->buffer.size(), kBodyLimit);
    return;
  }
  EXPECT_EQ(request->error.result, NetResult::Failed);
  EXPECT_EQ(request->error.message, "Response body is larger than 262144 bytes");
  // What was decoded before the transfer ended: the limit and at most a few chunks more.
  EXPECT_LE(handler->bytesReceived(), kBodyLimit + 1024 * 1024);
  EXPECT_TRUE(log_.contains("NetQueue: Action failed in handler write: "));
}

INSTANTIATE_TEST_SUITE_P(
    Bodies,
    NetQueueBodyLimitTest,
    ::testing::Values(
        BodyLimitCase{"ExactlyTheLimit",
                      [] { return FakeResponse::text(std::string(kBodyLimit, 'x')); }, true},
        BodyLimitCase{"OneByteMore",
                      [] { return FakeResponse::text(std::string(kBodyLimit + 1, 'x')); }, false},
        BodyLimitCase{"Endless",
                      [] {
                        FakeResponse r = FakeResponse::text(std::string(64 * 1024, 'e'));
                        r.endless = true;
                        return r;
                      },
                      false},
        // A few kilobytes on the wire that expand to 32 MiB.
        BodyLimitCase{"CompressedBomb",
                      [] {
                        FakeResponse r = FakeResponse::text(std::string(32 << 20, '\0'));
                        r.gzip = true;
                        return r;
                      },
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

// A loop of redirects ends after ten with an error that says so, not after thousands.
TEST_F(NetQueueTest, ARedirectLoopEndsWithTheRedirectError) {
  makeQueue();
  http_.route("GET", "/a", [](auto&) { return FakeResponse::redirect("/b"); });
  http_.route("GET", "/b", [](auto&) { return FakeResponse::redirect("/a"); });
  auto request = requestTo(http_.url("/a"));
  run(request);
  EXPECT_EQ(request->error.result, NetResult::Failed);
  EXPECT_EQ(request->error.message, "Maximum (10) redirects followed");
  EXPECT_EQ(http_.journal().size(), 11u);
}

// A handler that drops the queue's last owner destroys the queue on its own worker: the
// worker cannot wait for itself, so it ends the queue once the handler returns, and the
// request still completes once.
TEST_F(NetQueueTest, DestroyedFromItsOwnHandlerEndsByItself) {
  http_.route("GET", "/x", [](const FakeRequest&) { return FakeResponse::text("x"); });
  auto owner = std::make_shared<NetQueue>("QuillmereLauncher/1.0", [] { return true; });
  auto handler = std::make_shared<RecordingHandler>();
  auto lastOwner = std::make_shared<std::shared_ptr<NetQueue>>(owner);
  handler->onFinalize = [lastOwner](NetRequest*) { lastOwner->reset(); };
  auto request = requestTo(http_.url("/x"), handler);
  auto done = request->getFuture();
  http_.holdResponses(true);
  owner->enqueue(request);
  ASSERT_TRUE(http_.waitForRequests(1, kPatience));
  owner.reset();
  http_.holdResponses(false);
  ASSERT_TRUE(completes(done));
  EXPECT_EQ(handler->finalizeCalls(), 1);
  EXPECT_EQ(request->error.result, NetResult::Success);
  EXPECT_TRUE(log_.contains("NetQueue: Destroyed on its own worker thread"));
  EXPECT_TRUE(NetQueue::waitForDetachedWorkersForTesting(kPatience));
}

TEST_F(NetQueueTest, RedirectChainKeepsOnlyTheFinalHeaders) {
  makeQueue();
  http_.route("GET", "/r1", [this](auto&) {
    FakeResponse r = FakeResponse::redirect(http_.url("/r2"), 301);
    r.headers.emplace_back("X-Step", "1");
    return r;
  });
  http_.route("GET", "/r2", [](auto&) { return FakeResponse::redirect("/final", 302); });
  http_.route("GET", "/final", [](auto&) {
    FakeResponse r = FakeResponse::text("arrived");
    r.headers.emplace_back("X-Final", "yes");
    return r;
  });
  auto handler = std::make_shared<RecordingHandler>();
  auto request = requestTo(http_.url("/r1"), handler);
  run(request);
  EXPECT_EQ(request->error.result, NetResult::Success);
  EXPECT_EQ(handler->buffer, "arrived");
  EXPECT_EQ(request->error.headers.count("Location"), 0u);
  EXPECT_EQ(request->error.headers.count("X-Step"), 0u);
  EXPECT_EQ(request->error.headers.at("x-final"), "yes");
  EXPECT_EQ(http_.journal().size(), 3u);
}

TEST_F(NetQueueTest, ResponseHeadersKeepTheLaterValueWithoutLineEnd) {
  makeQueue();
  http_.route("GET", "/twice", [](auto&) {
    FakeResponse r = FakeResponse::text("x");
    r.headers.emplace_back("X-Twice", "first");
    r.headers.emplace_back("X-Twice", "second");
    return r;
  });
  auto request = requestTo(http_.url("/twice"));
  run(request);
  EXPECT_EQ(request->error.headers.at("X-Twice"), "second");
  EXPECT_EQ(request->error.headers.at("content-type"), "text/plain");
}

TEST_F(NetQueueTest, RequestHeadersUserAgentAndCookiesAreSent) {
  makeQueue();
  http_.route("GET", "/h", [](auto&) { return FakeResponse::text("x"); });
  auto plain = requestTo(http_.url("/h"));
  plain->headers = {{"B-Header", "2"}, {"A-Header", "1"}, {"Empty-Value", ""}, {"", "no name"}};
  plain->cookies = {{"session", "abc"}, {"theme", "dark"}};
  run(plain);
  auto custom = requestTo(http_.url("/h"));
  custom->userAgent = "Custom/2.0";
  run(custom);
  const auto journal = http_.journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].header("A-Header"), "1");
  EXPECT_EQ(journal[0].header("B-Header"), "2");
  EXPECT_FALSE(journal[0].hasHeader("Empty-Value"));
  EXPECT_EQ(journal[0].header("User-Agent"), "QuillmereLauncher/1.0");
  EXPECT_EQ(journal[0].header("Cookie"), "session=abc; theme=dark");
  EXPECT_EQ(journal[1].header("User-Agent"), "Custom/2.0");
  EXPECT_FALSE(journal[1].hasHeader("Cookie"));
}

// Six servers that trickle fill every slot; below the low-speed limit they end, and a request
// queued behind them is answered instead of waiting for them.
TEST_F(NetQueueTest, TricklingTransfersDoNotHoldTheQueue) {
  makeQueue();
  routeTrickle(http_);
  http_.route("GET", "/ok", [](auto&) { return FakeResponse::text("ok"); });
  std::vector<std::shared_ptr<NetRequest>> slow;
  std::vector<std::future<void>> slowDone;
  for (int i = 0; i < 6; ++i) {
    slow.push_back(requestTo(http_.url("/trickle")));
    slow.back()->lowSpeedBytesPerSecond = 100;
    slow.back()->lowSpeedSeconds = 1;
    slowDone.push_back(slow.back()->getFuture());
    queue_->enqueue(slow.back());
  }
  ASSERT_TRUE(http_.waitForRequests(6, kPatience));
  auto ok = requestTo(http_.url("/ok"));
  run(ok);
  EXPECT_EQ(ok->error.result, NetResult::Success);
  for (std::size_t i = 0; i < slow.size(); ++i) {
    ASSERT_TRUE(completes(slowDone[i]));
    EXPECT_EQ(slow[i]->error.result, NetResult::TimedOut) << i;
  }
}

// The request's own headers go to its origin only: a redirect to another scheme, host or port
// takes on just the describing ones, for the rest of the chain.
struct RedirectHeadersCase {
  const char* name;
  // Where /start on the first server sends the request: a path on "first" or "second", or
  // "localhost" for the first server's port under another host name.
  const char* toServer;
  const char* toPath;
  bool credentialsArrive;  // at the server that answers /end
  Path path = Path::HandedToWorker;
};
void PrintTo(const RedirectHeadersCase& c, std::ostream* out) {
  *out << c.name;
}

class NetQueueRedirectHeadersTest : public NetQueueTest,
                                    public ::testing::WithParamInterface<RedirectHeadersCase> {
 protected:
  FakeHttpService second_;
};

TEST_P(NetQueueRedirectHeadersTest, CredentialsStayWithTheirOrigin) {
  const RedirectHeadersCase& c = GetParam();
  makeQueue();
  const std::string target =
      std::string(c.toServer) == "second"      ? second_.url(c.toPath)
      : std::string(c.toServer) == "localhost" ? "http://localhost:" +
                                                     std::to_string(http_.port()) + c.toPath
                                               : std::string(c.toPath);
  http_.route("GET", "/start", [target](auto&) { return FakeResponse::redirect(target); });
  const std::string back = http_.url("/end");
  second_.route("GET", "/bounce", [back](auto&) { return FakeResponse::redirect(back); });
  for (FakeHttpService* server : {&http_, &second_})
    server->route("GET", "/end", [](auto&) { return FakeResponse::text("end"); });
  auto request = requestTo(http_.url("/start"));
  request->headers = {{"Authorization", "Bearer s3cret"},
                      {"X-Api-Key", "k3y"},
                      {"Accept", "application/json"}};
  run(request, c.path);
  EXPECT_EQ(request->error.result, NetResult::Success);
  std::vector<FakeRequest> seen = http_.journal();
  for (const FakeRequest& r : second_.journal())
    seen.push_back(r);
  const auto end = std::find_if(seen.begin(), seen.end(),
                                [](const FakeRequest& r) { return r.path == "/end"; });
  ASSERT_NE(end, seen.end());
  EXPECT_EQ(end->header("Accept"), "application/json");
  EXPECT_EQ(end->hasHeader("Authorization"), c.credentialsArrive);
  EXPECT_EQ(end->hasHeader("X-Api-Key"), c.credentialsArrive);
  for (const FakeRequest& r : second_.journal()) {
    EXPECT_FALSE(r.hasHeader("Authorization")) << r.path;
    EXPECT_FALSE(r.hasHeader("X-Api-Key")) << r.path;
  }
}

const std::vector<RedirectHeadersCase> kRedirectHeadersCases = {
    {"SameOrigin", "first", "/end", true},
    {"AnotherPort", "second", "/end", false},
    {"AnotherHostName", "localhost", "/end", false},
    {"BackAfterLeaving", "second", "/bounce", false}};

INSTANTIATE_TEST_SUITE_P(Redirects,
                         NetQueueRedirectHeadersTest,
                         ::testing::ValuesIn(kRedirectHeadersCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(RedirectsRunByCaller,
                         NetQueueRedirectHeadersTest,
                         ::testing::ValuesIn(runByCaller(kRedirectHeadersCases)),
                         [](const auto& info) { return std::string(info.param.name); });

struct MethodCase {
  const char* name;
  NetRequest::Method method;
  const char* body;
  const char* wireMethod;
  Path path = Path::HandedToWorker;
};
void PrintTo(const MethodCase& c, std::ostream* out) {
  *out << c.name;
}

class NetQueueMethodTest : public NetQueueTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(NetQueueMethodTest, BodyAndLengthAreSent) {
  const MethodCase& c = GetParam();
  makeQueue();
  http_.route("*", "/m", [](const FakeRequest& r) { return FakeResponse::text(r.body); });
  auto handler = std::make_shared<RecordingHandler>();
  auto request = requestTo(http_.url("/m"), handler);
  request->method = c.method;
  request->body = c.body;
  run(request, c.path);
  const auto journal = http_.journal();
  ASSERT_EQ(journal.size(), 1u);
  const FakeRequest& received = journal.front();
  EXPECT_EQ(received.method, c.wireMethod);
  EXPECT_EQ(received.body, c.body);
  if (c.method == NetRequest::Method::Delete) {
    EXPECT_FALSE(received.hasHeader("Content-Length") && received.header("Content-Length") != "0");
  } else {
    EXPECT_EQ(received.header("Content-Length"), std::to_string(std::string(c.body).size()));
  }
  EXPECT_EQ(handler->buffer, c.body);
  EXPECT_EQ(request->error.result, NetResult::Success);
}

const std::vector<MethodCase> kMethodCases = {
    {"EmptyPost", NetRequest::Method::Post, "", "POST"},
    {"Post", NetRequest::Method::Post, "a=1&b=2", "POST"},
    {"Put", NetRequest::Method::Put, "{\"k\":true}", "PUT"},
    {"Delete", NetRequest::Method::Delete, "", "DELETE"}};

INSTANTIATE_TEST_SUITE_P(Methods,
                         NetQueueMethodTest,
                         ::testing::ValuesIn(kMethodCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(MethodsRunByCaller,
                         NetQueueMethodTest,
                         ::testing::ValuesIn(runByCaller(kMethodCases)),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetQueueTest, GzipBodyArrivesDecoded) {
  makeQueue();
  const std::string text(20000, 'q');
  http_.route("GET", "/z", [text](auto&) {
    FakeResponse r;
    r.body = text;
    r.gzip = true;
    return r;
  });
  auto handler = std::make_shared<RecordingHandler>();
  auto request = requestTo(http_.url("/z"), handler);
  run(request);
  EXPECT_EQ(request->error.headers.at("Content-Encoding"), "gzip");
  EXPECT_EQ(handler->buffer, text);
  ASSERT_FALSE(http_.journal().empty());
  EXPECT_NE(http_.journal().front().header("Accept-Encoding").find("gzip"), std::string::npos);
}

struct ResumeCase {
  const char* name;
  bool honourRange;
  NetResult result;
  int status;
};
void PrintTo(const ResumeCase& c, std::ostream* out) {
  *out << c.name;
}

class NetQueueResumeTest : public NetQueueTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(NetQueueResumeTest, ResumeAsksForTheRest) {
  makeQueue();
  const std::string content = "0123456789abcdefghij";
  http_.route("GET", "/file", fakes::rangeContent(content, GetParam().honourRange));
  auto handler = std::make_shared<RecordingHandler>();
  auto request = requestTo(http_.url("/file"), handler);
  request->resumeOffset = 12;
  run(request);
  ASSERT_FALSE(http_.journal().empty());
  EXPECT_EQ(http_.journal().front().header("Range"), "bytes=12-");
  EXPECT_EQ(request->error.result, GetParam().result);
  EXPECT_EQ(request->error.status, GetParam().status);
  // A server that ignores the range must not have its whole body taken for the rest.
  if (GetParam().honourRange) {
    EXPECT_EQ(handler->buffer, content.substr(12));
  }
}

INSTANTIATE_TEST_SUITE_P(Ranges,
                         NetQueueResumeTest,
                         ::testing::Values(ResumeCase{"Honoured", true, NetResult::Success, 206},
                                           ResumeCase{"Ignored", false, NetResult::Failed, 200}),
                         [](const auto& info) { return std::string(info.param.name); });

// Starts `request` the way `path` says without waiting for it: a caller's own run happens on a
// thread of its own.
std::future<void> start(const std::shared_ptr<NetQueue>& queue,
                        const std::shared_ptr<NetRequest>& request,
                        Path path) {
  if (path == Path::HandedToWorker) {
    auto done = request->getFuture();
    queue->enqueue(request);
    return done;
  }
  return std::async(std::launch::async, [weak = std::weak_ptr<NetQueue>(queue), request] {
    auto done = request->getFuture();
    EXPECT_TRUE(NetQueue::perform(weak, request));
    done.wait();
  });
}

TEST_F(NetQueueTest, CancelStopsARunningTransfer) {
  makeQueue();
  http_.route("GET", "/stream", [](auto&) {
    FakeResponse r;
    r.body = std::string(100000, 's');
    r.chunkSize = 100;
    r.chunkDelay = 20ms;
    return r;
  });
  for (const Path path : {Path::HandedToWorker, Path::RunByCaller}) {
    SCOPED_TRACE(path == Path::RunByCaller ? "run by its caller" : "handed to the worker");
    auto handler = std::make_shared<RecordingHandler>();
    auto request = requestTo(http_.url("/stream"), handler);
    auto done = start(queue_, request, path);
    for (int i = 0; i < 2000 && handler->bytesReceived() == 0; ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_GT(handler->bytesReceived(), 0u) << "the body never started";
    request->cancelled = 1;
    ASSERT_TRUE(completes(done));
    EXPECT_EQ(handler->seen(), std::vector<NetResult>{NetResult::Aborted});
    EXPECT_EQ(request->error.result, NetResult::Failed);
    EXPECT_TRUE(log_.contains("NetQueue: Action aborted: " + http_.url("/stream")));
  }
}

TEST_F(NetQueueTest, LogLinesLeaveOutTheQueryAndUserInformation) {
  makeQueue();
  http_.route("GET", "/key", [](auto&) { return FakeResponse::text("x"); });
  run(requestTo(http_.url("/key?token=s3cr3t&user=me")));
  EXPECT_TRUE(log_.contains("NetQueue: Starting net action " + http_.url("/key")));
  run(requestTo("http://me:pa55word@127.0.0.1:" + std::to_string(http_.port()) + "/key"));
  EXPECT_TRUE(log_.contains("NetQueue: Action finished: " + http_.url("/key")));
  ASSERT_FALSE(http_.journal().empty());
  EXPECT_EQ(http_.journal().back().header("Authorization").rfind("Basic ", 0), 0u);
  EXPECT_EQ(log_.count("s3cr3t"), 0u);
  EXPECT_EQ(log_.count("pa55word"), 0u);
}

TEST_F(NetQueueTest, LogLinesNameOnlyTheHostWhenAsked) {
  makeQueue();
  http_.route("GET", "/private/path", [](auto&) { return FakeResponse::text("x"); });
  auto request = requestTo(http_.url("/private/path"));
  request->logHostOnly = true;
  run(request);
  EXPECT_TRUE(log_.contains("NetQueue: Action finished: 127.0.0.1"));
  EXPECT_EQ(log_.count("/private/path"), 0u);
}

// A 307 makes the library rewind the upload (through the seek callback) and send it again.
TEST_F(NetQueueTest, PostBodyIsSentAgainAfterRedirect) {
  makeQueue();
  http_.route("POST", "/old", [](auto&) { return FakeResponse::redirect("/new", 307); });
  http_.route("POST", "/new", [](const FakeRequest& r) { return FakeResponse::text(r.body); });
  auto handler = std::make_shared<RecordingHandler>();
  auto request = requestTo(http_.url("/old"), handler);
  request->method = NetRequest::Method::Post;
  request->body = std::string(300000, 'p');
  run(request);
  const auto journal = http_.journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1].method, "POST");
  EXPECT_EQ(journal[1].body, request->body);
  EXPECT_EQ(handler->buffer, request->body);
  EXPECT_EQ(request->error.result, NetResult::Success);
}

// A handler may queue its follow-up request on the same queue from finalize.
TEST_F(NetQueueTest, FinalizeMayEnqueueOnTheSameQueue) {
  makeQueue();
  http_.route("GET", "/first", [](auto&) { return FakeResponse::text("1"); });
  http_.route("GET", "/second", [](auto&) { return FakeResponse::text("2"); });
  auto second = requestTo(http_.url("/second"));
  auto secondDone = second->getFuture();
  auto handler = std::make_shared<RecordingHandler>();
  handler->onFinalize = [this, second](NetRequest*) { queue_->enqueue(second); };
  run(requestTo(http_.url("/first"), handler));
  ASSERT_TRUE(completes(secondDone));
  EXPECT_EQ(second->error.result, NetResult::Success);
}

TEST_F(NetQueueTest, ShutdownAbortsRunningAndWaitingRequestsOnce) {
  makeQueue();
  http_.route("GET", "/held", [](auto&) { return FakeResponse::text("late"); });
  http_.holdResponses(true);
  std::vector<std::shared_ptr<RecordingHandler>> handlers;
  std::vector<std::shared_ptr<NetRequest>> requests;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 9; ++i) {
    handlers.push_back(std::make_shared<RecordingHandler>());
    requests.push_back(requestTo(http_.url("/held"), handlers.back()));
    done.push_back(requests.back()->getFuture());
    queue_->enqueue(requests.back());
  }
  ASSERT_TRUE(http_.waitForRequests(6, kPatience));
  queue_.reset();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    ASSERT_EQ(done[i].wait_for(0s), std::future_status::ready) << "request " << i;
    EXPECT_EQ(requests[i]->error.result, NetResult::Aborted);
    EXPECT_EQ(handlers[i]->seen(), std::vector<NetResult>{NetResult::Aborted});
  }
  EXPECT_TRUE(log_.contains("NetQueue: Aborting (6) in progress requests"));
  EXPECT_TRUE(log_.contains("NetQueue: Aborting (3) queued requests"));
}

// Two fakes play the two generations of the content hosts, under names that libcurl resolves
// to loopback by itself.
class NetQueueContentHostTest : public NetQueueTest, public ::testing::WithParamInterface<bool> {
 protected:
  NetQueueContentHostTest() {
    legacyHost_ = "legacy-content.localhost:" + std::to_string(legacy_.port());
    lanyteHost_ = "lanyte-data.localhost:" + std::to_string(lanyte_.port());
    ContentHosts::setForTesting({legacyHost_, lanyteHost_, "", ""});
    NetRequest::setPreferLanyteHosts(GetParam());
  }
  // The queue goes before the fakes, which would otherwise wait out its idle connections.
  ~NetQueueContentHostTest() override { queue_.reset(); }
  // The preferred generation, where a request is moved when queued, and the other one.
  FakeHttpService& preferred() { return GetParam() ? lanyte_ : legacy_; }
  FakeHttpService& other() { return GetParam() ? legacy_ : lanyte_; }
  const std::string& otherHost() { return GetParam() ? legacyHost_ : lanyteHost_; }

  FakeHttpService legacy_;
  FakeHttpService lanyte_;
  std::string legacyHost_;
  std::string lanyteHost_;
};

TEST_P(NetQueueContentHostTest, FailureRetriesOnceOnTheOtherGeneration) {
  makeQueue();
  preferred().route("GET", "/obj", [](auto&) { return FakeResponse::text("error page", 503); });
  other().route("GET", "/obj", [](auto&) { return FakeResponse::text("the object"); });
  auto handler = std::make_shared<RecordingHandler>();
  // Addressed to the other generation: queuing moves it to the preferred one first.
  auto request = requestTo("http://" + otherHost() + "/obj", handler);
  run(request);
  EXPECT_EQ(preferred().journal().size(), 1u);
  EXPECT_EQ(other().journal().size(), 1u);
  EXPECT_EQ(handler->seen(), (std::vector<NetResult>{NetResult::Failed, NetResult::Success}));
  EXPECT_EQ(handler->bodies(), (std::vector<std::string>{"error page", "the object"}));
  EXPECT_EQ(handler->buffer, "the object");
  EXPECT_EQ(request->error.result, NetResult::Success);
  EXPECT_EQ(request->url, "http://" + otherHost() + "/obj");
  EXPECT_TRUE(log_.contains("NetQueue: Action should retry: "));
}

TEST_P(NetQueueContentHostTest, SecondFailureEndsAsFailed) {
  makeQueue();
  preferred().route("GET", "/obj", [](auto&) { return FakeResponse::text("down", 503); });
  other().route("GET", "/obj", [](auto&) { return FakeResponse::text("also down", 502); });
  auto handler = std::make_shared<RecordingHandler>();
  auto request = requestTo("http://" + otherHost() + "/obj", handler);
  run(request);
  EXPECT_EQ(handler->finalizeCalls(), 2);
  EXPECT_EQ(handler->buffer, "also down");
  EXPECT_EQ(request->error.result, NetResult::Failed);
  EXPECT_EQ(request->error.status, 502);
}

TEST_P(NetQueueContentHostTest, OfflineTriesBothGenerationsWithoutTransfers) {
  // Hosts that need the network (the fakes' are loopback, which needs none).
  ContentHosts::setForTesting({"legacy-content.invalid", "lanyte-data.invalid", "", ""});
  online_ = false;
  makeQueue();
  auto handler = std::make_shared<RecordingHandler>();
  auto request = requestTo("http://legacy-content.invalid/obj", handler);
  run(request);
  EXPECT_EQ(handler->seen(), (std::vector<NetResult>{NetResult::NoNetwork, NetResult::NoNetwork}));
  EXPECT_EQ(request->error.result, NetResult::NoNetwork);
  EXPECT_EQ(request->error.status, 0);
  EXPECT_EQ(request->error.message, "No network connection available");
  EXPECT_TRUE(legacy_.journal().empty());
  EXPECT_TRUE(lanyte_.journal().empty());
}

INSTANTIATE_TEST_SUITE_P(PreferLanyte,
                         NetQueueContentHostTest,
                         ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Lanyte" : "Legacy"; });

TEST_F(NetQueueTest, OfflineWithoutContentHostCompletesAfterOneAttempt) {
  online_ = false;
  makeQueue();
  auto handler = std::make_shared<RecordingHandler>();
  auto request = requestTo("http://services.invalid/x", handler);
  run(request);
  EXPECT_EQ(handler->seen(), std::vector<NetResult>{NetResult::NoNetwork});
  EXPECT_EQ(request->error.result, NetResult::NoNetwork);
  EXPECT_TRUE(log_.contains("NetQueue: No connection available for http://services.invalid/x"));
}

// The machine's own services answer without a network: loopback addresses are never offline.
TEST_F(NetQueueTest, OfflineStillReachesLoopbackAddresses) {
  online_ = false;
  makeQueue();
  http_.route("GET", "/x", [](const FakeRequest&) { return FakeResponse::text("here"); });
  const std::string port = std::to_string(http_.port());
  for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost"),
                                  std::string("LocalHost"), std::string("content.localhost")}) {
    SCOPED_TRACE(host);
    auto handler = std::make_shared<RecordingHandler>();
    auto request = requestTo("http://" + host + ":" + port + "/x", handler);
    run(request);
    EXPECT_EQ(request->error.result, NetResult::Success);
    EXPECT_EQ(handler->buffer, "here");
  }
}

// A handler that always asks again keeps its request waiting (not spinning) while offline; the
// queue's shutdown still completes it, once.
TEST_F(NetQueueTest, OfflineRetryingRequestIsAbortedAtShutdown) {
  online_ = false;
  makeQueue();
  auto handler = std::make_shared<RecordingHandler>();
  handler->verdict = NetHandler::FinishAction::retry;
  auto request = requestTo("http://services.invalid/x", handler);
  auto done = request->getFuture();
  const auto queued = std::chrono::steady_clock::now();
  queue_->enqueue(request);
  for (int i = 0; i < 2000 && handler->finalizeCalls() < 2; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_GE(handler->finalizeCalls(), 2) << "the deferred request was not tried again";
  std::this_thread::sleep_for(300ms);
  // A worker that spins calls finalize thousands of times; one that waits between the tries
  // stays far below one call per 100 ms, however slowly this machine runs.
  const int calls = handler->finalizeCalls();
  const auto tenths = (std::chrono::steady_clock::now() - queued) / 100ms;
  EXPECT_LE(calls, tenths + 1) << "the worker retries without waiting while offline";
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  queue_.reset();
  ASSERT_EQ(done.wait_for(0s), std::future_status::ready);
  ASSERT_FALSE(handler->seen().empty());
  EXPECT_EQ(handler->seen().back(), NetResult::Aborted);
  EXPECT_EQ(request->error.result, NetResult::Aborted);
  EXPECT_TRUE(log_.contains("NetQueue: Aborting (1) queued requests"));
}

// Requests their callers run, from many threads at once: each caller gets its own answer, and
// each handler is called on the thread that runs its request.
TEST_F(NetQueueTest, ManyCallersAtOnceEachGetTheirOwnAnswer) {
  makeQueue();
  http_.route("GET", "/echo", [](const FakeRequest& r) { return FakeResponse::text(r.query); });
  constexpr int kCallers = 8;
  constexpr int kEach = 25;
  std::vector<std::future<int>> callers;
  for (int caller = 0; caller < kCallers; ++caller) {
    callers.push_back(std::async(std::launch::async, [this, caller] {
      int right = 0;
      for (int i = 0; i < kEach; ++i) {
        const std::string query = "c=" + std::to_string(caller) + "&i=" + std::to_string(i);
        auto handler = std::make_shared<RecordingHandler>();
        const auto runner = std::this_thread::get_id();
        std::thread::id finalizedOn;
        handler->onFinalize = [&finalizedOn](NetRequest*) {
          finalizedOn = std::this_thread::get_id();
        };
        auto request = requestTo(http_.url("/echo?" + query), handler);
        auto done = request->getFuture();
        if (!NetQueue::perform(queue_, request) || done.wait_for(0s) != std::future_status::ready)
          continue;
        right += request->error.result == NetResult::Success && handler->buffer == query &&
                 finalizedOn == runner;
      }
      return right;
    }));
  }
  for (int caller = 0; caller < kCallers; ++caller)
    EXPECT_EQ(callers[caller].get(), kEach) << "caller " << caller;
  EXPECT_EQ(http_.journal().size(), std::size_t{kCallers * kEach});
}

// A caller that makes one request after another keeps its connection.
TEST_F(NetQueueTest, ACallerReusesItsConnection) {
  makeQueue();
  http_.route("GET", "/again", [](auto&) { return FakeResponse::text("again"); });
  for (int i = 0; i < 5; ++i) {
    auto request = requestTo(http_.url("/again"));
    run(request, Path::RunByCaller);
    EXPECT_EQ(request->error.result, NetResult::Success);
  }
  const auto journal = http_.journal();
  ASSERT_EQ(journal.size(), 5u);
  for (const FakeRequest& r : journal)
    EXPECT_EQ(r.clientPort, journal.front().clientPort) << "a new connection";
}

// The next request on a kept handle carries nothing of the one before: no header, cookie,
// agent, method or body it was given, no cookie the server set.
TEST_F(NetQueueTest, AKeptHandleCarriesNothingToTheNextRequest) {
  makeQueue();
  http_.route("*", "/kept", [](auto&) {
    FakeResponse r = FakeResponse::text("kept");
    r.headers.emplace_back("Set-Cookie", "handed=back; Path=/");
    return r;
  });
  // The worker keeps the handles of ended transfers as a caller keeps its own.
  for (const Path path : {Path::HandedToWorker, Path::RunByCaller}) {
    SCOPED_TRACE(path == Path::RunByCaller ? "run by its caller" : "handed to the worker");
    const std::size_t before = http_.journal().size();
    auto first = requestTo(http_.url("/kept"));
    first->method = NetRequest::Method::Post;
    first->body = "secret body";
    first->headers = {{"Authorization", "Bearer s3cret"}};
    first->cookies = {{"session", "abc"}};
    first->userAgent = "Custom/2.0";
    run(first, path);
    auto second = requestTo(http_.url("/kept"));
    run(second, path);
    const auto journal = http_.journal();
    ASSERT_EQ(journal.size(), before + 2);
    const FakeRequest& sent = journal[before];
    const FakeRequest& next = journal[before + 1];
    EXPECT_EQ(sent.header("Cookie"), "session=abc");
    EXPECT_EQ(next.clientPort, sent.clientPort) << "not the kept connection";
    EXPECT_EQ(next.method, "GET");
    EXPECT_TRUE(next.body.empty());
    EXPECT_FALSE(next.hasHeader("Authorization"));
    EXPECT_FALSE(next.hasHeader("Cookie"));
    EXPECT_EQ(next.header("User-Agent"), "QuillmereLauncher/1.0");
    EXPECT_EQ(second->error.result, NetResult::Success);
  }
}

// The queue's destruction ends the requests their callers run as Aborted, once each: one in a
// transfer, one waiting offline to be tried again. A queue that is gone takes no request.
TEST_F(NetQueueTest, DestroyingTheQueueAbortsTheRequestsItsCallersRun) {
  online_ = false;  // loopback still answers
  makeQueue();
  http_.route("GET", "/held", [](auto&) { return FakeResponse::text("late"); });
  http_.holdResponses(true);
  auto heldHandler = std::make_shared<RecordingHandler>();
  auto held = requestTo(http_.url("/held"), heldHandler);
  auto heldDone = start(queue_, held, Path::RunByCaller);
  auto offlineHandler = std::make_shared<RecordingHandler>();
  offlineHandler->verdict = NetHandler::FinishAction::retry;
  auto offline = requestTo("http://services.invalid/x", offlineHandler);
  auto offlineDone = start(queue_, offline, Path::RunByCaller);
  ASSERT_TRUE(http_.waitForRequests(1, kPatience));
  for (int i = 0; i < 2000 && offlineHandler->finalizeCalls() < 1; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_GE(offlineHandler->finalizeCalls(), 1) << "the offline request was never tried";
  const std::weak_ptr<NetQueue> gone = queue_;
  queue_.reset();
  ASSERT_TRUE(completes(heldDone));
  ASSERT_TRUE(completes(offlineDone));
  EXPECT_EQ(held->error.result, NetResult::Aborted);
  EXPECT_EQ(heldHandler->seen(), std::vector<NetResult>{NetResult::Aborted});
  EXPECT_EQ(offline->error.result, NetResult::Aborted);
  const std::vector<NetResult> offlineSeen = offlineHandler->seen();
  ASSERT_FALSE(offlineSeen.empty());
  EXPECT_EQ(offlineSeen.back(), NetResult::Aborted);
  EXPECT_EQ(std::count(offlineSeen.begin(), offlineSeen.end(), NetResult::Aborted), 1);
  http_.holdResponses(false);

  auto late = requestTo(http_.url("/held"));
  EXPECT_FALSE(NetQueue::perform(gone, late));
  EXPECT_EQ(late->error.result, NetResult::None);
}

}  // namespace
}  // namespace varnok::net
