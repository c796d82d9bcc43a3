// What the calls send, byte for byte, and how they read and count what comes back.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/core/io/quillmereservices/MultipartBody.h"
#include "tests/launcher/core/io/SecretMasking.h"
#include "tests/launcher/core/io/quillmereservices/GameServicesFixture.h"

namespace gameservicestest {
namespace {

using io::quillmereservices::AuthenticationToken;
using io::quillmereservices::TransferCategory;
using io::quillmereservices::TransferCounts;

// The form's boundary is a fixed text, which is what allows whole bodies to be compared. It must
// equal the one the multipart code uses.
const std::string kBoundary = "018975410837501635420786543263263635789535874676538";

// One active skin and two capes, of which the second is worn. The tests rely on these positions:
// the cape test switches from c2 to c1, and the upload test expects the old skin at index 0.
FakeGameServices::Profile seededProfile() {
  return {"0123456789abcdef0123456789abcdef",
          "Wren",
          {{"s1", "ACTIVE", "http://textures.invalid/s1", "CLASSIC"}},
          {{"c1", "INACTIVE", "http://textures.invalid/c1", "Founder"},
           {"c2", "ACTIVE", "http://textures.invalid/c2", "Winter"}}};
}

TEST_F(GameServicesTest, LoginSendsTheTokenAsEscapedJsonWithoutAuthorization) {
  game_.addUser("player-wren", seededProfile());
  // The fake takes the token it minted; the quote and backslash must arrive escaped.
  const std::string xboxToken = "quote\"back\\slash";
  // accept registers a token written by hand, since a minted one need not contain any character
  // that has to be escaped.
  game_.xboxTokens().accept(xboxToken, "player-wren", std::chrono::seconds(60));
  const auto response = await(api_->loginWithXbox(xboxToken));
  ASSERT_EQ(response.error, ServiceError::NoError);
  // The body builder is checked on its own first; the request that really went out is compared
  // with the same text further down.
  EXPECT_EQ(io::quillmereservices::makeLoginRequestBody(xboxToken),
            R"({"platform":"PC_LAUNCHER","xtoken":"quote\"back\\slash"})");
  const auto sent = game_.requestsAt(Route::Login);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"platform":"PC_LAUNCHER","xtoken":"quote\"back\\slash"})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(sent[0].hasHeader("Authorization"));
  EXPECT_EQ(response.value->username, "player-wren");
  // The access token is made by the fake, so the test asks the fake for its owner instead of
  // expecting a fixed text.
  EXPECT_EQ(game_.accessTokens().ownerOf(response.value->accessToken), "player-wren");
  ASSERT_TRUE(response.value->azureAccessToken.has_value());
  EXPECT_FALSE(response.value->azureAccessToken->empty());
  // The user name shows only masked.
  EXPECT_TRUE(log_.contains("Signed in to quillmere services with user ..."));
  EXPECT_FALSE(log_.contains("player-wren"));
  expectNoLeak();
}

TEST_F(GameServicesTest, LoginWithAForeignOrEndedXboxTokenIsRefused) {
  // The user exists but has no profile. The profile call below therefore ends in NotFound when its
  // token is accepted, which sets it apart from the Unauthorized of a bad token.
  game_.addUser("player-wren", std::nullopt);
  const std::string ended = game_.mintXboxToken("player-wren", std::chrono::seconds(60));
  // The token still had 60 s to live, so its refusal comes from the revocation and not from its
  // age.
  game_.xboxTokens().revoke(ended);
  for (const std::string& token : {std::string("xbox-not-minted-here"), ended}) {
    EXPECT_EQ(await(api_->loginWithXbox(token)).error, ServiceError::Unauthorized);
  }
  const std::string valid = game_.mintXboxToken("player-wren");
  const auto signedIn = await(api_->loginWithXbox(valid));
  ASSERT_EQ(signedIn.error, ServiceError::NoError);
  // Its access token opens the profile calls; another one does not.
  EXPECT_EQ(await(api_->getProfile(signedIn.value->accessToken)).error, ServiceError::NotFound);
  EXPECT_EQ(await(api_->getProfile("access-made-up")).error, ServiceError::Unauthorized);
  expectNoLeak();
}

