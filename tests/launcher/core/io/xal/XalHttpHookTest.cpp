/*
 * Puts the launcher's HTTP hook between the HTTP library and a real network queue and checks both
 * directions: how a call becomes a request, and how a transfer's end shows up on the call. The
 * tests create library calls, pump a manual task queue until each completes, and read back what
 * the library would see. Local servers provide the answers and count the requests. The failure
 * cache, its clock, the network state and the authorize address are shared by the whole process,
 * so they have to be set back after a test.
 */
#include "launcher/core/io/xal/XalHttpHook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/src/logging/LogSystem.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetRequest.h"
#include "launcher/core/io/NetworkAwareness.h"
#include "launcher/core/io/xal/RequestFailureCache.h"
#include "tests/fakes/FakeHttpService.h"
#include "tests/fakes/RawSocketServer.h"
#include "tests/launcher/core/io/LogSearch.h"
#include "tests/launcher/core/io/SecretScan.h"

namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpService;
using fakes::FakeResponse;
using fakes::RawSocketServer;
using io::RequestFailureCache;
using io::XalHttpHook;

// An upper limit for a stuck test and not a wait: it lies well above the longest delay used here,
// 10 s.
constexpr auto kPatience = 20s;

// What the library finds on a call once its perform has completed.
struct Outcome {
  HRESULT performResult = E_PENDING;
  std::uint32_t status = 0;
  HRESULT networkError = S_OK;
  std::uint32_t platformError = 0;
  std::string body;
};

// The log records, kept under a lock: the network queue's thread logs while the test reads.
class LockedRecords {
 public:
  LockedRecords() {
    // The sink keeps a pointer to this object, and the record is only a view, so its text is
    // copied into a string under the lock.
    installLogSink([this](std::string_view record) {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.emplace_back(record);
    });
  }
  // Returns a copy, so the caller can search it while the queue's thread goes on adding records.
  std::vector<std::string> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> records_;
};

// One HTTP call of the library, owned by the test.
class Call {
 public:
  Call(const char* method, const std::string& url) {
    HCHttpCallCreate(&call_);
    HCHttpCallRequestSetUrl(call_, method, url.c_str());
  }
  ~Call() { HCHttpCallCloseHandle(call_); }
  HCCallHandle get() const { return call_; }

 private:
  HCCallHandle call_ = nullptr;
};

class XalHttpHookTest : public ::testing::Test {
 protected:
  // The queue needs libcurl's functions; loading them once for the suite makes a missing library
  // fail here instead of in every test.
  static void SetUpTestSuite() { ASSERT_TRUE(varnok::net::CurlApi::load()); }

  XalHttpHookTest() {
    // Manual dispatch for both ports: no work or completion runs until the test pumps the queue,
    // so callbacks arrive on the test's own thread.
    XTaskQueueCreate(XTaskQueueDispatchMode::Manual, XTaskQueueDispatchMode::Manual, &queue_);
    RequestFailureCache::instance().clear();
    // Lets a test move time for the cache by assigning now_, so expiry can be checked without
    // sleeping.
    RequestFailureCache::instance().setClockForTesting([this] { return now_.load(); });
    startQueue();
  }
  ~XalHttpHookTest() override {
    // The hook refers to the queue, so it goes first. The queue goes before the clock is restored,
    // because its thread reads the clock, and the clock function points into this fixture.
    hook_->uninstall();
    hook_.reset();
    netQueue_.reset();
    RequestFailureCache::instance().setClockForTesting(nullptr);
    RequestFailureCache::instance().clear();
    setNetworkAliveForTesting(std::nullopt);
    XTaskQueueCloseHandle(queue_);
  }

  // A fresh network queue (its network check starts afresh too) with the hook over it.
  void startQueue() {
    if (hook_)
      hook_->uninstall();
    hook_.reset();
    netQueue_ = std::make_unique<varnok::net::NetQueue>("QuillmereLauncher/1.0", &isNetworkAlive);
    hook_ = std::make_unique<XalHttpHook>(*netQueue_);
    hook_->install();
  }

