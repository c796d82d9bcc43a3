/*
 * These tests cover building a request with its default limits, writing JSON as compact text, and
 * choosing the thread a request runs on. For the last, a handler notes the thread its finalize
 * runs on, while futures polled with a zero wait tell whether the answer was there when the send
 * returned. The fake service's journal then shows how many requests really went out.
 */
#include "launcher/core/io/servicerequests/ServiceRequests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/src/net/CurlApi.h"
#include "common/src/net/DownloadToStringBufferHandler.h"
#include "common/src/net/NetQueue.h"
#include "tests/fakes/FakeHttpService.h"

namespace {

using namespace std::chrono_literals;
using io::servicerequests::compactJson;
using io::servicerequests::makeServiceRequest;
using io::servicerequests::sendServiceRequest;
using varnok::net::NetQueue;
using varnok::net::NetRequest;

// Remembers where its finalize ran, and runs `then` there.
struct WhereHandler : varnok::net::DownloadToStringBufferHandler {
  // The thread is noted and `then` runs before the base class finishes the request, so code in
  // `then` still holds up the thread that is handling it.
  FinishAction finalize(NetRequest* request) override {
    finalizedOn = std::this_thread::get_id();
    onWorker = NetQueue::isWorkerThread();
    if (then)
      then();
    return DownloadToStringBufferHandler::finalize(request);
  }
  // A default thread id equals that of no running thread, so a handler that was never finalized
  // cannot pass for one that ran here.
  std::thread::id finalizedOn;
  bool onWorker = false;
  std::function<void()> then;
};

TEST(ServiceRequestsTest, ARequestHasTheTenSecondLimitAndMeasuresItsTime) {
  // Nothing is sent here; the request is only built and its fields are read.
  const auto request = makeServiceRequest("http://127.0.0.1:1/x", NetRequest::Method::Put);
  EXPECT_EQ(request->url, "http://127.0.0.1:1/x");
  EXPECT_EQ(request->method, NetRequest::Method::Put);
  EXPECT_EQ(request->timeoutMs, 10000);
  EXPECT_TRUE(request->measureTime);
  EXPECT_TRUE(request->headers.empty());
  EXPECT_TRUE(request->body.empty());
  // Tests shorten it, and put it back.
  const auto previous = io::servicerequests::setRequestTimeoutForTesting(std::chrono::milliseconds(5));
  // The setter returns the limit it replaces, which also shows that no earlier test left a
  // shortened one behind.
  EXPECT_EQ(previous, io::servicerequests::kRequestTimeout);
  // The limit is read when a request is made; the request built above was given its 10000 ms
  // before the change.
  EXPECT_EQ(makeServiceRequest("http://h/", NetRequest::Method::Get)->timeoutMs, 5);
  // The limit is not tied to a request or to this test, so without this line requests made later
  // in the process would time out after 5 ms.
  io::servicerequests::setRequestTimeoutForTesting(previous);
}

TEST(ServiceRequestsTest, CompactJsonIsOneLineSortedAndEscapedAsJsoncppEscapes) {
  struct Case {
    const char* name;
    Json::Value value;
    std::string text;
  };
  Json::Value sorted(Json::objectValue);
  // The keys go in as b, then a, so the sorted output cannot come from the order of insertion.
  sorted["b"] = 1;
  sorted["a"] = Json::Value(Json::arrayValue);
  sorted["a"].append("x");
  // The explicit lengths 8 and 3 matter for control bytes: a plain C string would end at the NUL
  // and lose the b. The two UTF-8 bytes C3 BC are one character, U+00FC, and so give one escape.
  const std::vector<Case> cases = {
      {"keys sorted, no blanks", sorted, R"({"a":["x"],"b":1})"},
      {"quote, backslash, control bytes", Json::Value(std::string("q\"b\\c\n\t\x01", 8)),
       R"("q\"b\\c\n\t\u0001")"},
      {"a NUL byte inside", Json::Value(std::string("a\0b", 3)), R"("a\u0000b")"},
      {"non-ASCII as escapes", Json::Value("J\xC3\xBCrgen"), R"("J\u00fcrgen")"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(compactJson(test.value), test.text);
  }
  // The text tells the size alone and shows nothing of the body.
  EXPECT_EQ(io::servicerequests::bodySize(std::string(26, 'x')), "26 bytes");
}

// Off a worker the request runs on the calling thread and is answered on return; on a worker,
// which must not wait, it goes to the queue; a queue that is gone sends nothing.
TEST(ServiceRequestsTest, ARequestRunsOnItsCallersThreadUnlessThatIsAWorker) {
  // curl has to be loaded before a queue can send, and nothing below means anything without it,
  // hence the fatal check.
  ASSERT_TRUE(varnok::net::CurlApi::load());
  fakes::FakeHttpService service;
  service.route("GET", "/x", [](auto&) { return fakes::FakeResponse::text("x"); });
  auto queue = std::make_shared<NetQueue>("QuillmereLauncher/1.0", [] { return true; });

  auto handler = std::make_shared<WhereHandler>();
  auto request = makeServiceRequest(service.url("/x"), NetRequest::Method::Get);
  request->setHandler(handler);
  // The future is taken before the send, because the request may be finished by the time the send
  // returns.
  auto done = request->getFuture();
  ASSERT_TRUE(sendServiceRequest(queue, request));
  // A zero wait only polls. Ready here means that the answer came before sendServiceRequest
  // returned.
  EXPECT_EQ(done.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(handler->finalizedOn, std::this_thread::get_id());
  EXPECT_EQ(handler->buffer, "x");

  // The inner request is fully prepared before the outer one starts, since the lambda below uses
  // these locals by reference from the worker.
  auto innerHandler = std::make_shared<WhereHandler>();
  auto inner = makeServiceRequest(service.url("/x"), NetRequest::Method::Get);
  inner->setHandler(innerHandler);
  auto innerDone = inner->getFuture();
  bool sentFromWorker = false;
  bool answeredAtOnce = true;
  auto outerHandler = std::make_shared<WhereHandler>();
  // The worker is here: a request it was handed cannot have been answered yet.
  outerHandler->then = [&] {
    sentFromWorker = sendServiceRequest(queue, inner);
    answeredAtOnce = innerDone.wait_for(0s) == std::future_status::ready;
  };
  auto outer = makeServiceRequest(service.url("/x"), NetRequest::Method::Get);
  outer->setHandler(outerHandler);
  auto outerDone = outer->getFuture();
  // Enqueued directly, because sendServiceRequest would run it on this thread and `then` would
  // never see a worker.
  queue->enqueue(outer);
  // Both waits must end before the checks below: the worker writes the two plain bools, and the
  // handlers' fields are read here. The 20 seconds only bound a hang.
  ASSERT_EQ(outerDone.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(innerDone.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(sentFromWorker);
  EXPECT_FALSE(answeredAtOnce) << "the worker ran the request itself, holding up its others";
  EXPECT_TRUE(outerHandler->onWorker);
  EXPECT_TRUE(innerHandler->onWorker);

  // The weak pointer does not keep the queue alive, so it is expired after the reset and the send
  // reports false.
  const std::weak_ptr<NetQueue> gone = queue;
  queue.reset();
  auto late = makeServiceRequest(service.url("/x"), NetRequest::Method::Get);
  EXPECT_FALSE(sendServiceRequest(gone, late));
  // Three requests arrived: the first, the outer and the inner one. The late one never reached the
  // service.
  EXPECT_EQ(service.journal().size(), 3u);
}

}  // namespace
