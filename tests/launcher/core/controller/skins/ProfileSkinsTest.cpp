// The skin and capes of a game profile, their cache, and "activateSkin", against the fake game
// services and image host.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "common/src/build/Constants.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "common/src/text/Base64.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/controller/account/AccountData.h"
#include "launcher/core/controller/skins/ProfileImages.h"
#include "launcher/core/controller/skins/SkinCapeCache.h"
#include "launcher/core/io/servicerequests/ServiceRequests.h"
#include "launcher/core/io/xal/XalSettings.h"
#include "tests/support/environment/RecordedCrashEvents.h"
#include "tests/fakes/FakeGameServices.h"
#include "tests/fakes/FakeImageHost.h"
#include "tests/fakes/SecretLedger.h"
#include "tests/fakes/TestCertificate.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/launcher/core/controller/skins/SkinTestBase.h"

namespace controller {
namespace {

using namespace std::chrono_literals;
using fakes::FakeGameServices;
using fakes::FakeImageHost;
using fakes::FakeResponse;
using GameRoute = FakeGameServices::Route;

constexpr const char* kLocalId = "local-1";

// The expected values follow from XOR-ing the two 16-digit hex halves of the id, then XOR-ing the
// two 32-bit words of the result. "80000001" and zeros leave 0x80000001, which is -2147483647 as a
// signed number. In the dashed id both halves are 0123456789abcdef and cancel to 0. A half counts
// up to its first character that is not hex, so "12zz..." is 0x12 and "z111..." is 0.
TEST(ProfileIdHashTest, PicksTheDefaultSkinAsSpecifiedByTheHalves) {
  struct Case {
    std::string id;
    std::int32_t hash;
  };
  for (const Case& c : {Case{std::string(31, '0') + "3", 3},
                        Case{"80000001" + std::string(24, '0'), -2147483647},
                        Case{"01234567-89ab-cdef-0123-456789abcdef", 0},
                        Case{"12zz" + std::string(12, '0') + std::string(16, '0'), 0x12},
                        Case{"z" + std::string(15, '1') + std::string(15, '0') + "1", 1},
                        Case{"", 0}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(profileIdHash(c.id), c.hash);
  }
}

// Readers and writers of several threads on the same accounts, with entries expiring on the
// way so that lookups erase too: every answer is an entry as it was stored, whole. The race of a
// store without the lock is caught by the thread checker (label "concurrency").
TEST(SkinCapeCacheTest, ReadersAndWritersOfSeveralThreadsShareIt) {
  // The clock is a shared atomic that the threads themselves move, so expiry happens in the middle
  // of the run without any real waiting.
  std::atomic<std::int64_t> seconds{0};
  SkinCapeCache cache(1s, [&] {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds.load()));
  });
  // An entry whose capes all carry its skin's id, so that a torn one shows.
  const auto entryOf = [](const std::string& name) {
    SkinCapeCacheEntry entry;
    entry.skin.id = name;
    // The number of capes varies with the length of the name: "0-5" has 3 characters and gives 1
    // cape, "0-12" gives 2 and "0-123" gives 3. Entries of different sizes replace each other, so
    // a half-written list has more ways to show.
    entry.capes.resize(name.size() % 3 + 1);
    for (auto& cape : entry.capes)
      cape.id = name;
    return entry;
  };
  // A miss counts as whole, because a lookup may rightly find nothing before the first store or
  // after an expiry.
  const auto whole = [](const std::optional<SkinCapeCacheEntry>& entry) {
    return !entry || std::all_of(entry->capes.begin(), entry->capes.end(),
                                 [&](const auto& cape) { return cape.id == entry->skin.id; });
  };
  std::atomic<int> torn{0};
  std::atomic<int> fetchedNothing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        const std::string account = "account-" + std::to_string(i % 3);
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        // Within one thread an account meets the same operation each time, since both follow i
        // modulo 3. Adding t shifts this per thread: for account-0, thread 0 stores, thread 1
        // looks up and thread 2 gets or fetches. So the operations collide on an account only
        // across threads.
        switch ((t + i) % 3) {
          case 0:
            cache.store(account, entryOf(name));
            break;
          case 1:
            torn += whole(cache.find(account)) ? 0 : 1;
            break;
          default: {
            const auto entry = cache.getOrFetch(
                account, [&](const std::string&) { return std::optional(entryOf(name)); });
            torn += whole(entry) ? 0 : 1;
            fetchedNothing += entry ? 0 : 1;
          }
        }
        // Each step of 2 s is longer than the 1 s lifetime, so what was stored before it has
        // expired. Every thread does this 10 times in its 400 rounds.
        if (i % 40 == 0)
          seconds += 2;
      }
    });
  }
  // The counters are read once all threads have ended, so the totals are final.
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(fetchedNothing.load(), 0) << "a fetch that gives an entry is answered";
}