  // Performs the call and pumps the queue until its block completes.
  Outcome perform(const Call& call, const std::function<void()>& whileInFlight = nullptr) {
    struct Done {
      bool completed = false;
    } done;
    // Block and flag live on this stack frame, and the callback reaches the flag through the
    // context pointer.
    XAsyncBlock block{};
    block.queue = queue_;
    block.context = &done;
    block.callback = [](XAsyncBlock* b) { static_cast<Done*>(b->context)->completed = true; };
    Outcome outcome;
    EXPECT_EQ(HCHttpCallPerformAsync(call.get(), &block), S_OK);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    bool acted = false;
    while (!done.completed && std::chrono::steady_clock::now() < deadline) {
      // Empties the work port without waiting, so the perform has been started before anything
      // else happens.
      while (XTaskQueueDispatch(queue_, XTaskQueuePort::Work, 0)) {
      }
      // Runs once, after the first round of work, when the request has been handed to the network
      // queue.
      if (whileInFlight && !acted) {
        acted = true;
        whileInFlight();
      }
      // Waits up to 5 ms for a completion, which keeps the loop from spinning while the transfer
      // runs elsewhere.
      XTaskQueueDispatch(queue_, XTaskQueuePort::Completion, 5);
    }
    EXPECT_TRUE(done.completed) << "the perform did not complete";
    outcome.performResult = XAsyncGetStatus(&block, false);
    HCHttpCallResponseGetStatusCode(call.get(), &outcome.status);
    HCHttpCallResponseGetNetworkErrorCode(call.get(), &outcome.networkError,
                                          &outcome.platformError);
    // The size is asked for first and the string grown to it, because the second call copies into
    // memory the caller provides.
    std::size_t size = 0;
    HCHttpCallResponseGetResponseBodyBytesSize(call.get(), &size);
    outcome.body.resize(size);
    HCHttpCallResponseGetResponseBodyBytes(call.get(), size,
                                           reinterpret_cast<std::uint8_t*>(outcome.body.data()),
                                           &size);
    return outcome;
  }

  bool logged(const std::string& text) const { return anyContains(records.get(), text); }
  bool reported(const std::string& text) const { return anyContains(log.reports(), text); }

  // Declared before records because members are built in this order, and the sink installed last
  // is the one in use.
  LogRecorder log;
  LockedRecords records;  // replaces the recorder's own sink
  XTaskQueueHandle queue_ = nullptr;
  // Read by the cache on the network queue's thread.
  std::atomic<RequestFailureCache::Clock::time_point> now_{RequestFailureCache::Clock::now()};
  FakeHttpService http;
  std::unique_ptr<varnok::net::NetQueue> netQueue_;
  std::unique_ptr<XalHttpHook> hook_;
};

