// A new user's way through the Skins page and the vote panel, in the launcher's main window
// over a real launcher controller with its accounts controller against the fakes: signing in
// from the page, adding a skin from a PNG chosen in the file chooser, wearing it with a cape,
// finding it again after a restart, deleting it, and casting a vote that a reload shows.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "common/src/text/Base64.h"
#include "launcher/core/model/quillmere_java/Skins.h"
#include "tests/fakes/FakeImageHost.h"
#include "tests/launcher/cef_ui/DesktopTool.h"
#include "tests/launcher/cef_ui/LauncherPageFixture.h"
#include "tests/launcher/cef_ui/OpenChooser.h"
#include "tests/launcher/cef_ui/PageScript.h"

namespace client {
namespace {

using namespace std::chrono_literals;
using fakes::FakeGameServices;

constexpr char kChooserTitle[] = "Choose a skin image";

class SkinsWalkthroughWindowTest : public LauncherPageFixture {
 protected:
  void SetUp() override {
    LauncherPageFixture::SetUp();
    // Her profile wears a skin and the first of two capes.
    rig_.services.addUser(
        rig_.xuidOf("alice"),
        FakeGameServices::Profile{"p-alice", "Rowan",
                                  {{"s1", "ACTIVE", images_.putPng("s1", fakes::FakeImageHost::pngLike("s1")), "CLASSIC"}},
                                  {{"c1", "ACTIVE", images_.putPng("c1", fakes::FakeImageHost::pngLike("c1")), "Founder"},
                                   {"c2", "INACTIVE", images_.putPng("c2", fakes::FakeImageHost::pngLike("c2")), "Winter"}}});
    model::quillmere_java::Skins::WriteAccess().get() = {};
    start();
  }
  // A quit and a new start, with the stores as a new process finds them.
  void restart() {
    quit();
    rig_.resetStore();
    model::quillmere_java::Skins::WriteAccess().get() = {};
    start();
  }

  Json::Value page(const std::string& body) { return evaluateInPage(*view(), body); }
  // What the page's `expression` gives, once it gives `expected` (the last value after 30 s).
  std::string shown(const std::string& expression, const std::string& expected) {
    std::string value;
    runUntil([&] { return (value = page("return String(" + expression + ");").asString()) == expected; },
             30s);
    return value;
  }
  void click(const std::string& selector) {
    page("document.querySelector('" + selector + "').click(); return 1;");
  }
  std::string signedInAs() {
    return shown("document.querySelector('#account-toggle .account-name').textContent",
                 rig_.identity.account("alice").gamertag);
  }
  void openSkins() {
    click("#products button");
    click("#tab-skins");
  }
  bool screenshot(const std::string& name) {
    const char* dir = std::getenv("QUILL_SCREENSHOT_DIR");
    page("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;");
    runUntil([] { return false; }, 300ms);
    return takeScreenshot(desktopWindowId(gtk_widget_get_toplevel(view()->widget())),
                          std::string(dir && *dir ? dir : rig_.work.string().c_str()) + "/" + name + ".png");
  }