TEST_F(GameServicesTest, ProfileAndCapeBodiesAreEscapedJsonWrittenAsText) {
  const std::string token = accessTokenOf("player-wren");
  game_.addUser("player-wren", std::nullopt);
  struct Case {
    const char* name;
    Route route;
    std::function<ServiceError()> run;
    std::string body;
  };
  // In the first case the name is W, quote, r, backslash, e, line feed, n. The quote and the
  // backslash each get a backslash in front, and the line feed becomes the two characters \n, so
  // no raw control byte stands in the JSON.
  const std::vector<Case> cases = {
      {"profile name with quote, backslash and control byte", Route::ProfileCreate,
       [&] { return await(api_->createProfile(token, "W\"r\\e\nn")).error; },
       "{\"profileName\":\"W\\\"r\\\\e\\nn\"}"},
      {"cape id", Route::CapeSet, [&] { return await(api_->setActiveCape(token, "c\"2")).error; },
       R"({"capeId":"c\"2"})"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The returned error is dropped on purpose: only the body that was sent matters here, not
    // whether the service could carry out the call.
    test.run();
    const auto sent = game_.requestsAt(test.route);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, test.body);
  }
  expectNoLeak();
}

TEST_F(GameServicesTest, SkinUploadSendsTheExactMultipartForm) {
  const std::string token = accessTokenOf("player-wren");
  game_.addUser("player-wren", seededProfile());
  // The explicit length of 16 keeps the zero bytes; built from a plain C string the image would
  // end after eight bytes. The line breaks inside it show that the content is not treated as text.
  const std::string image("\x89PNG\r\n\x1a\n\0\r\nIEND\0\n", 16);
  const auto response = await(api_->uploadSkin(token, image, "SLIM"));
  ASSERT_EQ(response.error, ServiceError::NoError);
  const auto sent = game_.requestsAt(Route::SkinUpload);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Content-Type"), "multipart/form-data;boundary=\"" + kBoundary + "\"");
  // Each part is a delimiter line, its header lines, an empty line, the content and a line break.
  // The last delimiter carries two more dashes at its end. A line break missing anywhere would
  // change how a server splits the form.
  const std::string expected = "--" + kBoundary + "\r\n" +
                               "Content-Disposition: form-data; name=\"file\"; filename=\"skin.png\"\r\n" +
                               "Content-Type: image/png\r\n" + "\r\n" + image + "\r\n" + "--" +
                               kBoundary + "\r\n" +
                               "Content-Disposition: form-data; name=\"variant\"\r\n" + "\r\n" +
                               "SLIM\r\n" + "--" + kBoundary + "--\r\n";
  EXPECT_EQ(sent[0].body, expected);
  // The service kept the bytes unchanged and wears the new skin.
  ASSERT_EQ(response.value->skins.size(), 2u);
  // The upload is added behind the seeded skin, so index 1 is the new one, and the skin worn
  // before loses its ACTIVE state.
  EXPECT_EQ(response.value->skins[1].state, "ACTIVE");
  EXPECT_EQ(response.value->skins[1].variant, "SLIM");
  EXPECT_EQ(response.value->skins[0].state, "INACTIVE");
  expectNoLeak();
}

TEST_F(GameServicesTest, MultipartBodyOfNoPartsIsTheClosingLineOnly) {
  // With no parts there is no opening delimiter either.
  EXPECT_EQ(io::quillmereservices::buildMultipartBody({}), "--" + kBoundary + "--\r\n");
}

TEST_F(GameServicesTest, AProfileNameIsOnePercentEncodedPathSegment) {
  const std::string token = accessTokenOf("player-wren");
  game_.addUser("player-wren", std::nullopt);
  const auto response = await(api_->isProfileNameAvailable(token, "a b/c?"));
  ASSERT_EQ(response.error, ServiceError::NoError);
  EXPECT_EQ(response.value, std::optional<bool>(true));
  const auto sent = game_.requestsAt(Route::NameAvailability);
  ASSERT_EQ(sent.size(), 1u);
  // The blank becomes %20, the slash %2F and the question mark %3F. Sent raw, the slash would
  // split the name into two segments and the question mark would start a query.
  EXPECT_EQ(sent[0].target, "/quillmere/profile/name/a%20b%2Fc%3F/available");
  expectNoLeak();
}