// One row for each way a transfer can end. Each row gets a fresh queue and states what the call
// must show and whether the failure cache remembers the address.
TEST_F(XalHttpHookTest, EachTransferOutcomeReachesTheCallAsTheLibraryExpects) {
  // Promises 100 bytes, sends 10 and closes. The status line has arrived by then, so the call
  // keeps its 200 and still has to report an error.
  RawSocketServer broken({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789",
                          RawSocketServer::Ending::close});
  http.route("GET", "/ok", [](auto&) { return FakeResponse::text("fine"); });
  http.route("GET", "/denied", [](auto&) { return FakeResponse::text("no", 401); });
  http.route("GET", "/broken", [](auto&) { return FakeResponse::text("oops", 500); });
  http.route("GET", "/slow", [](auto&) {
    auto response = FakeResponse::text("late");
    response.delayBeforeHeaders = 3s;
    return response;
  });
  http.route("GET", "/held", [](auto&) {
    auto response = FakeResponse::text("never");
    // Long enough that the answer cannot arrive before the test drops the queue.
    response.delayBeforeHeaders = 10s;
    return response;
  });
  http.route("POST", "/dns-query", fakes::dnsNameError());
  // The journal grows over all the rows, so the aborted row notes its length first and then waits
  // for one request more.
  std::size_t sentBefore = 0;

  struct Case {
    std::string name;
    // Runs after the queue was rebuilt and the network state reset, since some rows change exactly
    // those two.
    std::function<std::string()> prepare;  // gives the URL
    std::uint32_t status;
    HRESULT networkError;
    std::uint32_t platformError;
    bool cached;
    std::function<void()> whileInFlight = nullptr;
  };
  const std::vector<Case> cases = {
      {"200", [&] { return http.url("/ok"); }, 200, S_OK, 0, false},
      {"401", [&] { return http.url("/denied"); }, 401, S_OK, 0, false},
      {"500", [&] { return http.url("/broken"); }, 500, S_OK, 0, false},
      {"body broken after a 200", [&] { return broken.url("/short"); }, 200, E_FAIL, 0x80190190,
       false},
      {"timed out", [&] { return http.url("/slow"); }, 0, E_FAIL, 0x80190198, true},
      {"no network",
       [&] {
         setNetworkAliveForTesting(false);
         // Loopback is never offline: ask for an address beyond it.
         return std::string("http://identity.quill-test.example/ok");
       },
       0, E_HC_NO_NETWORK, 0, false},
      {"name resolution failed",
       [&] {
         netQueue_->setDnsOverHttpsUrlForTesting(http.url("/dns-query"));
         return std::string("http://identity.quill-test.example/token");
       },
       0, E_FAIL, 0, true},
      {"aborted",
       [&] {
         sentBefore = http.journal().size();
         return http.url("/held");
       },
       0, E_ABORT, 0, false,
       [&] {
         // Only once the server has seen the request is there a transfer to abort; dropping the
         // queue earlier would test something else.
         ASSERT_TRUE(http.waitForRequests(sentBefore + 1, kPatience));
         // The hook is taken out before its queue disappears, so the library cannot hand it
         // another call in between.
         hook_->uninstall();
         netQueue_.reset();  // drops the transfer in flight
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startQueue();
    setNetworkAliveForTesting(std::nullopt);
    const std::string url = c.prepare();
    Call call("GET", url);
    if (c.name == "timed out")
      HCHttpCallRequestSetTimeout(call.get(), 1);
    const Outcome outcome = perform(call, c.whileInFlight);
    // Holds for every row, including failed transfers: the library reads those errors from the
    // call and not from the asynchronous result.
    EXPECT_EQ(outcome.performResult, S_OK);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.networkError, c.networkError);
    EXPECT_EQ(outcome.platformError, c.platformError);
    // Of the failures, only the time-out and the failed name resolution are remembered. HTTP error
    // statuses, being offline, a broken body and an abort are not.
    EXPECT_EQ(RequestFailureCache::instance().lookup(url).has_value(), c.cached);
    if (c.name == "name resolution failed" || c.name == "timed out") {
      startQueue();
      // No timeout is set this time, so a real transfer to /slow would bring its answer after 3 s.
      // Getting the error instead shows that the cache answered.
      Call again("GET", url);
      const Outcome replay = perform(again);
      EXPECT_EQ(replay.status, 0u);
      // A remembered time-out is replayed with its original codes, while a remembered name failure
      // comes back as "no network" with platform error 0.
      EXPECT_EQ(replay.networkError, c.name == "timed out" ? E_FAIL : E_HC_NO_NETWORK);
      EXPECT_EQ(replay.platformError, c.name == "timed out" ? 0x80190198 : 0u);
    }
  }
}

// Checks the translation alone; nothing is sent.
TEST_F(XalHttpHookTest, RequestsAreBuiltFromTheCall) {
  Call call("POST", http.url("/token"));
  // The length is given because the data starts with a zero byte, at which a plain C string would
  // already end.
  const std::string body("\x00\xff\x01 body \xff\x00", 10);
  HCHttpCallRequestSetRequestBodyBytes(call.get(), reinterpret_cast<const std::uint8_t*>(body.data()),
                                       static_cast<std::uint32_t>(body.size()));
  HCHttpCallRequestSetHeader(call.get(), "Connection", "keep-alive");
  HCHttpCallRequestSetHeader(call.get(), "User-Agent", "XAL Generic/1 Generic");
  // Set twice on purpose: the later value has to win, with no second header and no joined list.
  HCHttpCallRequestSetHeader(call.get(), "x-xbl-contract-version", "1");
  HCHttpCallRequestSetHeader(call.get(), "x-xbl-contract-version", "2");
  HCHttpCallRequestSetHeader(call.get(), "Content-Type", "application/json");
  const auto request = XalHttpHook::makeRequest(call.get());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, varnok::net::NetRequest::Method::Post);
  EXPECT_EQ(request->body, body);
  EXPECT_EQ(request->userAgent, "XAL Linux/1 Generic");
  // Connection is missing because it is dropped, and User-Agent because it went to its own field,
  // with the first "Generic" turned into "Linux".
  EXPECT_EQ(request->headers,
            (std::map<std::string, std::string>{{"Content-Type", "application/json"},
                                                {"x-xbl-contract-version", "2"}}));
  EXPECT_EQ(request->timeoutMs, 30000) << "the library set no timeout";
  HCHttpCallRequestSetTimeout(call.get(), 7);
  // The library counts in seconds and the queue in milliseconds, so 7 becomes 7000.
  EXPECT_EQ(XalHttpHook::makeRequest(call.get())->timeoutMs, 7000);

  Call plain("DELETE", http.url("/x"));
  const auto deleted = XalHttpHook::makeRequest(plain.get());
  EXPECT_EQ(deleted->method, varnok::net::NetRequest::Method::Delete);
  EXPECT_EQ(deleted->userAgent, "") << "the queue's own agent";
}