// Without a slash the whole text is the id, and after a trailing slash the id is empty rather than
// the segment before it.
TEST(TextureIdFromUrlTest, IsTheLastSegment) {
  EXPECT_EQ(textureIdFromUrl("http://h/textures/abc123"), "abc123");
  EXPECT_EQ(textureIdFromUrl("abc123"), "abc123");
  EXPECT_EQ(textureIdFromUrl("http://h/textures/"), "");
}

class ProfileSkinsTest : public SkinTestBase {
 public:
  // The curl library is loaded once for the suite, before any test builds a NetQueue.
  static void SetUpTestSuite() { ASSERT_TRUE(varnok::net::CurlApi::load()); }

  void SetUp() override {
    SkinTestBase::SetUp();
    // The timeout and the service settings are global to the process, so the previous values are
    // kept here and put back in TearDown. Otherwise tests that run later in the same process would
    // talk to a fake that is gone.
    previousTimeout_ = io::servicerequests::setRequestTimeoutForTesting(5000ms);
    previousSettings_ = io::xalSettings();
    io::XalSettings settings = previousSettings_;
    settings.servicesApiProductionUrl = game_.baseUrl();
    io::setXalSettingsForTesting(settings);
    // makeManager hands over whatever queue is here at that moment. A test that needs a different
    // queue has to replace this one before it makes its manager.
    netQueue_ = std::make_shared<varnok::net::NetQueue>();
    skinPng_ = FakeImageHost::pngLike("skin");
    capePng_ = FakeImageHost::pngLike("cape");
  }
  void TearDown() override {
    // No access token the fake minted may reach the log, a breadcrumb or a crash report.
    std::vector<std::string> texts = records();
    for (const std::string& crumb : testsupport::LogCapture::breadcrumbs())
      texts.push_back(crumb);
    for (const SentryAPI::CapturedEvent& event : testsupport::recordedCrashEvents())
      texts.push_back(event.message + "\n" + event.body);
    // This runs ahead of the base TearDown, while the test's directory and the collected records
    // are still in place.
    EXPECT_EQ(fakes::findLeakedSecrets(std::filesystem::path(dir_.string()), texts),
              std::vector<std::string>{});
    // The ledger is one instance for the whole process. Clearing it after the check keeps this
    // test's tokens out of the search made by the next one.
    fakes::SecretLedger::instance().clear();
    SkinTestBase::TearDown();
    io::setXalSettingsForTesting(previousSettings_);
    io::servicerequests::setRequestTimeoutForTesting(previousTimeout_);
  }

  // An account of the fake's user "player" whose token expires at `expiresAt` (none: never).
  void addAccount(const std::string& profileId,
                  std::optional<std::string> expiresAt = std::nullopt) {
    model::accounts::Account account;
    account.localId = kLocalId;
    account.accessToken = game_.accessTokens().mint("access", "player", 3600s);
    account.accessTokenExpiresAt = std::move(expiresAt);
    account.quillmereProfile = model::accounts::QuillmereProfile(profileId, "Player");
    // The write access ends with this function, so it is released before a test goes on to call
    // the manager.
    model::accounts::AccountData::WriteAccess accounts;
    accounts.get().accounts[kLocalId] = account;
  }

  // The fake's profile always has the id of 32 zeros, whatever id addAccount stored. The two meet
  // through the user name "player" for which the token is minted.
  void addProfile(std::vector<FakeGameServices::Skin> skins,
                  std::vector<FakeGameServices::Cape> capes) {
    game_.addUser("player", FakeGameServices::Profile{std::string(32, '0'), "Player",
                                                      std::move(skins), std::move(capes)});
  }

  // The usual profile: one worn skin, a worn cape and another.
  void addUsualProfile() {
    addProfile({{"s1", "ACTIVE", images_.putPng("s1", skinPng_), "SLIM"}},
               {{"c1", "ACTIVE", images_.putPng("c1", capePng_), "First"},
                {"c2", "INACTIVE", images_.putPng("c2", capePng_), "Second"}});
  }

