// The page's accounts corner in the launcher's main window, over a real launcher controller
// with its accounts controller against the fakes of every service a sign-in reaches: signing in
// with Microsoft (the UI host's own sign-in window on the fake identity service), the legacy
// form, a restart, signing out.

#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/launcher/cef_ui/bridge/RunUntil.h"
#include "tests/fakes/SecretLedger.h"
#include "tests/launcher/cef_ui/AxeCheck.h"
#include "tests/launcher/cef_ui/LauncherPageFixture.h"
#include "tests/launcher/cef_ui/PageScript.h"

namespace client {
namespace {

using namespace std::chrono_literals;

class AccountsWindowTest : public LauncherPageFixture {
 protected:
  void SetUp() override {
    LauncherPageFixture::SetUp();
    start();
  }

  // What the page's `expression` gives once it settles, as text (its console line).
  std::string valueOf(const std::string& expression) {
    const std::string tag = "ACCOUNTS" + std::to_string(++asked_);
    view()->runScriptForTesting("Promise.resolve().then(() => " + expression +
                                ").then(v => console.info('" + tag + " ' + v));");
    const std::string marker = "OnConsoleMessage: " + tag + " ";
    std::string record;
    const auto answered = [&] {
      for (const std::string& line : rig_.lockedRecords()) {
        if (line.find(marker) != std::string::npos) record = line;
      }
      return !record.empty();
    };
    if (!runUntil(answered)) return "(no answer to " + tag + ")";
    return record.substr(record.find(marker) + marker.size());
  }
  // Waits until the page's `condition` holds.
  bool pageShows(const std::string& condition, std::chrono::milliseconds patience = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (valueOf("Boolean(" + condition + ")") == "true") return true;
      runUntil([] { return false; }, 100ms);
    }
    return false;
  }
  void click(const std::string& selector) {
    view()->runScriptForTesting("document.querySelector('" + selector + "').click();");
  }
  // The secrets of the ledger (tokens, codes, passwords) that the page's DOM or its fields hold.
  std::vector<std::string> secretsInThePage() {
    std::vector<std::string> found;
    for (const std::string& secret : fakes::SecretLedger::instance().secrets()) {
      if (secret == rig_.xuidOf("alice") || secret == rig_.xuidOf("bob")) continue;  // no secret
      const std::string quoted = Json::FastWriter().write(Json::Value(secret));
      if (valueOf("document.documentElement.outerHTML.includes(" + quoted + ") || "
                  "[...document.querySelectorAll('input')].some(i => i.value.includes(" + quoted +
                  "))") == "true") {
        found.push_back(secret);
      }
    }
    return found;
  }
  void openMenu() {
    if (valueOf("document.getElementById('account-menu').hidden") == "true") click("#account-toggle");
  }