TEST_F(GameServicesTest, EachCallSendsContentTypeAndAuthorizationAsItShould) {
  const std::string token = accessTokenOf("player-wren");
  game_.addUser("player-wren", seededProfile());
  game_.setRollout("msamigration", true);
  const std::string xboxToken = game_.mintXboxToken("player-wren");
  struct Case {
    const char* name;
    Route route;
    std::function<void()> run;
    // An empty text means the header must be absent, not present with an empty value.
    std::string contentType;  // empty: none
    std::string method;
    bool authorized;
  };
  // The lambdas capture the tokens by reference and run before the test ends. The rollout call is
  // made without await.
  const std::vector<Case> cases = {
      {"login", Route::Login, [&] { await(api_->loginWithXbox(xboxToken)); }, "application/json",
       "POST", false},
      {"profile read", Route::ProfileRead, [&] { await(api_->getProfile(token)); },
       "application/json", "GET", true},
      {"profile creation", Route::ProfileCreate, [&] { await(api_->createProfile(token, "Other")); },
       "application/json", "POST", true},
      {"name availability", Route::NameAvailability,
       [&] { await(api_->isProfileNameAvailable(token, "Other")); }, "", "GET", true},
      {"cape set", Route::CapeSet, [&] { await(api_->setActiveCape(token, "c1")); },
       "application/json", "PUT", true},
      {"cape cleared", Route::CapeClear, [&] { await(api_->clearActiveCape(token)); }, "",
       "DELETE", true},
      {"skin upload", Route::SkinUpload, [&] { await(api_->uploadSkin(token, "png", "CLASSIC")); },
       "multipart/form-data;boundary=\"" + kBoundary + "\"", "POST", true},
      {"rollout", Route::Rollout, [&] { api_->isEligibleForMigration(token); }, "", "GET", true},
  };
  // Each case has a route of its own, so exactly one request per route is expected even though the
  // journal grows from case to case.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    test.run();
    const auto sent = game_.requestsAt(test.route);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, test.method);
    // Presence is checked apart from the value, because comparing with an empty text alone would
    // not tell a missing header from an empty one.
    EXPECT_EQ(sent[0].hasHeader("Content-Type"), !test.contentType.empty());
    EXPECT_EQ(sent[0].header("Content-Type"), test.contentType);
    EXPECT_EQ(sent[0].header("Authorization"), test.authorized ? "Bearer " + token : "");
    EXPECT_EQ(sent[0].hasHeader("Authorization"), test.authorized);
    if (test.method == "GET" || test.method == "DELETE") {
      EXPECT_EQ(sent[0].body, "");
    }
  }
  expectNoLeak();
}

TEST_F(GameServicesTest, AnEmptyTokenSendsNoAuthorization) {
  // The request is still sent; only the header is left out, rather than going out as a bearer
  // scheme with nothing behind it.
  await(api_->getProfile(""));
  const auto sent = game_.requestsAt(Route::ProfileRead);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].hasHeader("Authorization"));
}

