// Every call against every kind of answer: the one status table of the game-services client.

#include <functional>
#include <string>
#include <vector>

#include "launcher/core/io/quillmereservices/Common_p.h"
#include "tests/fakes/RawSocketServer.h"
#include "tests/launcher/core/io/quillmereservices/GameServicesFixture.h"

namespace gameservicestest {
namespace {

using io::quillmereservices::QuillmereServicesApi;

// Serves every call whose answer is read as a profile: the read, the creation, both cape calls and
// the skin upload.
const std::string kProfileJson =
    R"({"id":"p1","name":"Wren","skins":[{"id":"s1","state":"ACTIVE","url":"u","variant":"SLIM"}],"capes":[]})";
const std::string kLoginJson =
    R"({"username":"player-one","roles":[],"access_token":"at-1234","token_type":"Bearer","expires_in":3600})";

// One call of the client, as the table runs it.
struct Call {
  const char* name;
  Route route;
  // Picks the expected column of the answer table, onGet or onOthers. The two columns differ for
  // 404 alone.
  bool isGet;
  // A body the call can parse. It is sent with the failing statuses too, so an error there comes
  // from the status and not from a body that could not be read.
  std::string readableBody;
  // The call's error, and whether a value came with it.
  std::function<std::pair<ServiceError, bool>(QuillmereServicesApi&)> run;
};

// The calls return futures of different value types. Reducing each to an error and a flag lets
// them all share the one signature of Call::run.
template <class T>
std::pair<ServiceError, bool> outcome(std::future<io::quillmereservices::ApiResponse<T>> future) {
  const auto response = await(std::move(future));
  return {response.error, response.value.has_value()};
}

// The lambdas copy the token, because the local string is gone by the time the table runs them.
// Each use of this function builds a fresh list.
std::vector<Call> calls() {
  const std::string token = "at-status-table";
  return {
      {"loginWithXbox", Route::Login, false, kLoginJson,
       [](QuillmereServicesApi& api) { return outcome(api.loginWithXbox("xbox-token-1")); }},
      {"getProfile", Route::ProfileRead, true, kProfileJson,
       [token](QuillmereServicesApi& api) { return outcome(api.getProfile(token)); }},
      {"createProfile", Route::ProfileCreate, false, kProfileJson,
       [token](QuillmereServicesApi& api) { return outcome(api.createProfile(token, "Wren")); }},
      {"isProfileNameAvailable", Route::NameAvailability, true, R"({"status":"AVAILABLE"})",
       [token](QuillmereServicesApi& api) {
         return outcome(api.isProfileNameAvailable(token, "Wren"));
       }},
      {"setActiveCape", Route::CapeSet, false, kProfileJson,
       [token](QuillmereServicesApi& api) { return outcome(api.setActiveCape(token, "c1")); }},
      {"clearActiveCape", Route::CapeClear, false, kProfileJson,
       [token](QuillmereServicesApi& api) { return outcome(api.clearActiveCape(token)); }},
      {"uploadSkin", Route::SkinUpload, false, kProfileJson,
       [token](QuillmereServicesApi& api) {
         // The hex escape ends at the P, which is no hex digit, so the skin data is four bytes
         // long.
         return outcome(api.uploadSkin(token, "\x89PNG", "CLASSIC"));
       }},
  };
}

// Runs the full product of seven calls and ten answers. Each pair checks three things: the error,
// whether a value came, and how many requests reached the route.
TEST_F(GameServicesTest, EveryCallMapsEveryAnswerToItsError) {
  fakes::RefusingPort refusing;
  // Where redirects point: it answers 404 to everything, which a followed GET would read as
  // "no profile".
  fakes::FakeHttpService elsewhere;
  // Answers the lookup with a name error, so the name resolution row fails without asking a real
  // resolver.
  fakes::FakeHttpService dns;
  dns.route("POST", "/dns-query", fakes::dnsNameError());
  auto resolvingQueue = std::make_shared<varnok::net::NetQueue>();
  // Set on a separate queue, so the rows that use queue_ keep their own way of resolving names.
  resolvingQueue->setDnsOverHttpsUrlForTesting(dns.url("/dns-query"));

  struct Answer {
    const char* name;
    // Sets the route up and gives the client to call.
    std::function<std::shared_ptr<QuillmereServicesApi>(const Call&)> arrange;
    ServiceError onGet;
    ServiceError onOthers;
    // Whether the route's request count must grow by one. A time-out and a redirect count as
    // reaching the service, while a refused connection and a failed lookup do not.
    bool reachesService;
  };
  // Builds the arrange step for a plain status answer. The returned lambda copies status and cut
  // because it runs long after this call has returned.
  const auto scripted = [this](int status, bool cut) {
    return [this, status, cut](const Call& call) {
      FakeResponse response = FakeResponse::text(call.readableBody, status);
      // The limit of 3 is shorter than every readable body; even the shortest, the name
      // availability answer, has 22 characters. The 200 therefore arrives but its body never
      // completes, and the row expects HttpError rather than a parsing error.
      if (cut)
        response.cutBodyAfter = 3;
      game_.script(call.route, response);
      return api_;
    };
  };
  // With 404, getProfile and isProfileNameAvailable must give NotFound, while createProfile and
  // the other non-GET calls must give HttpError.
  const std::vector<Answer> answers = {
      {"200 with a readable body", scripted(200, false), ServiceError::NoError,
       ServiceError::NoError, true},
      {"401", scripted(401, false), ServiceError::Unauthorized, ServiceError::Unauthorized, true},
      {"429", scripted(429, false), ServiceError::TooManyRequests, ServiceError::TooManyRequests,
       true},
      {"404", scripted(404, false), ServiceError::NotFound, ServiceError::HttpError, true},
      {"500", scripted(500, false), ServiceError::HttpError, ServiceError::HttpError, true},
      {"a redirect to another host, not followed",
       [&](const Call& call) {
         // For a GET, following this redirect would turn the expected HttpError into NotFound. For
         // the other calls the error could look the same either way, so the empty journal of the
         // other host, checked after the loops, settles it.
         game_.script(call.route, FakeResponse::redirect(elsewhere.url("/quillmere/profile")));
         return api_;
       },
       ServiceError::HttpError, ServiceError::HttpError, true},
      {"body broken after a 200", scripted(200, true), ServiceError::HttpError,
       ServiceError::HttpError, true},
      {"time-out",
       [this](const Call& call) {
         game_.script(call.route, FakeResponse::noAnswer());
         return api_;
       },
       ServiceError::ConnectionFailed, ServiceError::ConnectionFailed, true},
      {"refused connection",
       [&](const Call&) { return apiAt(refusing.url(""), queue_); },
       ServiceError::ConnectionFailed, ServiceError::ConnectionFailed, false},
      {"name resolution",
       [&](const Call&) { return apiAt("http://services.quill-test.invalid", resolvingQueue); },
       ServiceError::ConnectionFailed, ServiceError::ConnectionFailed, false},
  };

  for (const Call& call : calls()) {
    for (const Answer& answer : answers) {
      SCOPED_TRACE(std::string(call.name) + " answered " + answer.name);
      // Requests from earlier rows stay in the journal, so the check compares against this count
      // and not against zero.
      const std::size_t before = game_.requestsAt(call.route).size();
      const auto api = answer.arrange(call);
      const auto [error, hasValue] = call.run(*api);
      EXPECT_EQ(error, call.isGet ? answer.onGet : answer.onOthers);
      // A value comes with NoError and with no other error, so a caller may test either one.
      EXPECT_EQ(hasValue, error == ServiceError::NoError);
      // Sent once, never again.
      EXPECT_EQ(game_.requestsAt(call.route).size(), before + (answer.reachesService ? 1 : 0));
      // Keeps this row's answer from carrying over into the next row, which may script nothing
      // itself.
      game_.clearScript(call.route);
    }
  }
  resolvingQueue.reset();
  EXPECT_TRUE(elsewhere.journal().empty());
  expectNoLeak();
}

TEST_F(GameServicesTest, WithTheQueueGoneEveryCallAnswersNotSentAtOnceAndSendsNothing) {
  std::weak_ptr<varnok::net::NetQueue> gone;
  {
    // The block holds the sole owner, so the weak pointer has expired by the time the client gets
    // it.
    auto queue = std::make_shared<varnok::net::NetQueue>();
    gone = queue;
  }
  // The address is that of the running fake service, so a request sent by mistake would show up in
  // its journal.
  const auto api = apiAt(game_.baseUrl(), gone);
  for (const Call& call : calls()) {
    SCOPED_TRACE(call.name);
    const auto [error, hasValue] = call.run(*api);
    EXPECT_EQ(error, ServiceError::NotSent);
    EXPECT_FALSE(hasValue);
  }
  // A zero wait proves the future is ready on return. A deferred future would report a different
  // status and fail here.
  EXPECT_EQ(api->getProfile("t").wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(game_.journal().empty());
  // One line for each of the seven calls in the table and one for the extra getProfile above,
  // eight in all.
  EXPECT_EQ(log_.count("Unable to access QuillmereServices, no available Netqueue"), calls().size() + 1);
}

// The handler itself: one promise, onError once after each failure and never after a success.
TEST_F(GameServicesTest, OnErrorRunsOnceAfterAFailureAndNeverAfterASuccess) {
  using Handler = io::quillmereservices::RequestHandler<io::quillmereservices::EventResponse, bool>;
  fakes::RefusingPort refusing;
  struct Case {
    const char* name;
    std::function<std::string()> url;
    ServiceError expected;
  };
  game_.script(Route::NameAvailability, FakeResponse::text(R"({"status":"AVAILABLE"})"));
  // Status 200 with an unfinished JSON object, so the failure can only come from reading the body.
  game_.server().route("GET", "/broken-json", [](auto&) { return FakeResponse::text("{"); });
  game_.server().route("GET", "/failing", [](auto&) { return FakeResponse::text("no", 500); });
  const std::vector<Case> cases = {
      {"success", [&] { return game_.baseUrl() + "/quillmere/profile/name/x/available"; },
       ServiceError::NoError},
      {"unreadable body", [&] { return game_.server().url("/broken-json"); },
       ServiceError::DeserializationFailed},
      {"500", [&] { return game_.server().url("/failing"); }, ServiceError::HttpError},
      {"refused", [&] { return refusing.url("/x"); }, ServiceError::ConnectionFailed},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<ServiceError> errors;
    std::promise<void> errorSeen;
    auto handler = std::make_shared<Handler>(
        [](io::quillmereservices::EventResponse&& answer, const varnok::net::NetRequest&) {
          return answer.status == "AVAILABLE";
        },
        [&](ServiceError error) { errors.push_back(error); });
    auto request = io::servicerequests::makeServiceRequest(test.url(),
                                                           varnok::net::NetRequest::Method::Get);
    // Taken before the request is handed over, so its end can be waited for separately from the
    // response.
    auto done = request->getFuture();
    const auto response = await(io::quillmereservices::sendRequest(queue_, request, handler));
    // The response alone does not show that onError has had its turn. The errors are read only
    // after the request itself has ended.
    ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(response.error, test.expected);
    if (test.expected == ServiceError::NoError) {
      EXPECT_EQ(response.value, std::optional<bool>(true));
      EXPECT_TRUE(errors.empty());
    } else {
      // Comparing the whole list catches a missing call, a second call and a wrong error at once.
      EXPECT_EQ(errors, std::vector<ServiceError>{test.expected});
    }
  }
}

}  // namespace
}  // namespace gameservicestest