  // The skin goes in with an empty id, as activation is given the image itself and need not name a
  // stored skin. No `capeId` means that the worn cape is to be taken off.
  ActivateSkinParams activation(const std::string& image, std::optional<std::string> capeId) {
    ActivateSkinParams parameters;
    parameters.profileId = kLocalId;
    parameters.skin = customSkin("", image);
    parameters.skin.capeId = std::move(capeId);
    return parameters;
  }

  ProfileIdParameter profile() {
    ProfileIdParameter parameter;
    parameter.profileId = kLocalId;
    return parameter;
  }

  // The routes come in journal order, which lets a test check that one request went out before
  // another.
  std::vector<GameRoute> gameRoutes() const {
    std::vector<GameRoute> routes;
    for (const auto& entry : game_.journal())
      routes.push_back(entry.route);
    return routes;
  }

  FakeGameServices game_;
  FakeImageHost images_;
  std::string skinPng_;
  std::string capePng_;
  std::atomic<std::int64_t> clockSeconds_{0};
  // Time stands still at `clockSeconds_` until a test moves it, so cache expiry is exact and never
  // depends on how fast the test runs. The lambda captures the fixture, so the manager must not
  // outlive it; the base TearDown lets go of it.
  SkinManager::Options clocked_{.saveDelay = 50ms,
                                .clock = [this] {
                                  return std::chrono::steady_clock::time_point(
                                      std::chrono::seconds(clockSeconds_.load()));
                                }};
  std::chrono::milliseconds previousTimeout_{};
  io::XalSettings previousSettings_;
};

TEST_F(ProfileSkinsTest, AProfileGivesItsWornSkinAndEveryCapeWithImagesEmbedded) {
  addUsualProfile();
  addAccount(std::string(32, '0'));
  makeManager(clocked_);
  // This first read fetches the profile and all its images, and fills the cache entry that
  // getCapes then reads.
  const auto skin = manager_->getActiveSkin(profile());
  ASSERT_TRUE(skin.value) << skin.error->errorMessage;
  EXPECT_TRUE(skin.value->slim);
  EXPECT_EQ(skin.value->skinImage, pngDataUrl(skinPng_));
  // The texture id is the last segment of the image address, not the id of the skin in the
  // profile; here both happen to be "s1".
  EXPECT_EQ(skin.value->textureId, std::optional<std::string>("s1"));
  EXPECT_EQ(skin.value->capeId, std::optional<std::string>("c1"));
  const auto capes = manager_->getCapes(profile());
  ASSERT_TRUE(capes.value);
  ASSERT_EQ(capes.value->capes.size(), 2u);
  EXPECT_EQ(capes.value->capes[0].id, "c1");
  EXPECT_EQ(capes.value->capes[0].alias, "First");
  EXPECT_EQ(capes.value->capes[1].capeImage, pngDataUrl(capePng_));
  // Three requests in all, the skin first and then the capes in the profile's order. A second
  // fetch by getCapes would have listed the names twice.
  EXPECT_EQ(images_.requested(), (std::vector<std::string>{"s1", "c1", "c2"}))
      << "the second reader was answered from the cache";
  EXPECT_FALSE(logged("Errors while processing active skins and capes"));
}

// The id that counts is the account's, which differs per case, while the fake's profile keeps its
// zeros. The hash 3 gives "wenna" and 0 gives "harth". The negative hash -2147483647 also gives
// "harth" although it is odd, which pins down how the sign is handled.
TEST_F(ProfileSkinsTest, WithoutAWornSkinTheProfileIdChoosesADefault) {
  struct Case {
    std::string profileId;
    const char* expected;
  };
  for (const Case& c : {Case{std::string(31, '0') + "3", "wenna"},
                        Case{"80000001" + std::string(24, '0'), "harth"},
                        Case{"01234567-89ab-cdef-0123-456789abcdef", "harth"},
                        Case{"", "harth"}}) {
    SCOPED_TRACE(c.profileId);
    // A new manager per case starts with an empty cache; with the old one, the first case's entry
    // would answer all the others, because the clock does not move.
    stopManager();
    // The profile does have a skin, but an inactive one, so the test also shows that a skin which
    // is not worn is never taken as a substitute.
    addProfile({{"s1", "INACTIVE", images_.putPng("s1", skinPng_), "CLASSIC"}}, {});
    addAccount(c.profileId);
    makeManager(clocked_);
    const auto skin = manager_->getActiveSkin(profile());
    ASSERT_TRUE(skin.value);
    EXPECT_EQ(skin.value->id, c.expected);
    // The image is the built-in texture of the chosen default, not the "s1" picture offered by the
    // profile.
    EXPECT_EQ(skin.value->skinImage, std::string(c.expected) == "wenna"
                                         ? std::string(defaultSkinTextureWenna)
                                         : std::string(defaultSkinTextureHarth));
  }
}