TEST_F(GameServicesTest, LoginAnswersAreReadAsTheirMessageSays) {
  struct Case {
    const char* name;
    std::string body;
    ServiceError error;
    // Empty for the answers that fail; the loop leaves those rounds before it reads this.
    std::optional<std::chrono::seconds> lifetime;  // of a token delivered
    // Tells two answers apart: no launcher_data, or null, gives no value, while an object without
    // the token gives an empty text.
    std::optional<std::string> azureToken;
    std::size_t warnings;
  };
  const std::string head = R"({"username":"player-wren","access_token":"access-read-1")";
  // Without expires_in a token lasts 86400 s, one day. Member names match in any letter case, and
  // an unknown member costs one warning but not the answer. A wrong type, a negative lifetime or a
  // repeated member makes the whole answer unreadable. A missing access_token, as in the case with
  // other letter cases, is not an error at this level.
  const std::vector<Case> cases = {
      {"no expires_in", head + "}", ServiceError::NoError, std::chrono::seconds(86400),
       std::nullopt, 0},
      {"expires_in 3600", head + R"(,"expires_in":3600})", ServiceError::NoError,
       std::chrono::seconds(3600), std::nullopt, 0},
      {"an unknown member", head + R"(,"expires_in":3600,"unheard":1})", ServiceError::NoError,
       std::chrono::seconds(3600), std::nullopt, 1},
      {"members in another letter case", R"({"USERNAME":"player-wren","Expires_In":60})",
       ServiceError::NoError, std::chrono::seconds(60), std::nullopt, 0},
      {"launcher_data without its token", head + R"(,"launcher_data":{}})", ServiceError::NoError,
       std::chrono::seconds(86400), std::string(), 0},
      {"launcher_data null", head + R"(,"launcher_data":null})", ServiceError::NoError,
       std::chrono::seconds(86400), std::nullopt, 0},
      {"an empty body", "", ServiceError::DeserializationFailed, std::nullopt, std::nullopt, 0},
      {"expires_in as a string", head + R"(,"expires_in":"3600"})",
       ServiceError::DeserializationFailed, std::nullopt, std::nullopt, 0},
      {"expires_in negative", head + R"(,"expires_in":-1})", ServiceError::DeserializationFailed,
       std::nullopt, std::nullopt, 0},
      {"a duplicate member", head + R"(,"username":"again"})", ServiceError::DeserializationFailed,
       std::nullopt, std::nullopt, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    game_.script(Route::Login, FakeResponse::text(test.body));
    // Log and reports pile up over the rounds, so each case is measured against the counts taken
    // before its call.
    const std::size_t warningsBefore = log_.count("[Warning");
    const std::size_t reportsBefore = LogRecorder::reports().size();
    const auto before = AuthenticationToken::Clock::now();
    const auto response = await(api_->loginWithXbox("xbox-read-token"));
    const auto after = AuthenticationToken::Clock::now();
    EXPECT_EQ(response.error, test.error);
    EXPECT_EQ(log_.count("[Warning"), warningsBefore + test.warnings);
    if (test.error != ServiceError::NoError) {
      // Stops the test if a failed answer still carries a value; an error and a value must not
      // come together.
      ASSERT_FALSE(response.value);
      // Reported without the body: address, status, size.
      ASSERT_EQ(LogRecorder::reports().size(), reportsBefore + 1);
      // The count above rose by exactly one, so the last report belongs to this case.
      const std::string report = LogRecorder::reports().back();
      EXPECT_NE(report.find("Failed to parse json: " + game_.baseUrl() + "/launcher/login status 200, " +
                            std::to_string(test.body.size()) + " bytes"),
                std::string::npos)
          << report;
      EXPECT_EQ(report.find("access-read-1"), std::string::npos);
      // A failed answer has neither a value nor an expected lifetime, and both are dereferenced
      // below.
      continue;
    }
    ASSERT_TRUE(response.value);
    // The lifetime starts when the client reads the answer, somewhere between before and after, so
    // the expiry must lie between those two times plus the lifetime.
    EXPECT_GE(response.value->expiresAt, before + *test.lifetime);
    EXPECT_LE(response.value->expiresAt, after + *test.lifetime);
    EXPECT_EQ(response.value->azureAccessToken, test.azureToken);
  }
  // No token or user name reached a record, a breadcrumb or a report.
  for (const char* secret : {"access-read-1", "player-wren", "xbox-read-token"})
    fakes::SecretLedger::instance().record(secret);
  // The secrets are entered in the ledger only after the loop. That is enough, since this search
  // looks back over what the log has kept from all the rounds.
  expectNoLeak();
}

TEST_F(GameServicesTest, AnUnreadableAnswerIsReportedWithItsErrorPathsAndNoMoreThanSixteen) {
  const std::string token = accessTokenOf("player-wren");
  std::string skins;
  // Each of the 20 skins has a number where its id should be a text, which gives one error per
  // skin.
  for (int i = 0; i < 20; ++i)
    skins += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) + "}";
  game_.script(Route::ProfileRead, FakeResponse::text(R"({"name":7,"skins":[)" + skins + "]}"));
  EXPECT_EQ(await(api_->getProfile(token)).error, ServiceError::DeserializationFailed);
  ASSERT_FALSE(LogRecorder::reports().empty());
  const std::string report = LogRecorder::reports().back();
  EXPECT_NE(report.find("errors at Deserializing Quillmere Services response.name, "),
            std::string::npos)
      << report;
  // The wrong name and the 20 skin ids make 21 errors; 16 paths are listed, which leaves 5.
  EXPECT_NE(report.find(" and 5 more"), std::string::npos) << report;
}