TEST_F(XalHttpHookTest, BinaryBodiesPassUnchangedBothWays) {
  http.route("POST", "/echo", [](const fakes::FakeRequest& request) {
    return FakeResponse::text(request.body);
  });
  std::string body;
  // Two rounds of all 256 byte values, so zero bytes and values above 127 sit in the middle of the
  // body and not just at its ends.
  for (int i = 0; i < 512; ++i)
    body += static_cast<char>(i % 256);
  Call call("POST", http.url("/echo"));
  HCHttpCallRequestSetRequestBodyBytes(call.get(), reinterpret_cast<const std::uint8_t*>(body.data()),
                                       static_cast<std::uint32_t>(body.size()));
  const Outcome outcome = perform(call);
  EXPECT_EQ(outcome.status, 200u);
  EXPECT_EQ(outcome.body, body);
  ASSERT_EQ(http.journal().size(), 1u);
  // Comparing the server's copy as well tells a fault on the way out from one on the way back,
  // which the echo alone would not.
  EXPECT_EQ(http.journal().front().body, body);
}

TEST_F(XalHttpHookTest, ARefusedBodyAbortsTheTransfer) {
  http.route("GET", "/big", [](auto&) { return FakeResponse::text(std::string(100000, 'x')); });
  Call call("GET", http.url("/big"));
  // The server offers 100000 bytes but the call takes at most 16, so the library refuses the data
  // in the middle of the transfer.
  HCHttpCallResponseSetBodyLimit(call.get(), 16);
  const Outcome outcome = perform(call);
  EXPECT_EQ(outcome.status, 200u);
  EXPECT_EQ(outcome.networkError, E_FAIL) << "a partial body is not an answer";
  EXPECT_LE(outcome.body.size(), 16u);
}

// Here the perform itself fails, unlike a transfer that went wrong: no request can be built, so
// there is no network result to report.
TEST_F(XalHttpHookTest, AMethodTheQueueCannotSendFailsWithoutARequest) {
  for (const char* method : {"PATCH", "HEAD"}) {
    SCOPED_TRACE(method);
    Call call(method, http.url("/x"));
    const Outcome outcome = perform(call);
    EXPECT_EQ(outcome.performResult, E_FAIL);
    EXPECT_TRUE(logged(std::string("XAL HTTP: the method ") + method + " cannot be sent"));
  }
  EXPECT_TRUE(http.journal().empty());
}