TEST_F(ProfileSkinsTest, FailedImagesAreLeftOutAndReported) {
  struct Case {
    const char* name;
    FakeResponse image;
  };
  FakeResponse notPng = FakeResponse::text("GIF89a not a png");
  // One byte above 1 MiB: (1 << 20) + 1 = 1048577. The content starts like a PNG, so the size is
  // the reason for refusing it.
  FakeResponse tooLarge = FakeResponse::text(FakeImageHost::pngLike("big", (1u << 20) + 1));
  for (const Case& c : {Case{"status 500", FakeResponse::text("down", 500)},
                        Case{"not a PNG", notPng}, Case{"above the limit", tooLarge}}) {
    SCOPED_TRACE(c.name);
    stopManager();
    // Both skins are worn and the broken one comes first, so the reader has to move on to "good".
    // The variants differ on purpose: a result that is still slim would have kept data from the
    // skin that was dropped.
    addProfile({{"bad", "ACTIVE", images_.put("bad-skin", c.image), "SLIM"},
                {"good", "ACTIVE", images_.putPng("good", skinPng_), "CLASSIC"}},
               {{"c1", "ACTIVE", images_.put("bad-cape", c.image), "Worn"},
                {"c2", "INACTIVE", images_.putPng("c2", capePng_), "Other"}});
    addAccount(std::string(32, '0'));
    makeManager(clocked_);
    const auto skin = manager_->getActiveSkin(profile());
    ASSERT_TRUE(skin.value);
    EXPECT_EQ(skin.value->textureId, std::optional<std::string>("good"))
        << "the first worn skin whose image arrived";
    EXPECT_FALSE(skin.value->slim);
    // The worn cape's id survives even though its picture failed, so `capeId` can name a cape that
    // the list from getCapes does not contain.
    EXPECT_EQ(skin.value->capeId, std::optional<std::string>("c1")) << "set before the image";
    const auto capes = manager_->getCapes(profile());
    ASSERT_TRUE(capes.value);
    ASSERT_EQ(capes.value->capes.size(), 1u);
    EXPECT_EQ(capes.value->capes[0].id, "c2");
    EXPECT_TRUE(reported("Errors while processing active skins and capes"));
    EXPECT_TRUE(crumbed("Failed to download image: "));
  }
}

// The image addresses come from the services' answer: https anywhere, plain http only to this
// machine. An address elsewhere over plain http is never asked for.
TEST_F(ProfileSkinsTest, ImagesComeOverHttpsOrFromThisMachineOnly) {
  // The directory has to exist before the certificate is written into it, and the certificate
  // before the secure host can use it.
  const std::filesystem::path tls = std::filesystem::path(dir_.string()) / "tls";
  std::filesystem::create_directories(tls);
  const fakes::TestCertificate certificate(tls);
  FakeImageHost secure(certificate);
  // A queue that counts the machine as online, so that any request it is given starts.
  netQueue_ = std::make_shared<varnok::net::NetQueue>("QuillmereLauncher/1.0", [] { return true; });
  // The test certificate has to be made known to this queue, or the https download would fail on
  // the certificate check and the skin would be missing for the wrong reason.
  netQueue_->setCaFileForTesting(certificate.certificatePath().string());
  EXPECT_TRUE(isImageAddressAllowed("https://images.example/s1"));
  EXPECT_TRUE(isImageAddressAllowed("http://localhost:8080/s1"));
  EXPECT_FALSE(isImageAddressAllowed("http://images.example/s1"));
  EXPECT_FALSE(isImageAddressAllowed("ftp://127.0.0.1/s1"));
  EXPECT_FALSE(isImageAddressAllowed("not an address"));

  const std::string secureSkin = secure.putPng("s1", skinPng_);
  // Without this check the test could pass over plain http from this machine, which is allowed
  // too, and prove nothing about https.
  ASSERT_EQ(secureSkin.rfind("https://", 0), 0u);
  // One profile mixes the three kinds of address: https, plain http elsewhere and plain http on
  // this machine. The refused cape must not take the other images down with it.
  addProfile({{"s1", "ACTIVE", secureSkin, "CLASSIC"}},
             {{"c1", "ACTIVE", "http://images.example/images/c1", "Elsewhere"},
              {"c2", "INACTIVE", images_.putPng("c2", capePng_), "Here"}});
  addAccount(std::string(32, '0'));
  makeManager(clocked_);
  const auto skin = manager_->getActiveSkin(profile());
  ASSERT_TRUE(skin.value) << skin.error->errorMessage;
  EXPECT_EQ(skin.value->skinImage, pngDataUrl(skinPng_)) << "fetched over https";
  EXPECT_EQ(skin.value->capeId, std::optional<std::string>("c1"));
  const auto capes = manager_->getCapes(profile());
  ASSERT_TRUE(capes.value);
  ASSERT_EQ(capes.value->capes.size(), 1u);
  EXPECT_EQ(capes.value->capes[0].id, "c2") << "plain http of this machine";
  // A refused address leaves the same breadcrumb as a failed download. The missing "Starting net
  // action" line below is what shows that no request was made.
  EXPECT_TRUE(crumbed("Failed to download image: http://images.example/images/c1"));
  EXPECT_FALSE(logged("Starting net action http://images.example"))
      << "the plain-http address elsewhere was asked for";
}