TEST_F(GameServicesTest, FailureLinesNameTheAddressStatusAndSizeButNeverTheBody) {
  const std::string token = accessTokenOf("player-wren");
  // The scripted body is 26 bytes long, the size expected in the line below.
  game_.script(Route::CapeSet, FakeResponse::text(R"({"secret":"body-secret-1"})", 500));
  EXPECT_EQ(await(api_->setActiveCape(token, "c1")).error, ServiceError::HttpError);
  const std::string line = "PUT request to " + game_.baseUrl() +
                           "/quillmere/profile/capes/active responded with: Response code: 500 "
                           "Response body: 26 bytes";
  EXPECT_TRUE(anyContains(LogRecorder::breadcrumbs(), line));
  EXPECT_TRUE(log_.contains("Error while sending request to " + game_.baseUrl() +
                            "/quillmere/profile/capes/active"));
  // The body's text may stand neither in the log nor in the breadcrumbs; its size is all that is
  // told about it.
  EXPECT_FALSE(anyContains(log_.records(), "body-secret-1"));
  EXPECT_FALSE(anyContains(LogRecorder::breadcrumbs(), "body-secret-1"));
  expectNoLeak();
}

TEST_F(GameServicesTest, AvailabilityIsTrueOnlyForExactlyAvailable) {
  const std::string token = accessTokenOf("player-wren");
  struct Case {
    std::string body;
    bool available;
  };
  // The comparison is exact, letter case included. An answer without a status reads as not
  // available instead of failing, so a caller is not told that a name is free by mistake.
  for (const Case& test : std::vector<Case>{{R"({"status":"AVAILABLE"})", true},
                                            {R"({"status":"available"})", false},
                                            {R"({"status":"DUPLICATE"})", false},
                                            {R"({})", false}}) {
    SCOPED_TRACE(test.body);
    game_.script(Route::NameAvailability, FakeResponse::text(test.body));
    const auto response = await(api_->isProfileNameAvailable(token, "Wren"));
    ASSERT_EQ(response.error, ServiceError::NoError);
    EXPECT_EQ(response.value, std::optional<bool>(test.available));
  }
}

TEST_F(GameServicesTest, AnEmptyProfileNameIsRefusedWithoutARequest) {
  auto future = api_->isProfileNameAvailable(accessTokenOf("player-wren"), "");
  // The refusal is ready without any waiting, because no request was started.
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
  const auto response = future.get();
  EXPECT_EQ(response.error, ServiceError::NotSent);
  // No value at all, which is different from false: nothing was learned about the name.
  EXPECT_FALSE(response.value);
  EXPECT_TRUE(log_.contains("Cannot check if empty profile name is available"));
  EXPECT_TRUE(game_.journal().empty());
}

TEST_F(GameServicesTest, ProfileAnswersReadWithDefaultsAndExactValues) {
  const std::string token = accessTokenOf("player-wren");
  game_.script(Route::ProfileRead,
               FakeResponse::text(R"({"id":"p","name":"Wren","skins":[]})"));
  const auto response = await(api_->getProfile(token));
  ASSERT_EQ(response.error, ServiceError::NoError);
  EXPECT_EQ(response.value->name, "Wren");
  EXPECT_TRUE(response.value->skins.empty());
  // The answer has no capes member, and it reads as an empty list just like the skins that were
  // sent empty.
  EXPECT_TRUE(response.value->capes.empty());
}

