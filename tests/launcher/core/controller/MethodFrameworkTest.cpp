/*
 * Checks how member functions of a controller become methods that can be called by name, and what
 * one call answers. SetUp registers the members of an Owner, and a lookup by name then gives a
 * record that describes the member's shape. Tests either drive a MethodCall by hand, through
 * construction, invoke() and a look at its error and result, or use runMethodCall, which also
 * reads the parameter text, waits for futures and writes the result as text. The counters in Owner
 * show whether a member that reports to ran() was reached and with what count.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/controller/Controller.h"
#include "launcher/core/controller/MethodCall.h"
#include "launcher/core/controller/MethodCallRunner.h"
#include "tests/support/environment/LogCapture.h"

namespace controller {
namespace {

struct Numbers : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Numbers);
  // A count missing from the parameter text stays 7, which differs from the 0 that ran() records
  // for a member without parameters, so a test can tell the two apart.
  uint32_t count = 7;
  QUILL_FIELD(count);
  std::string label;
  QUILL_FIELD(label);
};

struct Total : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Total);
  Total() = default;
  explicit Total(uint64_t sum) : value(sum) {}
  // A result that no member wrote still reads 99. With a default of 0 it would look the same as
  // the real answer of syncResult.
  uint64_t value = 99;
  QUILL_FIELD(value);
};

// A table owner with one member of every shape, each recording that it ran.
class Owner : public Controller<Owner>, public std::enable_shared_from_this<Owner> {
 public:
  // Passes only names and member pointers, so the flags that MethodShapeTest checks have to come
  // from the pointer's type. SetUp calls this after make_shared has finished, since an object has
  // no shared owner to refer to while its constructor runs.
  void registerAll() {
    registerMethod("syncNothing", &Owner::syncNothing);
    registerMethod("syncParameter", &Owner::syncParameter);
    registerMethod("syncResult", &Owner::syncResult);
    registerMethod("syncBoth", &Owner::syncBoth);
    registerMethod("asyncNothing", &Owner::asyncNothing);
    registerMethod("asyncParameter", &Owner::asyncParameter);
    registerMethod("asyncResult", &Owner::asyncResult);
    registerMethod("asyncBoth", &Owner::asyncBoth);
    registerMethod("fails", &Owner::fails);
    registerMethod("throws", &Owner::throws);
    registerMethod("completesLater", &Owner::completesLater);
    registerMethod("completesWhenTold", &Owner::completesWhenTold);
    // A second registration of a name is ignored.
    registerMethod("syncBoth", &Owner::fails);
  }

  MethodResult<void> syncNothing() {
    ran();
    return {};
  }
  MethodResult<void> syncParameter(const Numbers& n) {
    ran(n.count);
    return {};
  }
  MethodResult<Total> syncResult() { return Total(ran()); }
  // Adding 1 here and doubling in asyncBoth keeps the answers apart: a count of 3 gives 4 here and
  // 6 there, and neither equals the count itself.
  MethodResult<Total> syncBoth(const Numbers& n) { return Total(ran(n.count) + 1); }
  // The future is ready when returned, yet the record must still report a worker and a wait,
  // because the shape follows the return type and not how long the member takes.
  std::future<MethodResult<void>> asyncNothing() {
    ran();
    return makeReadyMethodResult(MethodResult<void>());
  }
  std::future<MethodResult<void>> asyncParameter(const Numbers& n) {
    ran(n.count);
    return makeReadyMethodResult(MethodResult<void>());
  }
  std::future<MethodResult<Total>> asyncResult() {
    return makeReadyMethodResult(MethodResult<Total>(Total(ran())));
  }
  std::future<MethodResult<Total>> asyncBoth(const Numbers& n) {
    return makeReadyMethodResult(MethodResult<Total>(Total(ran(n.count) * 2)));
  }
  // Does not go through ran(), so calls stays as it was. The MethodError converts to a failed
  // MethodResult that carries no Total.
  MethodResult<Total> fails(const Numbers&) {
    return MethodError(MethodErrorCodes::REQUEST_FAILED, "no");
  }
  MethodResult<void> throws() { throw std::runtime_error("boom"); }
  // Answered from another thread after the invoker started waiting.
  std::future<MethodResult<Total>> completesLater() {
    // The detached thread may still be inside set_value after this member has returned, so the
    // lambda shares ownership of the promise. A local promise captured by reference could be
    // destroyed under it.
    auto promise = std::make_shared<std::promise<MethodResult<Total>>>();
    std::thread([promise] { promise->set_value(Total(5)); }).detach();
    return promise->get_future();
  }

  // Answered when the test sets `held`.
  std::future<MethodResult<Total>> completesWhenTold() { return held.get_future(); }

  // A promise hands out its future once and a second get_future() throws, so a test that calls
  // completesWhenTold twice must assign a fresh promise in between.
  std::promise<MethodResult<Total>> held;
  int calls = 0;
  uint32_t lastCount = 0;

 private:
  uint32_t ran(uint32_t count = 0) {
    ++calls;
    lastCount = count;
    return count;
  }
};

class MethodFrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override { owner_->registerAll(); }

  // An unknown name is not stopped here: the empty lookup result goes on to runMethodCall, which
  // needs the separate name argument to word its error.
  MethodAnswer call(const std::string& name, const std::string& parameters = "{}") {
    return runMethodCall(owner_->findMethod(name), name, parameters);
  }

  std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
};

struct ShapeCase {
  const char* name;
  bool hasParameters;
  bool hasResult;
  bool worker;
  bool waitsForFuture;
  const char* result;  // for {"count": 3}
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const ShapeCase& shape, std::ostream* out) {
  *out << shape.name;
}

class MethodShapeTest : public MethodFrameworkTest,
                        public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(MethodShapeTest, RecordAndAnswerFollowTheMemberSignature) {
  const ShapeCase& shape = GetParam();
  const auto method = owner_->findMethod(shape.name);
  ASSERT_TRUE(method);
  EXPECT_EQ(method->hasParameters(), shape.hasParameters);
  EXPECT_EQ(method->hasResult(), shape.hasResult);
  EXPECT_EQ(method->runsOnWorker(), shape.worker);
  EXPECT_EQ(method->waitsForFuture(), shape.waitsForFuture);
  // The probe is never invoked, so it adds nothing to calls, and the count of 1 expected below
  // belongs to the single call().
  MethodCall probe(method);
  EXPECT_EQ(probe.hasParameters(), shape.hasParameters);
  EXPECT_EQ(probe.parameters() != nullptr, shape.hasParameters);
  EXPECT_EQ(probe.hasResult(), shape.hasResult);

  const MethodAnswer answer = call(shape.name, R"({"count": 3})");
  ASSERT_TRUE(answer.success) << answer.error->errorMessage;
  EXPECT_FALSE(answer.error);
  EXPECT_EQ(answer.result, shape.result);
  EXPECT_EQ(owner_->calls, 1);
  EXPECT_EQ(owner_->lastCount, shape.hasParameters ? 3u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, MethodShapeTest,
    ::testing::Values(ShapeCase{"syncNothing", false, false, false, false, ""},
                      ShapeCase{"syncParameter", true, false, false, false, ""},
                      ShapeCase{"syncResult", false, true, false, false, R"({"value":0})"},
                      ShapeCase{"syncBoth", true, true, false, false, R"({"value":4})"},
                      ShapeCase{"asyncNothing", false, false, true, true, ""},
                      ShapeCase{"asyncParameter", true, false, true, true, ""},
                      ShapeCase{"asyncResult", false, true, true, true, R"({"value":0})"},
                      ShapeCase{"asyncBoth", true, true, true, true, R"({"value":6})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MethodFrameworkTest, TheFirstRegistrationOfANameWinsAndLookupIsExact) {
  // registerAll makes 13 registrations, the last a repeat of syncBoth, which leaves 12. Had the
  // repeat replaced the first, the call below would reach fails and answer an error instead of 1 +
  // 1 = 2.
  EXPECT_EQ(owner_->getMethods().size(), 12u);
  EXPECT_EQ(call("syncBoth", R"({"count": 1})").result, R"({"value":2})");
  for (const char* missing : {"", "SyncBoth", "syncboth", "syncBoth "})
    EXPECT_FALSE(owner_->findMethod(missing)) << '"' << missing << '"';
}

TEST_F(MethodFrameworkTest, AFailureLeavesTheResultAtItsDefaultAndASuccessLeavesNoError) {
  MethodCall failing(owner_->findMethod("fails"));
  failing.invoke();
  ASSERT_TRUE(failing.hasError());
  EXPECT_EQ(failing.getError().errorCode, MethodErrorCodes::REQUEST_FAILED);
  EXPECT_EQ(static_cast<Total*>(failing.result())->value, 99u);

  MethodCall succeeding(owner_->findMethod("syncResult"));
  succeeding.invoke();
  EXPECT_FALSE(succeeding.hasError());
}

TEST_F(MethodFrameworkTest, ACallAfterTheOwnerIsGoneAnswersEmptyController) {
  // The record is fetched first because the lookup needs the owner. After the reset only the
  // record and the call remain, and invoke() has to notice by itself that there is no object left
  // to call.
  const auto method = owner_->findMethod("syncBoth");
  std::weak_ptr<Owner> watched = owner_;
  MethodCall call(method);
  owner_.reset();
  EXPECT_TRUE(watched.expired()) << "the table must not keep its owner alive";
  call.invoke();
  ASSERT_TRUE(call.hasError());
  EXPECT_EQ(call.getError().errorCode, MethodErrorCodes::EMPTY_CONTROLLER);
  EXPECT_EQ(call.getError().errorMessage, "Empty Controller");
  EXPECT_EQ(static_cast<Total*>(call.result())->value, 99u);
}

TEST_F(MethodFrameworkTest, AnAsynchronousMethodMayCompleteOnAnotherThread) {
  const MethodAnswer answer = call("completesLater");
  ASSERT_TRUE(answer.success);
  EXPECT_EQ(answer.result, R"({"value":5})");
}

// A wait told to stop answers at once, so a shutdown never waits for a future that may not
// settle; a wait that can be stopped still delivers a future's answer.
TEST_F(MethodFrameworkTest, AWaitForAFutureEndsWithShuttingDownWhenToldToStop) {
  std::stop_source stop;
  // A future from std::async blocks in its destructor until the lambda has ended. It is declared
  // after stop and so destroyed before it, which keeps the stop source alive for as long as the
  // lambda can use it.
  std::future<MethodAnswer> waiting = std::async(std::launch::async, [&] {
    return runMethodCall(owner_->findMethod("completesWhenTold"), "completesWhenTold", "",
                         stop.get_token());
  });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the call must wait for its future";
  stop.request_stop();
  const bool ended = waiting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Without a value the lambda would stay in its wait, and the ASSERT below would return into the
  // blocking destructor of waiting and hang the test run.
  if (!ended)
    owner_->held.set_value(Total(0));  // lets the call end
  ASSERT_TRUE(ended) << "the wait did not stop";
  const MethodAnswer stopped = waiting.get();
  ASSERT_TRUE(stopped.error);
  EXPECT_EQ(stopped.error->errorCode, MethodErrorCodes::SHUTTING_DOWN);
  EXPECT_EQ(stopped.error->errorMessage, "The launcher is shutting down.");

  // The first run already took the future of the old promise. The new promise gets its value
  // before the call, so the wait finds a ready future, this time with a token that could be
  // stopped but never is.
  owner_->held = {};
  owner_->held.set_value(Total(8));
  std::stop_source unused;
  const MethodAnswer answer = runMethodCall(owner_->findMethod("completesWhenTold"),
                                            "completesWhenTold", "", unused.get_token());
  ASSERT_TRUE(answer.success);
  EXPECT_EQ(answer.result, R"({"value":8})");
}

TEST_F(MethodFrameworkTest, EveryCallIsAnswered) {
  const MethodAnswer missing = call("noSuchMethod");
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->errorCode, MethodErrorCodes::MISSING_CONTROLLER_METHOD);
  EXPECT_EQ(missing.error->errorMessage, R"(Controller Method "noSuchMethod" does not exist)");

  const MethodAnswer thrown = call("throws");
  ASSERT_TRUE(thrown.error);
  EXPECT_EQ(thrown.error->errorCode, MethodErrorCodes::UNDEFINED);
  EXPECT_NE(thrown.error->errorMessage.find("boom"), std::string::npos);

  const MethodAnswer failed = call("fails");
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->errorCodeName(), "REQUEST_FAILED");
  EXPECT_EQ(failed.error->errorMessage, "no");
}

TEST_F(MethodFrameworkTest, ParametersThatDoNotReadFailTheCallBeforeTheMethodRuns) {
  // Covers a repeated key, a negative number for an unsigned field, a wrong type in either field,
  // cut-off and empty text, and JSON that is not an object. One owner serves all eight texts, so
  // calls must still be 0 after the loop.
  for (const char* bad : {R"({"count": 1, "count": 2})",
                          R"({"count": -1})", R"({"count": "3"})", R"({"label": 4})", "{",
                          "", "[1]", R"("text")"}) {
    const MethodAnswer answer = call("syncParameter", bad);
    ASSERT_TRUE(answer.error) << bad;
    EXPECT_EQ(answer.error->errorCode, MethodErrorCodes::FAILED_TO_PARSE_PARAMS) << bad;
    EXPECT_EQ(answer.error->errorMessage,
              "Failed to parse parameters to run method 'syncParameter'");
  }
  EXPECT_EQ(owner_->calls, 0);
  // Every key is optional; a method without parameters ignores the text.
  EXPECT_TRUE(call("syncParameter", "{}").success);
  EXPECT_EQ(owner_->lastCount, 7u);
  EXPECT_TRUE(call("syncNothing", "not json at all").success);
}

// A page newer than the launcher may send keys it does not know: warned by name, never by
// value, and the method runs with the keys it knows.
TEST_F(MethodFrameworkTest, AnUnknownParameterKeyIsWarnedAndTheMethodRuns) {
  testsupport::LogCapture capture;
  const MethodAnswer answer = call("syncParameter", R"({"count": 4, "secretKey": "hunter2"})");
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(owner_->calls, 1);
  EXPECT_EQ(owner_->lastCount, 4u);
  EXPECT_TRUE(capture.contains("Warning")) << "no warning";
  EXPECT_TRUE(capture.contains("secretKey: Unknown key"));
  EXPECT_FALSE(capture.contains("hunter2"));
}

// Each call has its line, and so has each failure it answers: the page may say that the log
// says more.
TEST_F(MethodFrameworkTest, EveryCallIsLoggedByName) {
  testsupport::LogCapture capture;
  call("noSuchMethod");
  call("syncNothing");
  call("fails");
  const std::vector<std::string> records = capture.records();
  // Four records come from three calls: the unknown name gives an error and no Running line,
  // syncNothing gives one line, and fails gives its Running line and then a warning.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_TRUE(records[0].starts_with("[Error"));
  EXPECT_TRUE(records[0].ends_with("Attempting to call unregistered controller method noSuchMethod"))
      << records[0];
  EXPECT_TRUE(records[1].starts_with("[Info"));
  EXPECT_TRUE(records[1].ends_with("Running method syncNothing")) << records[1];
  EXPECT_TRUE(records[2].ends_with("Running method fails")) << records[2];
  EXPECT_TRUE(records[3].starts_with("[Warning"));
  EXPECT_TRUE(records[3].ends_with("Method fails failed: REQUEST_FAILED: no")) << records[3];
  EXPECT_EQ(testsupport::LogCapture::breadcrumbs(), records);
}

TEST(MethodErrorTest, ACodeWithoutANameIsSentAsInvalid) {
  // The value 84 directly follows COMMUNITYVOTE_GET_FAILED, which is 83, so a value one past a
  // named code must not borrow a name.
  for (const int value : {2, 16, 80, 84, -1})
    EXPECT_EQ(MethodError(static_cast<MethodErrorCodes>(value), "").errorCodeName(), "INVALID");
  EXPECT_EQ(MethodError(MethodErrorCodes::COMMUNITYVOTE_GET_FAILED, "").errorCodeName(),
            "COMMUNITYVOTE_GET_FAILED");
  // Fixes the numbers themselves, so that a reordering of the enum that shifts either code fails
  // here.
  EXPECT_EQ(static_cast<int>(MethodErrorCodes::COMMUNITYVOTE_GET_FAILED), 83);
  EXPECT_EQ(static_cast<int>(MethodErrorCodes::EMPTY_CONTROLLER), 73);
}

TEST(MethodResultTest, AReadyResultDoesNotBlock) {
  auto ready = makeReadyMethodResult(MethodResult<void>());
  // A zero wait only polls. A deferred future would report deferred and not ready, so this also
  // rules out work put off until get().
  EXPECT_EQ(ready.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(ready.get().ok());
}

}  // namespace
}  // namespace controller