  int asked_ = 0;
};

const char* kCornerName = "document.querySelector('#account-toggle .account-name').textContent";

TEST_F(AccountsWindowTest, AUserSignsInFromThePageAndStaysSignedIn) {
  EXPECT_EQ(valueOf(kCornerName), "Sign in");
  openMenu();
  ASSERT_TRUE(pageShows("document.getElementById('sign-in-microsoft')"));
  // The sign-in window comes and, with the account armed, finishes on its own.
  rig_.identity.armAccount("alice");
  click("#sign-in-microsoft");
  const std::string gamertag = rig_.identity.account("alice").gamertag;
  ASSERT_TRUE(pageShows(std::string(kCornerName) + " === '" + gamertag + "'"))
      << valueOf(kCornerName);
  EXPECT_EQ(valueOf("document.querySelector('#account-toggle img.avatar').src.startsWith("
                    "'data:image/png;base64,')"),
            "true");
  EXPECT_EQ(valueOf("document.querySelectorAll('.account-entry').length"), "1");
  // Compared in the page: the log hides the player name as it hides every secret.
  EXPECT_EQ(valueOf("document.querySelector('.account-entry small').textContent === "
                    "'Microsoft account, player Rowan, in use'"),
            "true");
  EXPECT_EQ(valueOf("document.getElementById('player-name') === null"), "true")
      << "she has a player name";
  EXPECT_GE(rig_.identity.requestsAt("/signin"), 1u) << "the sign-in window showed the service";
  EXPECT_EQ(secretsInThePage(), std::vector<std::string>{});

  // A quit and a new start: still signed in, without a window.
  quit();
  rig_.resetStore();
  start();
  ASSERT_TRUE(pageShows(std::string(kCornerName) + " === '" + gamertag + "'"))
      << valueOf(kCornerName);
  EXPECT_EQ(valueOf("document.querySelectorAll('#account-menu .error[role=alert]:not(:empty)')"
                    ".length"),
            "0");

  openMenu();
  click(".account-entry button[aria-label^=\"Sign out\"]");
  ASSERT_TRUE(pageShows(std::string(kCornerName) + " === 'Sign in'"))
      << valueOf("document.getElementById('account-menu').textContent");
  EXPECT_TRUE(rig_.store().accounts.empty());
}

TEST_F(AccountsWindowTest, AWrongLegacyPasswordShowsWhyAndChangesNothing) {
  openMenu();
  ASSERT_TRUE(pageShows("document.getElementById('legacy-sign-in')"));
  view()->runScriptForTesting(
      "document.querySelector('.legacy-sign-in').open = true;"
      "document.getElementById('legacy-login').value = 'rowan@example.test';"
      "document.getElementById('legacy-password').value = 'wrong horse';"
      "document.querySelector('#legacy-sign-in button[type=submit]').click();");
  const std::string message =
      "document.querySelector('#legacy-sign-in .error').textContent";
  ASSERT_TRUE(pageShows(message + ".length > 0"));
  EXPECT_EQ(valueOf(message),
            "The e-mail address, user name or password is not right. Check them, then try again.");
  EXPECT_EQ(valueOf("document.getElementById('legacy-password').value"), "")
      << "the password left the field";
  EXPECT_EQ(valueOf(kCornerName), "Sign in");
  EXPECT_TRUE(rig_.store().accounts.empty());
  EXPECT_EQ(secretsInThePage(), std::vector<std::string>{});
}

TEST_F(AccountsWindowTest, AFailedMicrosoftSignInStaysSaidBesideItsButton) {
  openMenu();
  ASSERT_TRUE(pageShows("document.getElementById('sign-in-microsoft')"));
  // The service's page sends the window back with an error; the account event that follows
  // redraws the menu, and the failure must survive it.
  rig_.identity.setSignInPage(fakes::FakeIdentityService::SignInPage::RedirectWithError);
  click("#sign-in-microsoft");
  const std::string message = "document.querySelector('.sign-in-microsoft .error').textContent";
  ASSERT_TRUE(pageShows(message + ".length > 0"));
  runUntil([] { return false; }, 500ms);
  EXPECT_NE(valueOf(message), "") << "the message went with a redraw";
  EXPECT_EQ(valueOf(kCornerName), "Sign in");
  EXPECT_EQ(valueOf("document.getElementById('sign-in-microsoft').disabled"), "false");
}

// axe-core over the open menu with an account, the legacy form shown: no violation of WCAG
// level A or AA.
TEST_F(AccountsWindowTest, TheOpenMenuPassesTheAccessibilityCheck) {
  rig_.identity.armAccount("alice");
  openMenu();
  ASSERT_TRUE(pageShows("document.getElementById('sign-in-microsoft')"));
  click("#sign-in-microsoft");
  ASSERT_TRUE(pageShows("document.querySelectorAll('.account-entry').length === 1"));
  openMenu();
  view()->runScriptForTesting("document.querySelector('.legacy-sign-in').open = true;");
  ASSERT_TRUE(loadAxe(*view()));
  const Json::Value found = axeViolations(*view(), "document.getElementById('account')");
  ASSERT_TRUE(found.isArray());
  EXPECT_EQ(found.size(), 0u) << found.toStyledString();
}

}  // namespace
}  // namespace client