// Both images are good here, so the first place in the profile decides. The extra worn skin is an
// error to report, but not a reason to fail the read.
TEST_F(ProfileSkinsTest, TwoWornSkinsGiveTheFirstAndTheReport) {
  addProfile({{"s1", "ACTIVE", images_.putPng("s1", skinPng_), "CLASSIC"},
              {"s2", "ACTIVE", images_.putPng("s2", skinPng_), "SLIM"}},
             {});
  addAccount(std::string(32, '0'));
  makeManager(clocked_);
  const auto skin = manager_->getActiveSkin(profile());
  ASSERT_TRUE(skin.value);
  EXPECT_EQ(skin.value->textureId, std::optional<std::string>("s1"));
  EXPECT_TRUE(logged("Skin with ID s2 marked as ACTIVE but there was already an active skin set."));
  EXPECT_TRUE(reported("Errors while processing active skins and capes"));
}

TEST_F(ProfileSkinsTest, AnEntryIsServedForSixtySecondsThenFetchedAgain) {
  addUsualProfile();
  addAccount(std::string(32, '0'));
  makeManager(clocked_);
  ASSERT_TRUE(manager_->getCapes(profile()).value);
  // The limit is inclusive: an entry stored at 0 is still served at exactly 60 s and is gone at 61
  // s.
  clockSeconds_ = 60;
  ASSERT_TRUE(manager_->getCapes(profile()).value);
  EXPECT_EQ(game_.requestsAt(GameRoute::ProfileRead).size(), 1u) << "within 60 s: no request";
  // Served from the cache even once the account is gone.
  {
    model::accounts::AccountData::WriteAccess accounts;
    accounts.get().accounts.clear();
  }
  // The account is looked up on a cache miss only, so a hit is answered without one.
  EXPECT_TRUE(manager_->getCapes(profile()).value);
  clockSeconds_ = 61;
  // The entry has expired, so this read gets as far as the account lookup and stops there. It
  // sends nothing, which is why the final count is 2 and not 3.
  const auto expired = manager_->getCapes(profile());
  ASSERT_TRUE(expired.error);
  EXPECT_EQ(expired.error->errorCode, MethodErrorCodes::NO_SUCH_ACCOUNT);
  EXPECT_EQ(expired.error->errorMessage, "No such account");
  addAccount(std::string(32, '0'));
  ASSERT_TRUE(manager_->getCapes(profile()).value);
  EXPECT_EQ(game_.requestsAt(GameRoute::ProfileRead).size(), 2u) << "after 61 s: fetched again";
}

