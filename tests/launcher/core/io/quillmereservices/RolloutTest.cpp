// The rollout questions, which wait on the calling thread.

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/src/net/NetHandler.h"
#include "tests/launcher/core/io/quillmereservices/GameServicesFixture.h"

namespace gameservicestest {
namespace {


TEST_F(GameServicesTest, RolloutAnswersGiveTheFlagOrNothing) {
  const std::string token = accessTokenOf("player-wren");
  struct Case {
    const char* name;
    FakeResponse answer;
    // An empty optional means no usable answer, which must stay distinct from a plain false.
    std::optional<bool> expected;
  };
  // The 404 and 500 rows carry a readable true flag, so they pass only if the status outweighs the
  // body.
  const std::vector<Case> cases = {
      {"rolled out", FakeResponse::text(R"({"feature":"msamigration","rollout":true})"), true},
      {"not rolled out", FakeResponse::text(R"({"feature":"msamigration","rollout":false})"), false},
      {"only the flag", FakeResponse::text(R"({"rollout":true})"), true},
      {"an extra member", FakeResponse::text(R"({"feature":"msamigration","rollout":true,"extra":1})"),
       true},
      {"an empty body", FakeResponse::text(""), std::nullopt},
      {"the flag as a string", FakeResponse::text(R"({"rollout":"yes"})"), std::nullopt},
      {"404", FakeResponse::text(R"({"rollout":true})", 404), std::nullopt},
      {"500", FakeResponse::text(R"({"rollout":true})", 500), std::nullopt},
      {"no answer in time", FakeResponse::noAnswer(), std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    game_.script(Route::Rollout, test.answer);
    const std::size_t before = game_.requestsAt(Route::Rollout).size();
    const std::thread::id caller = std::this_thread::get_id();
    EXPECT_EQ(api_->isEligibleForMigration(token), test.expected);
    EXPECT_EQ(std::this_thread::get_id(), caller);
    const auto sent = game_.requestsAt(Route::Rollout);
    // Exactly one request per question, also after a failure or a time-out. The assertion stops
    // the test before back() could be used on an empty list.
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().path, "/rollout/v1/msamigration");
  }
  // Only the row with the extra member causes this message; the feature member is a known key.
  EXPECT_EQ(log_.count("Unknown key"), 1u);
  expectNoLeak();
}

TEST_F(GameServicesTest, TheTwoQuestionsAskTheirFeatures) {
  const std::string token = accessTokenOf("player-wren");
  // Only the forced feature is switched on, so a question asking for the other's feature would get
  // the wrong flag: the first must give false and the second true.
  game_.setRollout("msamigrationforced", true);
  EXPECT_EQ(api_->isEligibleForMigration(token), std::optional<bool>(false));
  EXPECT_EQ(api_->isInForcedMigration(token), std::optional<bool>(true));
  // A feature name goes into the path unchanged.
  EXPECT_EQ(api_->getRollout(token, "a/b"), std::optional<bool>(false));
  const auto sent = game_.requestsAt(Route::Rollout);
  // Guards the indexing below. The list was copied before the question with the unknown token, so
  // that request is not part of the three.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].target, "/rollout/v1/msamigration");
  EXPECT_EQ(sent[1].target, "/rollout/v1/msamigrationforced");
  EXPECT_EQ(sent[2].target, "/rollout/v1/a/b");
  // A token the service does not know gives no answer at all, unlike a feature that is not
  // switched on, which gives false.
  EXPECT_EQ(api_->getRollout("access-unknown", "msamigration"), std::nullopt);
}

TEST_F(GameServicesTest, WithoutTheQueueARolloutSendsNothing) {
  std::weak_ptr<varnok::net::NetQueue> gone;
  {
    auto queue = std::make_shared<varnok::net::NetQueue>();
    gone = queue;
  }
  const auto api = apiAt(game_.baseUrl(), gone);
  // Without a queue the result is empty rather than false, so the caller can tell that nothing was
  // asked.
  EXPECT_EQ(api->isInForcedMigration("t"), std::nullopt);
  EXPECT_EQ(log_.count("Unable to access QuillmereServices, no available Netqueue"), 1u);
  EXPECT_TRUE(game_.journal().empty());
}

// Calls a rollout question from inside a handler, on the queue's worker.
class RolloutFromWorker : public varnok::net::NetHandler {
 public:
  explicit RolloutFromWorker(std::shared_ptr<io::quillmereservices::QuillmereServicesApi> api)
      : api_(std::move(api)) {}
  // Asks the question before the base class finishes the request, so the answer is already stored
  // when the request's future becomes ready.
  FinishAction finalize(varnok::net::NetRequest* request) override {
    answer = api_->getRollout("t", "msamigration");
    return NetHandler::finalize(request);
  }
  // Starts as true so that an empty value afterwards can only have been written by the refused
  // question.
  std::optional<bool> answer = true;

 private:
  std::shared_ptr<io::quillmereservices::QuillmereServicesApi> api_;
};

// A debug build stops there; any other build refuses instead of waiting for itself forever.
TEST_F(GameServicesTest, ARolloutOnTheQueuesWorkerIsRefused) {
  // The queue, client and handler are all created inside the lambda. Where the death test runs it
  // in a child process, the worker thread then starts in that same process.
  const auto onWorker = [this] {
    auto queue = std::make_shared<varnok::net::NetQueue>();
    const auto api = apiAt(game_.baseUrl(), queue);
    auto handler = std::make_shared<RolloutFromWorker>(api);
    auto request = io::servicerequests::makeServiceRequest(game_.server().url("/anything"),
                                                           varnok::net::NetRequest::Method::Get);
    request->setHandler(handler);
    // Both the handler and this future are in place before the request is queued, since the worker
    // may pick it up at once.
    auto done = request->getFuture();
    queue->enqueue(request);
    // Aborting turns a deadlock into a prompt failure. In a debug build the death would then lack
    // the expected message, so the test still fails.
    if (done.wait_for(kPatience) != std::future_status::ready)
      std::abort();  // the worker waited for itself
    return handler->answer;
  };
  std::optional<bool> answer;
  // In a debug build the assignment happens in the child process and never reaches this variable,
  // so the checks on it below are compiled only with NDEBUG.
  EXPECT_DEBUG_DEATH(answer = onWorker(), "rollout query on a network queue worker");
#ifdef NDEBUG
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_TRUE(log_.contains("refused on a network queue's worker thread"));
  // Looks at the rollout route alone, because the outer request to another path does go to the
  // same server.
  EXPECT_TRUE(game_.requestsAt(Route::Rollout).empty());
#endif
}

}  // namespace
}  // namespace gameservicestest