TEST_F(GameServicesTest, TheCapeCallsChangeTheProfileTheServiceAnswers) {
  const std::string token = accessTokenOf("player-wren");
  game_.addUser("player-wren", seededProfile());
  const auto set = await(api_->setActiveCape(token, "c1"));
  ASSERT_EQ(set.error, ServiceError::NoError);
  ASSERT_EQ(set.value->capes.size(), 2u);
  // Setting c1 takes the ACTIVE state from c2, so at most one cape is worn.
  EXPECT_EQ(set.value->capes[0].state, "ACTIVE");
  EXPECT_EQ(set.value->capes[1].state, "INACTIVE");
  // A cape the user does not own is refused by the service and arrives as a plain HTTP error.
  EXPECT_EQ(await(api_->setActiveCape(token, "not-owned")).error, ServiceError::HttpError);
  const auto cleared = await(api_->clearActiveCape(token));
  ASSERT_EQ(cleared.error, ServiceError::NoError);
  for (const auto& cape : cleared.value->capes)
    EXPECT_EQ(cape.state, "INACTIVE");
}

// A token revoked mid-session: each call made with it asks the renewer once and is made once
// more with the fresh token; a second 401 is the answer.
TEST_F(GameServicesTest, ACallRefusedWithARevokedTokenIsRenewedOnceAndMadeOnceMore) {
  game_.addUser("player-wren", seededProfile());
  using Api = io::quillmereservices::QuillmereServicesApi;
  struct Call {
    const char* name;
    Route route;
    std::function<ServiceError(Api&, const std::string&)> run;
  };
  const std::vector<Call> calls = {
      {"getProfile", Route::ProfileRead,
       [](Api& api, const std::string& token) { return await(api.getProfile(token)).error; }},
      {"isProfileNameAvailable", Route::NameAvailability,
       [](Api& api, const std::string& token) {
         return await(api.isProfileNameAvailable(token, "Free")).error;
       }},
      {"setActiveCape", Route::CapeSet,
       [](Api& api, const std::string& token) { return await(api.setActiveCape(token, "c1")).error; }},
      {"clearActiveCape", Route::CapeClear,
       [](Api& api, const std::string& token) { return await(api.clearActiveCape(token)).error; }},
  };
  struct Renewal {
    const char* name;
    // Gets the revoked token handed in, so that a case can answer with the very same one.
    std::function<std::optional<std::string>(const std::string& revoked)> fresh;
    ServiceError error;
    // Requests expected on the route: 2 when the call was made again, 1 when it was not.
    std::size_t requests;
  };
  // Only a token that differs from the refused one leads to a second request. With no token or the
  // same one, a repeat would just be refused again, so the first 401 stands.
  const std::vector<Renewal> renewals = {
      {"a fresh token", [this](const std::string&) { return accessTokenOf("player-wren"); },
       ServiceError::NoError, 2},
      {"a fresh token that is refused too",
       [](const std::string&) { return std::optional<std::string>("at-also-revoked"); },
       ServiceError::Unauthorized, 2},
      {"no token", [](const std::string&) { return std::optional<std::string>(); },
       ServiceError::Unauthorized, 1},
      {"the same token", [](const std::string& revoked) { return std::optional<std::string>(revoked); },
       ServiceError::Unauthorized, 1},
  };
  for (const Call& call : calls) {
    for (const Renewal& renewal : renewals) {
      SCOPED_TRACE(std::string(call.name) + " renewed with " + renewal.name);
      // A new token is minted and revoked in each round, so no round depends on the tokens of
      // another.
      const std::string revoked = accessTokenOf("player-wren");
      game_.accessTokens().revoke(revoked);
      // Atomic, so the count holds whichever thread asks for the token.
      std::atomic<int> asked{0};
      // The renewer refers to locals of this round. It is replaced at the start of the next round,
      // and again after the loops, before another call could use it.
      api_->setTokenRenewer([&] {
        ++asked;
        return renewal.fresh(revoked);
      });
      // The journal keeps the requests of earlier rounds on this route, so only the growth is
      // compared.
      const std::size_t before = game_.requestsAt(call.route).size();
      EXPECT_EQ(call.run(*api_, revoked), renewal.error);
      EXPECT_EQ(asked.load(), 1);
      EXPECT_EQ(game_.requestsAt(call.route).size(), before + renewal.requests);
    }
  }
  // A call the service takes asks for nothing; the login has no token to renew.
  std::atomic<int> asked{0};
  api_->setTokenRenewer([&] {
    ++asked;
    return std::optional<std::string>(accessTokenOf("player-wren"));
  });
  EXPECT_EQ(await(api_->getProfile(accessTokenOf("player-wren"))).error, ServiceError::NoError);
  // The login ends in a 401 as well but must not ask the renewer, which the count of zero below
  // confirms.
  EXPECT_EQ(await(api_->loginWithXbox("xbox-token-never-minted")).error, ServiceError::Unauthorized);
  EXPECT_EQ(asked.load(), 0);
  // Removed because it refers to asked, a local of this test, while the client lives on until the
  // fixture is destroyed.
  api_->setTokenRenewer({});
  expectNoLeak();
}