TEST_F(ProfileSkinsTest, TheReadersAnswerTheFetchErrors) {
  struct Case {
    const char* name;
    std::function<void(ProfileSkinsTest&)> arrange;
    const char* localId;
    MethodErrorCodes code;
    const char* message;
  };
  // The cases build on each other: an account added by one stays for the next unless it is
  // replaced. "no profile" works because this test never calls addProfile, so the token's user has
  // no profile at the fake.
  const std::vector<Case> cases = {
      {"empty id", [](ProfileSkinsTest&) {}, "", MethodErrorCodes::LOCAL_ID_EMPTY,
       "local id was empty"},
      {"no account", [](ProfileSkinsTest&) {}, "other", MethodErrorCodes::NO_SUCH_ACCOUNT,
       "No such account"},
      {"expired token",
       [](ProfileSkinsTest& t) { t.addAccount(std::string(32, '0'), "2000-01-01T00:00:00.000Z"); },
       kLocalId, MethodErrorCodes::LOGIN_REQUIRED, "Invalid token, login required"},
      {"no profile", [](ProfileSkinsTest& t) { t.addAccount(std::string(32, '0')); }, kLocalId,
       MethodErrorCodes::FAILED_TO_FETCH_PROFILE, "Quillmere profile not found"},
      {"service down",
       [](ProfileSkinsTest& t) {
         t.addAccount(std::string(32, '0'));
         t.game_.script(GameRoute::ProfileRead, FakeResponse::text("down", 500));
       },
       kLocalId, MethodErrorCodes::REQUEST_FAILED,
       "Failed to fetch Quillmere profile. Service error: 4"},
  };
  // One manager serves all cases, which is possible only because failures leave nothing in the
  // cache.
  makeManager(clocked_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    ProfileIdParameter parameter;
    parameter.profileId = c.localId;
    // Both readers run within each case, getCapes first, and must give the same code and text.
    for (const auto& error : {manager_->getCapes(parameter).error,
                              manager_->getActiveSkin(parameter).error}) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->errorCode, c.code);
      EXPECT_EQ(error->errorMessage, c.message);
    }
  }
  // The expired token was refused before any request; only "no profile" and "service down"
  // reached the service, each reader on its own (a failure is not cached).
  EXPECT_EQ(game_.requestsAt(GameRoute::ProfileRead).size(), 4u);
}

TEST_F(ProfileSkinsTest, ActivatingSetsTheCapeThenUploadsAndMarksTheSameImages) {
  addUsualProfile();
  addAccount(std::string(32, '0'));
  makeManager(clocked_);
  const std::string image = pngDataUrl(FakeImageHost::pngLike("mine"));
  // "a" and "b" hold the same image and "c" another one. Activation has to find its matches by
  // image, since the skin it is sent has no id.
  ASSERT_TRUE(manager_->saveSkin(skinData(customSkin("a", image))).value);
  ASSERT_TRUE(manager_->saveSkin(skinData(customSkin("b", image))).value);
  ASSERT_TRUE(manager_->saveSkin(skinData(customSkin("c", "data:image/png;base64,QQ=="))).value);

  // The first activation finds nothing cached, its reads fetch the profile; the second finds
  // that entry.
  struct Case {
    const char* name;
    std::optional<std::string> capeId;
    bool slim;
    GameRoute capeRoute;
    const char* variant;  // as the upload sends it
    bool cached;
  };
  for (const Case& c : {Case{"with a cape, slim, nothing cached", "c2", true, GameRoute::CapeSet,
                             "SLIM", false},
                        Case{"without a cape, classic, cached", std::nullopt, false,
                             GameRoute::CapeClear, "CLASSIC", true}}) {
    SCOPED_TRACE(c.name);
    // The fake's journal grows over both cases, so each case counts from where the one before it
    // ended.
    const std::size_t before = game_.journal().size();
    auto parameters = activation(image, c.capeId);
    parameters.skin.slim = c.slim;
    const auto answer = manager_->activateSkin(parameters);
    ASSERT_FALSE(answer.error) << answer.error->errorMessage;
    const auto routes = gameRoutes();
    // Exactly two requests: the cape first, then the upload. A profile read during the activation
    // would show up here as a third.
    ASSERT_EQ(routes.size(), before + 2);
    EXPECT_EQ(routes[before], c.capeRoute);
    EXPECT_EQ(routes[before + 1], GameRoute::SkinUpload);
    const auto worn = game_.profile("player");
    ASSERT_TRUE(worn);
    std::string wornUrl;
    std::string wornVariant;
    // The address is taken from the fake's own profile, so the stored texture id is compared with
    // what the service really assigned to the upload.
    for (const auto& skin : worn->skins)
      if (skin.state == "ACTIVE") {
        wornUrl = skin.url;
        wornVariant = skin.variant;
      }
    EXPECT_EQ(wornVariant, c.variant);
    const auto stored = storedCustomSkins();
    EXPECT_EQ(stored.at("a").textureId, std::optional<std::string>(textureIdFromUrl(wornUrl)));
    EXPECT_EQ(stored.at("b").textureId, stored.at("a").textureId);
    EXPECT_FALSE(stored.at("c").textureId);
    // The reads answer the profile's capes, never an empty list that only stands for "nothing
    // was cached"; a cached entry takes the skin as it was sent and keeps its capes.
    const std::size_t reads = game_.requestsAt(GameRoute::ProfileRead).size();
    const auto capes = manager_->getCapes(profile());
    ASSERT_TRUE(capes.value) << capes.error->errorMessage;
    EXPECT_EQ(capes.value->capes.size(), 2u);
    const auto active = manager_->getActiveSkin(profile());
    ASSERT_TRUE(active.value);
    EXPECT_EQ(active.value->slim, c.slim);
    EXPECT_EQ(active.value->capeId, c.capeId);
    // In the first case this image was downloaded again from the address of the upload; in the
    // second it is the one that was sent, kept in the cached entry. Both must give the same data
    // URL.
    EXPECT_EQ(active.value->skinImage, image);
    // In the first case getCapes fetches the profile and getActiveSkin uses that entry, which
    // makes one read. In the second the entry is still there, as the clock stands at 0, so there
    // is none.
    EXPECT_EQ(game_.requestsAt(GameRoute::ProfileRead).size(), reads + (c.cached ? 0 : 1));
  }
}

