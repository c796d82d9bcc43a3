/*
 * Drives the skin and vote panels by running scripts inside the page, then checks both the text
 * the page comes to show and what reached the fakes and the stores. SetUp empties the process-wide
 * stores and points the service addresses at the fakes before the window opens, and TearDown puts
 * the addresses back once it has closed. A test acts through page(), waits through shown(), which
 * keeps the UI loop turning, and becomes a signed-in player through signIn(), which fills the
 * account store and the token provider before announcing the change. Tests begin signed out, on
 * the skins tab.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "common/src/build/Constants.h"
#include "common/src/net/CurlApi.h"
#include "common/src/text/Base64.h"
#include "launcher/core/controller/MethodCallRunner.h"
#include "launcher/core/controller/QMTokenProvider.h"
#include "launcher/core/controller/account/AccountData.h"
#include "launcher/core/io/franchiseservices/FranchiseDiscovery.h"
#include "launcher/core/io/xal/XalSettings.h"
#include "launcher/core/model/ProductInfo.h"
#include "launcher/core/model/quillmere_java/Skins.h"
#include "tests/fakes/FakeFranchiseServices.h"
#include "tests/fakes/FakeGameServices.h"
#include "tests/fakes/FakeImageHost.h"
#include "tests/fakes/SecretLedger.h"
#include "tests/launcher/cef_ui/DesktopTool.h"
#include "tests/launcher/cef_ui/OpenChooser.h"
#include "tests/launcher/cef_ui/PageScript.h"
#include "tests/launcher/cef_ui/bridge/PageWindowFixture.h"

namespace client {
namespace {

using namespace std::chrono_literals;
using fakes::FakeFranchiseServices;
using fakes::FakeGameServices;
using fakes::FakeResponse;
using GameRoute = FakeGameServices::Route;

// Serves as the account's own id, its key in the store and the active id, which signIn keeps
// equal.
constexpr char kLocalId[] = "local-1";
// Has to match the dialog's title exactly, since addThroughTheChooser finds the dialog by it and
// otherwise waits until runUntil gives up.
constexpr char kChooserTitle[] = "Choose a skin image";

// Answers the franchise session token it holds, as the accounts do for a signed-in player.
class HeldQMToken : public controller::QMTokenProvider {
 public:
  std::optional<io::franchiseservices::QMTokenResponse> getQMToken() override { return token; }
  // Hands back the same token whatever the flag, so a refresh changes nothing a test has set.
  std::optional<io::franchiseservices::QMTokenResponse> refreshQMToken(bool) override {
    return token;
  }
  // Empty until signIn fills it; the vote test relies on that to be told to sign in.
  std::optional<io::franchiseservices::QMTokenResponse> token;
};

// The Skins tab and the community-vote panel of the Java-based game's view in the real page,
// against the fake game services, image host and franchise services, with an accounts
// controller whose store the test fills as a sign-in would.
class SkinsWindowTest : public PageWindowFixture {
 protected:
  // The order matters: stores, addresses and fake data are ready before the base SetUp opens the
  // window, and the controller and page are used after it.
  void SetUp() override {
    ASSERT_TRUE(varnok::net::CurlApi::load());
    model::quillmere_java::Skins::WriteAccess().get() = {};
    model::accounts::AccountData::WriteAccess().get() = {};
    previousXal_ = io::xalSettings();
    io::XalSettings xal = previousXal_;
    // Production and staging both lead to the one fake, so requests arrive there whichever of the
    // two is in use.
    xal.servicesApiProductionUrl = game_.baseUrl();
    xal.servicesApiStagingUrl = game_.baseUrl();
    io::setXalSettingsForTesting(xal);
    previousAddresses_ = serviceAddresses();
    ServiceAddresses addresses = previousAddresses_;
    addresses.discoveryUrl = franchise_.prodDiscoveryUrl();
    addresses.discoveryStagingUrl = franchise_.stageDiscoveryUrl();
    setServiceAddressesForTesting(addresses);
    // An address remembered from an earlier test would lead to that test's fake, so discovery has
    // to run again with the addresses just set.
    io::franchiseservices::clearServiceUriCacheForTesting();
    franchise_.openVotingEvent("spring-vote");
    // One worn skin and two capes, c1 worn and c2 not, which the page later shows as "Founder
    // (worn), Winter". The user name is the one signIn mints its tokens for.
    game_.addUser("player", FakeGameServices::Profile{
                                std::string(32, '0'), "Player",
                                {{"s1", "ACTIVE", images_.putPng("s1", fakes::FakeImageHost::pngLike("skin")), "CLASSIC"}},
                                {{"c1", "ACTIVE", images_.putPng("c1", fakes::FakeImageHost::pngLike("c1")), "Founder"},
                                 {"c2", "INACTIVE", images_.putPng("c2", fakes::FakeImageHost::pngLike("c2")), "Winter"}}});
    worker_ = std::make_shared<io::xasync::TaskQueueWorker>();
    worker_->start();
    PageWindowFixture::SetUp();
    // A fatal failure or a skip in the base SetUp returns from that function alone, so without
    // this check the lines below would use a controller and a view that may not exist.
    if (HasFatalFailure() || IsSkipped()) return;
    // The provider is shared with the test, so a token that signIn sets later is seen without
    // registering it again.
    controller_->setQMTokenProvider(qmToken_);
    // The first account-data read after start refreshes the active account; this one finds
    // none, as a launcher started signed out does.
    auto first = std::async(std::launch::async, [this] {
      // Runs on a thread of its own so that this one can keep turning the UI main context;
      // blocking here would hold up work posted to it.
      return controller::runMethodCall(controller_->findMethod("getAccountData"), "getAccountData",
                                       R"({"forceRefresh":false})");
    });
    // The zero wait only polls the future, and its result is not read. If the bound passes, the
    // future's destructor still waits for the call to end, as std::async futures do.
    ASSERT_TRUE(runUntil([&] { return first.wait_for(0s) == std::future_status::ready; }));
    page("document.querySelector('#products button').click();"
         "document.getElementById('tab-skins').click(); return 1;");
  }
  void TearDown() override {
    // The window closes first, so the stores and addresses are not changed under a running page.
    // The log search that follows needs the ledger still filled, and it is an EXPECT so that the
    // clean-up below runs even when it fails.
    PageWindowFixture::TearDown();
    // No access token or session header the fakes minted may reach the log.
    EXPECT_EQ(fakes::findLeakedSecrets(std::filesystem::path(home_.dir()), log_.records()),
              std::vector<std::string>{});
    // The skins store is not emptied here; SetUp does that before the next test of this fixture.
    model::accounts::AccountData::WriteAccess().get() = {};
    io::franchiseservices::clearServiceUriCacheForTesting();
    setServiceAddressesForTesting(previousAddresses_);
    io::setXalSettingsForTesting(previousXal_);
    // Comes after the log search, which would have nothing to look for in an empty ledger. Without
    // it, the next test would also search for this test's tokens.
    fakes::SecretLedger::instance().clear();
  }

  // The text runs as a function body, so it hands its value back with return and may use await, as
  // screenshotOf does.
  Json::Value page(const std::string& body) { return evaluateInPage(*view(), body); }
  // What the page's `expression` gives, once it gives `expected` (the last value after 20 s).
  std::string shown(const std::string& expression, const std::string& expected) {
    // Returns the last text seen rather than a yes or no, so a caller's EXPECT_EQ prints what the
    // page really said after a timeout; that is why callers pass the expected text twice. A text
    // already on the page matches at once and so proves no change by itself. String() turns a
    // missing value into "undefined", which can be waited for too.
    std::string value;
    runUntil([&] { return (value = page("return String(" + expression + ");").asString()) == expected; },
             std::chrono::seconds(20));
    return value;
  }

  // The account of the fake's user "player" signed in and active, its token lasting until
  // `expiresAt` (none: no end), announced to the page as a sign-in announces it.
  void signIn(std::optional<std::string> expiresAt = std::nullopt) {
    {
      // The block ends the write access before the event is sent, so a listener that reads the
      // store finds the account complete.
      model::accounts::AccountData::WriteAccess accounts;
      model::accounts::Account account;
      account.localId = kLocalId;
      account.remoteId = "2535400000000001";
      account.username = "player";
      // The fake's hour of validity is separate from the expiry stored on the next line. With a
      // stored date in the past the fake would still take the token, so a refusal then comes from
      // the launcher's own check.
      account.accessToken = game_.accessTokens().mint("access", "player", 3600s);
      account.accessTokenExpiresAt = std::move(expiresAt);
      account.quillmereProfile = model::accounts::QuillmereProfile(std::string(32, '0'), "Player");
      // Replaces an account stored earlier under the same id, so a second signIn turns a run-out
      // sign-in into a valid one.
      accounts.get().accounts[kLocalId] = account;
      accounts.get().activeAccountLocalId = kLocalId;
    }
    qmToken_->token = io::franchiseservices::QMTokenResponse();
    qmToken_->token->authorizationHeader = franchise_.sessions().mint("session", "player", 3600s);
    qmToken_->token->error = io::franchiseservices::ServiceError::None;
    // Sent last, so that whatever reads the account or the token in answer finds both in place.
    context_->GetRootWindowManager()->SendCustomEvent("ACCOUNT_DATA_EVENT");
  }

  // The entries of the skin list: "id:name", then ":worn" when the profile wears it, then the
  // controls' labels after "/".
  static constexpr char kEntries[] =
      "[...document.querySelectorAll('#page-skins .skin-list .entry')].map(e => e.dataset.skin + ':'"
      " + e.querySelector('.skin-name').textContent + (e.querySelector('.badge') ? ':worn' : '') + '/'"
      " + [...e.querySelectorAll('button, select')].map(c => c.tagName === 'SELECT' ? 'cape' : c.textContent)"
      ".join(',')).join(' | ')";
  // What the "Worn now" section says: the capes as listed, or its sentence.
  static constexpr char kWorn[] =
      "(s => s.querySelector('.cape-list') ? [...s.querySelectorAll('.cape-list li')].map(li => li.textContent)"
      ".join(', ') + (s.querySelector('.skin-picture') ? ' with a skin picture' : '')"
      " : (s.querySelector('p:not(.notice)') || {textContent: ''}).textContent)"
      "(document.querySelector('#page-skins .skin-worn'))";

  // Presses "Add a skin…" and answers the chooser with `file`.
  void addThroughTheChooser(const std::string& file) {
    // A dialog still closing from the last call has the same title, and the search below could
    // find and answer that one instead of the new one.
    ASSERT_TRUE(runUntil([] { return openChooser(kChooserTitle) == nullptr; }))
        << "the chooser of the last file stayed open";
    page("document.querySelector('#page-skins .skin-add button').click(); return 1;");
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = openChooser(kChooserTitle)) != nullptr; }))
        << "no chooser titled \"" << kChooserTitle << "\"";
    ASSERT_TRUE(selectInChooser(dialog, file));
    // Emits the dialog's response directly, as its accept button would, so no pointer or key input
    // is needed.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  }
  // A screenshot of the window with the tab panel `id` in view, once it is painted.
  bool screenshotOf(const std::string& id, const std::string& name) {
    // The first frame callback runs before a paint and the nested one before the next, so by then
    // a frame with the panel in view has been produced.
    page("document.getElementById('" + id + "').scrollIntoView();"
         "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;");
    // The condition never holds, so this simply turns the UI loop for 300 ms, giving the window
    // time to put that frame on the screen.
    runUntil([] { return false; }, std::chrono::milliseconds(300));
    return takeScreenshot(desktopWindowId(gtk_widget_get_toplevel(view()->widget())), shotFile(name));
  }
  // A file in the home holding `bytes`; its path.
  std::string fileWith(const std::string& name, const std::string& bytes) {
    const std::string path = home_.dir() + "/" + name;
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the path is handed out. A file of the same name is overwritten.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The 64 × 64 texture of the built-in skin "harth": a real skin file.
  static std::string harthTexture() {
    // SetUp resets the store to its default value, which still carries the built-in skins, so this
    // entry is there in every test.
    const std::string url = model::quillmere_java::Skins::WriteAccess().peek().defaultSkins.at("harth").skinImage;
    // The image is a data URL, and what follows its first comma is the base64 text.
    const std::vector<unsigned char> bytes = varnok::text::base64Decode(url.substr(url.find(',') + 1));
    return std::string(bytes.begin(), bytes.end());
  }
  static std::map<std::string, model::quillmere_java::Skin> customSkins() {
    // Copied out, because the access object ends with this statement; callers hold a snapshot and
    // ask again after a change.
    return model::quillmere_java::Skins::WriteAccess().peek().customSkins;
  }
  // Keeps the journal's order, which the test of cape before skin compares positions in.
  std::vector<GameRoute> gameRoutes() const {
    std::vector<GameRoute> routes;
    for (const auto& entry : game_.journal()) routes.push_back(entry.route);
    return routes;
  }

  FakeGameServices game_;
  fakes::FakeImageHost images_;
  FakeFranchiseServices franchise_;
  std::shared_ptr<HeldQMToken> qmToken_ = std::make_shared<HeldQMToken>();
  io::XalSettings previousXal_;
  ServiceAddresses previousAddresses_;
};

TEST_F(SkinsWindowTest, SignedOutTheBuiltInAndOwnSkinsAreListedAndAFileIsAddedAndDeleted) {
  EXPECT_EQ(shown(kWorn, "Sign in to see and change the skin your profile wears."),
            "Sign in to see and change the skin your profile wears.");
  EXPECT_EQ(shown(kEntries, "harth:Harth/ | wenna:Wenna/"), "harth:Harth/ | wenna:Wenna/")
      << "the built-in skins, with nothing to wear them on and nothing to delete";

  // Files that cannot be skins are refused in words before anything is stored.
  struct Refused {
    const char* file;
    std::string bytes;
    const char* said;
  };
  std::string wide = harthTexture();
  // A PNG keeps its width in bytes 16 to 19, highest byte first, after 8 bytes of signature, 4 of
  // length and 4 of chunk type. Changing the last byte from 0x40 to 0x80 makes 64 into 128 and
  // leaves the height at 64. The chunk's checksum is not updated, yet the answer expected is the
  // one about size.
  wide[19] = '\x80';  // the header's width: 128
  const Refused refused[] = {
      {"notes.png", "not an image at all", "That file is not a PNG image. Choose a skin saved as PNG."},
      {"wide.png", wide, "A skin is 64 × 64 pixels; this image is 128 × 64."},
  };
  // The element's text ends in "Try again", which the cases leave out and the comparison adds.
  const std::string error = "document.querySelector('#page-skins .skin-add .error').textContent";
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.file);
    addThroughTheChooser(fileWith(r.file, r.bytes));
    // The two refusals read differently, so the second wait cannot be met by the message left from
    // the first.
    EXPECT_EQ(shown(error, std::string(r.said) + " Try again"), std::string(r.said) + " Try again");
    EXPECT_TRUE(customSkins().empty());
  }

  // The name goes in before the file is chosen, since the choice completes the addition.
  page("document.querySelector('#page-skins .skin-add input').value = 'Mine'; return 1;");
  const std::string texture = harthTexture();
  addThroughTheChooser(fileWith("mine.png", texture));
  // The id is skin_1 although two files were refused before, so a refusal uses up no number.
  EXPECT_EQ(shown(kEntries, "harth:Harth/ | wenna:Wenna/ | skin_1:Mine/Delete"),
            "harth:Harth/ | wenna:Wenna/ | skin_1:Mine/Delete");
  ASSERT_EQ(customSkins().count("skin_1"), 1u);
  EXPECT_EQ(customSkins().at("skin_1").skinImage, "data:image/png;base64," + varnok::text::base64Encode(texture))
      << "the chosen file's bytes, whole";
  EXPECT_EQ(shown(error, ""), "") << "the refusal before is gone";

  // Signed out, the entry's one button is Delete; signed in, the first button would be Wear.
  page("document.querySelector('#page-skins [data-skin=skin_1] button').click(); return 1;");
  EXPECT_EQ(shown(kEntries, "harth:Harth/ | wenna:Wenna/"), "harth:Harth/ | wenna:Wenna/");
  EXPECT_TRUE(customSkins().empty());
}

TEST_F(SkinsWindowTest, SignedInTheProfileIsShownAndAnOwnSkinIsWornWithAnotherCape) {
  model::quillmere_java::Skin own;
  own.id = "skin_7";
  own.name = "Mine";
  const std::string ownImage = fakes::FakeImageHost::pngLike("mine");
  own.skinImage = "data:image/png;base64," + varnok::text::base64Encode(ownImage);
  // Put straight into the store, without the chooser, and before signIn, so the skin is there when
  // the page hears of the account.
  model::quillmere_java::Skins::WriteAccess().get().customSkins[own.id] = own;
  signIn();
  EXPECT_EQ(shown(kWorn, "Founder (worn), Winter with a skin picture"), "Founder (worn), Winter with a skin picture");
  // With a profile, entries gain a cape choice and Wear, while Delete stays with the player's own
  // skin.
  EXPECT_EQ(shown(kEntries, "harth:Harth/cape,Wear | wenna:Wenna/cape,Wear | skin_7:Mine/cape,Wear,Delete"),
            "harth:Harth/cape,Wear | wenna:Wenna/cape,Wear | skin_7:Mine/cape,Wear,Delete");
  EXPECT_EQ(shown("[...document.querySelectorAll('[data-skin=skin_7] option')].map(o => o.textContent).join(',')",
                  "No cape,Founder,Winter"),
            "No cape,Founder,Winter");

  // Setting a select's value from a script fires no change event, so the page has to read the
  // choice when Wear is clicked. The value is the cape's id, c2, which the list shows as Winter.
  page("const entry = document.querySelector('[data-skin=skin_7]');"
       "entry.querySelector('select').value = 'c2';"
       "entry.querySelector('button').click(); return 1;");
  EXPECT_EQ(shown(kEntries, "harth:Harth/cape,Wear | wenna:Wenna/cape,Wear | skin_7:Mine:worn/cape,Wear,Delete"),
            "harth:Harth/cape,Wear | wenna:Wenna/cape,Wear | skin_7:Mine:worn/cape,Wear,Delete");
  EXPECT_EQ(shown("document.querySelector('[data-skin=skin_7] select').selectedOptions[0].textContent", "Winter"),
            "Winter")
      << "the worn skin offers the cape it is worn with";
  const auto profile = game_.profile("player");
  ASSERT_TRUE(profile);
  std::string wornCape;
  // Joins the ids of all active capes, so if c1 had stayed active the result would be "c1c2" and
  // the comparison would fail.
  for (const auto& cape : profile->capes)
    if (cape.state == "ACTIVE") wornCape += cape.id;
  EXPECT_EQ(wornCape, "c2") << "the fake's profile wears the chosen cape";
  ASSERT_FALSE(profile->skins.empty());
  const auto routes = gameRoutes();
  const auto cape = std::find(routes.begin(), routes.end(), GameRoute::CapeSet);
  const auto upload = std::find(routes.begin(), routes.end(), GameRoute::SkinUpload);
  // Needed before the order check: with no upload the iterator would be the end, and a cape found
  // anywhere would count as earlier. A missing cape request needs no check of its own, as its end
  // iterator fails the comparison.
  ASSERT_NE(upload, routes.end());
  EXPECT_LT(cape, upload) << "the cape first, then the skin";
  const auto uploads = game_.requestsAt(GameRoute::SkinUpload);
  ASSERT_EQ(uploads.size(), 1u);
  // Looks for the raw image bytes, so sending the stored base64 text instead would fail.
  EXPECT_NE(uploads[0].body.find(ownImage), std::string::npos) << "the own skin's PNG went up";
  // The seeded skin had no texture id, so wearing it is what recorded one.
  EXPECT_TRUE(customSkins().at("skin_7").textureId.has_value());
  EXPECT_TRUE(screenshotOf("page-skins", "skins-signed-in"));
}

TEST_F(SkinsWindowTest, FailuresAreShownInThePagesWords) {
  signIn("2000-01-01T00:00:00Z");
  EXPECT_EQ(shown(kWorn, "Your sign-in has run out. Sign in again to see and change your skin."),
            "Your sign-in has run out. Sign in again to see and change your skin.")
      << "a token that has run out is not sent";
  // Covers everything since SetUp, so neither the signed-out start nor the run-out account sent
  // the game services a request.
  EXPECT_TRUE(game_.journal().empty());

  signIn();
  EXPECT_EQ(shown(kWorn, "Founder (worn), Winter with a skin picture"), "Founder (worn), Winter with a skin picture");
  struct Case {
    const char* name;
    GameRoute route;
    const char* said;
  };
  // The cape is handled before the skin, so the first case stops at the cape, while the second
  // needs the cape step to succeed to reach the upload. No cape is chosen for wenna, hence the
  // clearing route.
  const Case cases[] = {
      {"the cape refused", GameRoute::CapeClear, "The cape could not be changed. Try again later. Try again"},
      {"the upload refused", GameRoute::SkinUpload,
       "The game services did not take the skin. Try again later. Try again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    game_.script(c.route, FakeResponse::text("{}", 500));
    page("document.querySelector('[data-skin=wenna] button').click(); return 1;");
    EXPECT_EQ(shown("document.querySelector('[data-skin=wenna] .error').textContent", c.said), c.said);
    // Left in place, the cape failure would also end the next case before its upload.
    game_.clearScript(c.route);
  }
}

TEST_F(SkinsWindowTest, AVoteIsCastAndShownWhenThePanelReloads) {
  page("document.getElementById('tab-votes').click(); return 1;");
  const std::string error = "document.querySelector('#page-votes .error').textContent";
  // Takes the panel's first two inputs as event and choices and finds the button by its exact
  // label. The texts are pasted between single quotes unescaped, so they must hold no quote or
  // backslash.
  const auto fill = [&](const std::string& event, const std::string& choices, const char* button) {
    page("const panel = document.getElementById('page-votes');"
         "const [event, choices] = panel.querySelectorAll('input');"
         "event.value = '" + event + "'; choices.value = '" + choices + "';"
         "[...panel.querySelectorAll('button')].find(b => b.textContent === '" + button + "').click();"
         "return 1;");
  };
  fill("spring-vote", "a", "Vote");
  EXPECT_EQ(shown(error, "Sign in with a Microsoft account to vote. Try again"),
            "Sign in with a Microsoft account to vote. Try again");

  signIn();
  fill("", "a", "Vote");
  EXPECT_EQ(shown(error, "Enter the event first. Try again"), "Enter the event first. Try again");
  // Choices are split at commas, trimmed, and empty ones dropped: "Oak, Birch ," gives Oak and
  // Birch, not a third blank vote.
  fill("spring-vote", "Oak, Birch ,", "Vote");
  const std::string votes = "[...document.querySelectorAll('#page-votes .vote-list li')].map(li => li.textContent).join(',')";
  EXPECT_EQ(shown(votes, "Oak,Birch"), "Oak,Birch");
  EXPECT_EQ(franchise_.votesOf("player", "spring-vote"), (std::vector<std::string>{"Oak", "Birch"}));

  // Empties the list by hand, or the wait below would be met by the names left from casting.
  page("document.querySelector('#page-votes .vote-list').replaceChildren(); return 1;");
  fill("spring-vote", "", "Show my votes");
  EXPECT_EQ(shown(votes, "Oak,Birch"), "Oak,Birch") << "read back from the service";

  franchise_.script(FakeFranchiseServices::Route::VotesRead, FakeResponse::text("down", 500));
  fill("spring-vote", "", "Show my votes");
  EXPECT_EQ(shown(error, "Your votes could not be read. Try again later. Try again"),
            "Your votes could not be read. Try again later. Try again");
  franchise_.script(FakeFranchiseServices::Route::VotesCast, FakeResponse::text("no", 403));
  fill("spring-vote", "Elm", "Vote");
  EXPECT_EQ(shown(error, "Your vote was not taken. Try again later. Try again"),
            "Your vote was not taken. Try again later. Try again");
  // The refused "Elm" neither replaced nor joined the votes already held.
  EXPECT_EQ(franchise_.votesOf("player", "spring-vote"), (std::vector<std::string>{"Oak", "Birch"}));

  // The products change often while a download runs: the pages are drawn again, and what the
  // user typed and sees stays.
  page("document.getElementById('page-votes').dataset.drawn = 'before'; return 1;");
  // The product store is process-wide and the fixture does not reset it, so the test keeps a copy
  // to put back.
  const model::ProductInfo products = model::ProductInfo::WriteAccess().peek();
  model::ProductInfo::WriteAccess().get().products["corvane"].productTitle = "Another game";
  // The mark was set on the old element; a newly drawn one lacks it, which String() gives as
  // "undefined".
  EXPECT_EQ(shown("document.getElementById('page-votes').dataset.drawn", "undefined"), "undefined")
      << "the pages were not drawn again";
  // Restoring is a further change to the products, so the checks below look at the page after
  // both.
  model::ProductInfo::WriteAccess().get() = products;
  EXPECT_EQ(shown("document.getElementById('page-votes').hidden", "false"), "false") << "the tab stays open";
  EXPECT_EQ(shown("document.querySelector('#page-votes input').value", "spring-vote"), "spring-vote");
  EXPECT_EQ(shown(votes, "Oak,Birch"), "Oak,Birch");
  EXPECT_TRUE(screenshotOf("page-votes", "votes"));
}

}  // namespace
}  // namespace client