TEST(AuthenticationTokenTest, ExpiresSoonFromFiveMinutesBeforeItsEnd) {
  using Clock = AuthenticationToken::Clock;
  // A fixed moment makes the limit exact: 300 s ahead is not yet soon, one nanosecond less is.
  const Clock::time_point now = Clock::now();
  struct Case {
    std::chrono::nanoseconds ahead;
    bool expiringSoon;
  };
  for (const Case& test : std::vector<Case>{{300s, false},
                                            {300s - 1ns, true},
                                            {301s, false},
                                            {0s, true},
                                            {-10s, true}}) {
    SCOPED_TRACE(test.ahead.count());
    const AuthenticationToken token("u", "t", now + test.ahead, std::nullopt);
    EXPECT_EQ(token.isExpiringSoonAt(now), test.expiringSoon);
  }
  // Against the running clock: made 300 s ahead it is already expiring, 301 s ahead not yet.
  EXPECT_TRUE(AuthenticationToken("u", "t", Clock::now() + 300s, std::nullopt).isExpiringSoon());
  // The extra second covers the time that passes between this clock read and the one inside
  // isExpiringSoon.
  EXPECT_FALSE(AuthenticationToken("u", "t", Clock::now() + 301s, std::nullopt).isExpiringSoon());
}

TEST_F(GameServicesTest, SuccessfulCallsCountUnderTheirCategoryAndFailuresCountNothing) {
  game_.addUser("player-wren", seededProfile());
  const std::string token = accessTokenOf("player-wren");
  const auto login = await(api_->loginWithXbox(game_.mintXboxToken("player-wren")));
  ASSERT_EQ(login.error, ServiceError::NoError);
  EXPECT_EQ(await(api_->getProfile(token)).error, ServiceError::NoError);
  EXPECT_EQ(await(api_->isProfileNameAvailable(token, "Other")).error, ServiceError::NoError);
  EXPECT_EQ(await(api_->setActiveCape(token, "c1")).error, ServiceError::NoError);
  EXPECT_EQ(await(api_->clearActiveCape(token)).error, ServiceError::NoError);
  EXPECT_EQ(await(api_->uploadSkin(token, "png", "CLASSIC")).error, ServiceError::NoError);
  // Failures: refused token, unreadable answer, login refused.
  EXPECT_EQ(await(api_->getProfile("access-unknown")).error, ServiceError::Unauthorized);
  // The answer arrives with a body that is cut short as JSON, so a call counts only once its
  // answer has been read as well.
  game_.script(Route::ProfileRead, FakeResponse::text("{"));
  EXPECT_EQ(await(api_->getProfile(token)).error, ServiceError::DeserializationFailed);
  EXPECT_EQ(await(api_->loginWithXbox("xbox-foreign")).error, ServiceError::Unauthorized);
  api_->isEligibleForMigration(token);  // rollouts are not counted

  const auto counts = api_->transferStats.snapshot();
  // Two categories and no third, so the rollout call left no entry of its own.
  ASSERT_EQ(counts.size(), 2u);
  // Category 1 holds the one login that worked.
  EXPECT_EQ(counts.at(1).numSuccessTrans, 1u);
  EXPECT_EQ(counts.at(1).numFailedTrans, 0u);
  // Category 2 holds the other five: profile read, name check, cape set, cape cleared and skin
  // upload.
  EXPECT_EQ(counts.at(2).numSuccessTrans, 5u);
  // The failed calls above do not show up here either: they are left out altogether, not booked as
  // failures.
  EXPECT_EQ(counts.at(2).numFailedTrans, 0u);
  // The elapsed times are what the queue measured: below the test's limit each.
  EXPECT_LT(counts.at(2).totalTransTimeMS, 5u * kTestTimeout.count());
  expectNoLeak();
}