TEST_F(ProfileSkinsTest, ActivationFailuresAnswerTheirErrorsAndChangeNothingLocally) {
  addUsualProfile();
  makeManager(clocked_);
  const std::string image = pngDataUrl(FakeImageHost::pngLike("mine"));
  ASSERT_TRUE(manager_->saveSkin(skinData(customSkin("a", image))).value);
  struct Case {
    const char* name;
    std::function<void(ProfileSkinsTest&)> arrange;
    std::string localId;
    std::string image;
    std::optional<std::string> capeId;
    MethodErrorCodes code;
    const char* message;
    std::size_t requests;  // to the game services
  };
  // Gives a step that adds a valid account and makes one route fail, so the activation passes its
  // local checks and breaks at that request.
  const auto scripted = [](GameRoute route, FakeResponse response) {
    return [route, response](ProfileSkinsTest& t) {
      t.addAccount(std::string(32, '0'));
      t.game_.script(route, response);
    };
  };
  const auto withAccount = [](ProfileSkinsTest& t) { t.addAccount(std::string(32, '0')); };
  // The request counts show the order of the work. The three bad images name a cape yet send 0
  // requests, so the image is checked before the cape is touched. A refused cape stops at 1,
  // before the upload. A failing upload makes 2, so by then the cape has already been changed at
  // the service.
  const std::vector<Case> cases = {
      {"empty id", [](ProfileSkinsTest&) {}, "", image, {}, MethodErrorCodes::LOCAL_ID_EMPTY,
       "Local id was empty", 0},
      {"no account", [](ProfileSkinsTest&) {}, "other", image, {},
       MethodErrorCodes::NO_SUCH_ACCOUNT, "No account found for localId", 0},
      {"no token",
       [](ProfileSkinsTest& t) {
         t.addAccount(std::string(32, '0'));
         model::accounts::AccountData::WriteAccess accounts;
         // The account stays and just its token goes, which separates this error from the one for
         // a missing account.
         accounts.get().accounts[kLocalId].accessToken.reset();
       },
       kLocalId, image, {}, MethodErrorCodes::INVALID_CREDENTIALS,
       "No access token associated with localId", 0},
      {"short image", withAccount, kLocalId, "data:image/png", "c1",
       MethodErrorCodes::OPERATION_FAILED, "Invalid skin image", 0},
      {"wrong prefix", withAccount, kLocalId, "data:image/gif;base64,QQ==", "c1",
       MethodErrorCodes::OPERATION_FAILED, "Invalid skin image", 0},
      {"malformed base64", withAccount, kLocalId, "data:image/png;base64,QU*D", "c1",
       MethodErrorCodes::OPERATION_FAILED, "Invalid skin image", 0},
      {"cape refused", scripted(GameRoute::CapeSet, FakeResponse::text("no", 400)), kLocalId,
       image, "c1", MethodErrorCodes::OPERATION_FAILED, "Failed to set active cape for skin.", 1},
      {"cape removal refused", scripted(GameRoute::CapeClear, FakeResponse::text("no", 500)),
       kLocalId, image, {}, MethodErrorCodes::OPERATION_FAILED,
       "Failed to set clear cape for skin.", 1},
      {"upload refused", scripted(GameRoute::SkinUpload, FakeResponse::text("no", 400)), kLocalId,
       image, {}, MethodErrorCodes::OPERATION_FAILED,
       "Failed to upload skin to quillmere services", 2},
      {"upload without skins",
       scripted(GameRoute::SkinUpload, FakeResponse::text(R"({"id":"p","name":"n","skins":[],"capes":[]})")),
       kLocalId, image, {}, MethodErrorCodes::OPERATION_FAILED,
       "Invalid response from quillmere services", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    const std::size_t before = game_.journal().size();
    auto parameters = activation(c.image, c.capeId);
    parameters.profileId = c.localId;
    const auto answer = manager_->activateSkin(parameters);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->errorCode, c.code);
    EXPECT_EQ(answer.error->errorMessage, c.message);
    // This count must come before the getActiveSkin calls below, because those may fetch the
    // profile and add to the journal.
    EXPECT_EQ(game_.journal().size() - before, c.requests);
    EXPECT_FALSE(storedCustomSkins().at("a").textureId);
    // A read without a value passes as well: in the first cases there is no account to read with.
    // Later the reader must give the profile's own skin and not the image that failed to activate.
    EXPECT_FALSE(manager_->getActiveSkin(profile()).value &&
                 manager_->getActiveSkin(profile()).value->skinImage == image)
        << "the cache was not touched";
    // A scripted answer left in place would also fail the cases that follow, at a request they
    // expect to succeed.
    game_.clearScript(GameRoute::CapeSet);
    game_.clearScript(GameRoute::CapeClear);
    game_.clearScript(GameRoute::SkinUpload);
  }
}