// Uses the movable clock. With the failure stored at 0 s, the repeats at 10 s and 14 s are
// answered from memory, and the one at 16 s is sent again.
TEST_F(XalHttpHookTest, TheFailureCacheAnswersRepeatsForFifteenSeconds) {
  http.route("GET", "/slow", [](auto&) {
    auto response = FakeResponse::text("late");
    response.delayBeforeHeaders = 3s;
    return response;
  });
  http.route("GET", "/ok", [](auto&) { return FakeResponse::text("fine"); });
  const std::string url = http.url("/slow");
  const auto sent = [&] { return http.journal().size(); };
  // Builds a new call for each attempt, since each must start without the results of the one
  // before.
  const auto call = [&] {
    Call slow("GET", url);
    HCHttpCallRequestSetTimeout(slow.get(), 1);
    return perform(slow);
  };
  const auto start = now_.load();
  EXPECT_EQ(call().platformError, 0x80190198u);
  ASSERT_EQ(sent(), 1u);

  now_ = start + 10s;
  EXPECT_EQ(call().platformError, 0x80190198u);
  EXPECT_EQ(sent(), 1u) << "answered from the cache";
  EXPECT_TRUE(logged("(CACHED: "));
  // Chosen with the step to 16 s in mind: if this hit restarted the 15 s, the entry would last
  // until 29 s and the later request would not be sent.
  now_ = start + 14s;
  EXPECT_EQ(call().platformError, 0x80190198u);
  EXPECT_EQ(sent(), 1u) << "a hit does not renew the entry";
  Call other("GET", http.url("/ok"));
  EXPECT_EQ(perform(other).status, 200u);
  EXPECT_TRUE(RequestFailureCache::instance().lookup(url)) << "a success elsewhere keeps it";
  now_ = start + 16s;
  EXPECT_EQ(call().platformError, 0x80190198u);
  // Three in all: the first slow request, the one to /ok and the slow one after expiry.
  EXPECT_EQ(sent(), 3u) << "expired: sent again";

  // The renewed time-out has just stored the address again, so there is an entry for the clearing
  // to remove.
  XalHttpHook::clearRequestFailureCache();
  EXPECT_FALSE(RequestFailureCache::instance().lookup(url));
}

TEST_F(XalHttpHookTest, SisuFailuresAreDiagnosedWithoutLeakingHeaderValues) {
  const std::string cookie = "session=c0ffee-secret-cookie-value";
  // Recorded before the first request, so the scan at the end knows the value it has to look for.
  fakes::SecretLedger::instance().record(cookie);
  http.route("POST", "/authorize", [&](auto&) {
    auto response = FakeResponse::text("no", 401);
    response.headers.emplace_back("Set-Cookie", cookie);
    return response;
  });
  // The extra diagnosis applies only to the authorize address, so the hook is told to treat the
  // local server's path as that one.
  XalHttpHook::setSisuAuthorizeUrlForTesting(http.url("/authorize"));
  Call denied("POST", http.url("/authorize"));
  EXPECT_EQ(perform(denied).status, 401u);
  EXPECT_TRUE(logged("There was no WWW-Authenticate header"));
  EXPECT_TRUE(reported("SISU Authorize returned 401"));
  // The log names the header and says that it has a value, without showing it.
  EXPECT_TRUE(logged("ResponseHeader \"Set-Cookie\" = [not empty]"));

  // Replaces the first answer at the same path, giving the second branch: an error other than 401,
  // and this time with the header present.
  http.route("POST", "/authorize", [](auto&) {
    auto response = FakeResponse::text("no", 503);
    response.headers.emplace_back("WWW-Authenticate", "XSTS error=\"outage\"");
    return response;
  });
  Call failing("POST", http.url("/authorize"));
  EXPECT_EQ(perform(failing).status, 503u);
  // This header is logged in full because it explains the refusal, unlike the cookie above.
  EXPECT_TRUE(logged("WWW-Authenticate header from SISU Authorize is XSTS error=\"outage\""));
  EXPECT_TRUE(logged("SISU Authorize returned error HTTP status 503"));
  EXPECT_TRUE(reported("SISU Authorize returned non-401 error"));
  // The address is static state of the hook, so it is put back for whatever runs next in the
  // process.
  XalHttpHook::setSisuAuthorizeUrlForTesting(QUILL_XAL_AUTHORIZE_URL);
  // Searches the recorder's output as well as the records, because both received text while the
  // cookie was in play.
  expectNoSecretLeaked(log, records.get(),
                       std::filesystem::temp_directory_path() / "no-work-directory");
}

}  // namespace