TEST_F(GameServicesTest, ALoginCountsWithTheTimeItTook) {
  FakeResponse slow = FakeResponse::text(R"({"username":"player-wren","access_token":"access-slow-1"})");
  // Holding the answer back gives the measured time a known floor of 60 ms; the request timeout is
  // its ceiling.
  slow.delayBeforeHeaders = 60ms;
  game_.script(Route::Login, slow);
  ASSERT_EQ(await(api_->loginWithXbox("xbox-slow-token")).error, ServiceError::NoError);
  const TransferCounts login = api_->transferStats.snapshot().at(1);
  EXPECT_EQ(login.numSuccessTrans, 1u);
  EXPECT_GE(login.totalTransTimeMS, 60u);
  EXPECT_LT(login.totalTransTimeMS, static_cast<std::uint64_t>(kTestTimeout.count()));
}

// The call runs on its caller's thread: the owner releases the client from another one while
// the service holds the answer.
TEST_F(GameServicesTest, AnAnswerAfterTheClientWentIsStillDelivered) {
  game_.addUser("player-wren", seededProfile());
  const std::string token = accessTokenOf("player-wren");
  game_.server().holdResponses(true);
  // A plain pointer, so the thread below does not keep the client alive by holding a share of its
  // own.
  io::quillmereservices::QuillmereServicesApi* const client = api_.get();
  // The async policy is needed: a deferred call would start only at get, and the wait for the
  // request below would run out.
  auto future = std::async(std::launch::async, [client, token] {
    return await(client->getProfile(token));
  });
  // Once the fake has seen the request, the call is known to be under way; releasing the client
  // earlier could come before the call had started.
  ASSERT_TRUE(game_.server().waitForRequests(1, kPatience));
  api_.reset();
  // The answer is let go only after the release, which fixes the order this test is about.
  game_.server().holdResponses(false);
  const auto response = future.get();
  EXPECT_EQ(response.error, ServiceError::NoError);
  EXPECT_EQ(response.value->name, "Wren");
}

}  // namespace
}  // namespace gameservicestest

namespace gameservicestest {
namespace {

// The login answer's tokens go on the masking list as they are read: logged afterwards, at any
// level, they reach neither the log file nor the crash events.
TEST_F(GameServicesTest, TheLoginAnswersTokensAreMaskedWhereverTheyAreLogged) {
  const std::string xboxToken = game_.xboxTokens().mint("xbox", "player-wren", 3600s);
  const auto login = await(api_->loginWithXbox(xboxToken));
  ASSERT_EQ(login.error, ServiceError::NoError);
  // Checked before the list below dereferences it.
  ASSERT_TRUE(login.value->azureAccessToken.has_value());
  for (const std::string& token : {login.value->accessToken, *login.value->azureAccessToken}) {
    // Only the first six characters go into the trace, so a failing test does not print the whole
    // token.
    SCOPED_TRACE(token.substr(0, 6));
    expectLoggedSecretMasked(token);
  }
}

TEST_F(GameServicesTest, TheLoginBodyIsNeverSentOnToWhereARedirectPoints) {
  fakes::FakeHttpService elsewhere;
  // Statuses 307 and 308 ask for the same method and body at the new address, while 302 is
  // commonly followed with a GET. None of them may be followed, and each ends as an HTTP error.
  for (int status : {307, 308, 302}) {
    SCOPED_TRACE(status);
    game_.script(Route::Login, FakeResponse::redirect(elsewhere.url("/launcher/login"), status));
    EXPECT_EQ(await(api_->loginWithXbox("xbox-redirected-token")).error, ServiceError::HttpError);
  }
  // Checked once after all three rounds, since the other server's journal would still hold a
  // request from any of them.
  EXPECT_TRUE(elsewhere.journal().empty());
}

}  // namespace
}  // namespace gameservicestest