TEST_F(ProfileSkinsTest, AnExpiredStoredTokenStillActivatesButReadsNeedALogin) {
  addUsualProfile();
  // The stored expiry is long past, but the fake's token was minted for 3600 s. The service
  // therefore accepts it, and any refusal comes from the launcher's own check.
  addAccount(std::string(32, '0'), "2000-01-01T00:00:00.000Z");
  makeManager(clocked_);
  const auto answer = manager_->activateSkin(activation(pngDataUrl(skinPng_), "c1"));
  EXPECT_FALSE(answer.error) << "only the token's presence is checked";
  EXPECT_EQ(game_.requestsAt(GameRoute::CapeSet).size(), 1u);
  clockSeconds_ = 120;  // the activation's entry has expired
  const std::size_t before = game_.journal().size();
  const auto capes = manager_->getCapes(profile());
  ASSERT_TRUE(capes.error);
  EXPECT_EQ(capes.error->errorCode, MethodErrorCodes::LOGIN_REQUIRED);
  // The journal did not grow, so the read was refused locally and the old token was not sent.
  EXPECT_EQ(game_.journal().size(), before);
}

TEST_F(ProfileSkinsTest, SavingOnTheUiThreadDoesNotWaitForAFetchThatIsHeldBack) {
  addUsualProfile();
  addAccount(std::string(32, '0'));
  makeManager(clocked_);
  // The hold has to be in place before the read starts, or the images could arrive before the
  // other calls are made.
  images_.server().holdResponses(true);
  auto reading = std::async(std::launch::async, [this] { return manager_->getCapes(profile()); });
  // Once an image has been asked for, the read is certain to be in the middle of its fetch.
  ASSERT_TRUE(eventually([&] { return !images_.requested().empty(); }));
  // An activation of the same account meanwhile reaches the cache and the skins store.
  auto activating = std::async(std::launch::async, [this] {
    return manager_->activateSkin(activation(pngDataUrl(skinPng_), "c1"));
  });
  // The upload having arrived shows that the activation is past its requests, with the local
  // updates still to come.
  ASSERT_TRUE(eventually([&] { return !game_.requestsAt(GameRoute::SkinUpload).empty(); }));
  // Nothing visible marks the moment when the activation reaches the cache, so it is given a short
  // time to get there.
  std::this_thread::sleep_for(100ms);
  // Run as the UI thread would; a wait here would only end with the hold.
  auto saving = std::async(std::launch::async, [this] {
    // The store starts empty, so the new skin gets the id "skin_1", and the deletion relies on
    // that.
    return manager_->saveSkin(skinData(customSkin("", pngDataUrl(skinPng_)))).value.has_value() &&
           !manager_->deleteSkin(skinReference("skin_1")).error;
  });
  EXPECT_EQ(saving.wait_for(2s), std::future_status::ready) << "saving waited for the fetch";
  // This must still time out. If the read had ended by now, quick saving would not show that it
  // can go on during a fetch.
  EXPECT_EQ(reading.wait_for(0s), std::future_status::timeout) << "the fetch is still held";
  // The hold is lifted before any get(), as waiting for the held read first would never end.
  images_.server().holdResponses(false);
  EXPECT_TRUE(saving.get());
  EXPECT_TRUE(reading.get().value);
  EXPECT_FALSE(activating.get().error);
}

}  // namespace
}  // namespace controller