  fakes::FakeImageHost images_;
};

// The skin list as "id:name", with ":worn" for the skin the profile wears.
constexpr char kEntries[] =
    "[...document.querySelectorAll('#page-skins .skin-list .entry')].map(e => e.dataset.skin + ':'"
    " + e.querySelector('.skin-name').textContent + (e.querySelector('.badge') ? ':worn' : ''))"
    ".join(' | ')";

TEST_F(SkinsWalkthroughWindowTest, SignInAddWearRestartDeleteAndVote) {
  click("#account-toggle");
  ASSERT_EQ(shown("Boolean(document.getElementById('sign-in-microsoft'))", "true"), "true");
  rig_.identity.armAccount("alice");
  click("#sign-in-microsoft");
  const std::string gamertag = rig_.identity.account("alice").gamertag;
  ASSERT_EQ(signedInAs(), gamertag);

  openSkins();
  const std::string worn =
      "[...document.querySelectorAll('#page-skins .cape-list li')].map(li => li.textContent).join(', ')";
  EXPECT_EQ(shown(worn, "Founder (worn), Winter"), "Founder (worn), Winter");
  EXPECT_EQ(shown(kEntries, "harth:Harth | wenna:Wenna"), "harth:Harth | wenna:Wenna");

  // A PNG of her own, chosen in the desktop's file chooser: a built-in texture with a byte after
  // its end, which readers of the image pass over.
  const std::string texture = [] {
    const std::string url =
        model::quillmere_java::Skins::WriteAccess().peek().defaultSkins.at("wenna").skinImage;
    const auto bytes = varnok::text::base64Decode(url.substr(url.find(',') + 1));
    return std::string(bytes.begin(), bytes.end()) + '\n';
  }();
  const std::string file = rig_.environment.root().string() + "/home/my-skin.png";
  std::ofstream(file, std::ios::binary) << texture;
  page("document.querySelector('#page-skins .skin-add input').value = 'Mine'; return 1;");
  click("#page-skins .skin-add button");
  GtkWidget* chooser = nullptr;
  ASSERT_TRUE(runUntil([&] { return (chooser = openChooser(kChooserTitle)) != nullptr; }));
  ASSERT_TRUE(selectInChooser(chooser, file));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(shown(kEntries, "harth:Harth | wenna:Wenna | skin_1:Mine"), "harth:Harth | wenna:Wenna | skin_1:Mine");

  // Worn with the second cape: the profile at the game services wears both.
  page("const entry = document.querySelector('[data-skin=skin_1]');"
       "entry.querySelector('select').value = 'c2'; entry.querySelector('button').click(); return 1;");
  EXPECT_EQ(shown(worn, "Founder, Winter (worn)"), "Founder, Winter (worn)");
  const auto profile = rig_.services.profile(rig_.xuidOf("alice"));
  ASSERT_TRUE(profile);
  std::string wornThere;
  for (const auto& cape : profile->capes)
    if (cape.state == "ACTIVE") wornThere += cape.id;
  for (const auto& skin : profile->skins)
    if (skin.state == "ACTIVE") wornThere += "+" + skin.id;
  EXPECT_EQ(wornThere.substr(0, 3), "c2+") << wornThere;
  EXPECT_NE(wornThere, "c2+s1") << "the new skin is worn";
  EXPECT_TRUE(screenshot("walkthrough-skins"));

  // After a restart she is still signed in and finds her skin; deleted, it stays gone.
  restart();
  ASSERT_EQ(signedInAs(), gamertag);
  openSkins();
  EXPECT_EQ(shown(kEntries, "harth:Harth | wenna:Wenna | skin_1:Mine:worn"),
            "harth:Harth | wenna:Wenna | skin_1:Mine:worn");
  page("[...document.querySelectorAll('[data-skin=skin_1] button')].find(b => b.textContent === 'Delete')"
       ".click(); return 1;");
  EXPECT_EQ(shown(kEntries, "harth:Harth | wenna:Wenna"), "harth:Harth | wenna:Wenna");
  restart();
  ASSERT_EQ(signedInAs(), gamertag);
  openSkins();
  EXPECT_EQ(shown(kEntries, "harth:Harth | wenna:Wenna"), "harth:Harth | wenna:Wenna");

  // A vote, seen again when the panel reloads.
  click("#tab-votes");
  page("const [event, choices] = document.querySelectorAll('#page-votes input');"
       "event.value = '" + std::string(LauncherAccountsRig::kVotingEvent) + "'; choices.value = 'Oak, Birch';"
       "[...document.querySelectorAll('#page-votes button')].find(b => b.textContent === 'Vote').click();"
       "return 1;");
  const std::string votes =
      "[...document.querySelectorAll('#page-votes .vote-list li')].map(li => li.textContent).join(',')";
  EXPECT_EQ(shown(votes, "Oak,Birch"), "Oak,Birch");
  page("document.querySelector('#page-votes .vote-list').replaceChildren();"
       "[...document.querySelectorAll('#page-votes button')].find(b => b.textContent === 'Show my votes')"
       ".click(); return 1;");
  EXPECT_EQ(shown(votes, "Oak,Birch"), "Oak,Birch");
  EXPECT_TRUE(screenshot("walkthrough-votes"));
}

}  // namespace
}  // namespace client
