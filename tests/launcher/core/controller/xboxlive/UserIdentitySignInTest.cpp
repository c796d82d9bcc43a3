/*
 * Drives the user identity through sign-in, sign-out, account switches and forgetting a user,
 * against the rig's fake identity service and headless window. Each step is judged by the answer
 * of its future or its status, by the identity's state afterwards, and often by log records, which
 * reveal the path taken inside. Restarts are played by close() and open(), which replace the
 * identity but keep the rig's token store and work directory.
 */
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>
#include <string>

#include "tests/launcher/core/controller/xboxlive/IdentityFixture.h"

namespace {

using io::XalStatus;

class UserIdentitySignInTest : public IdentityFixture {};

TEST_F(UserIdentitySignInTest, InteractiveSignInThenStartSignInWhileSignedInAnswersFalseAtOnce) {
  // Starts as something other than Success, so the check below proves that the sign-in wrote it.
  XalStatus status = XalStatus::Unhandled;
  ASSERT_TRUE(signInWithWindow("alice", &status));
  EXPECT_EQ(status, XalStatus::Success);
  EXPECT_TRUE(identity->isSignedIn());
  EXPECT_EQ(xuid(), rig.xuidOf("alice"));
  EXPECT_EQ(identity->getGamerTag(0), "Alice");
  EXPECT_TRUE(logged("Sign-in success - cleared token"));

  for (bool autoSignIn : {true, false}) {
    // Seeded with a value the refusal has no reason to produce, to show that the caller's status
    // is left alone.
    XalStatus untouched = XalStatus::Forbidden;
    auto refused = identity->startSignIn(autoSignIn, &untouched);
    // A wait of zero seconds accepts only an answer that is already there when startSignIn
    // returns.
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_FALSE(refused.get());
    EXPECT_EQ(untouched, XalStatus::Forbidden);
  }
  EXPECT_EQ(loggedCount("The user is already signed in!"), 2u);
}

TEST_F(UserIdentitySignInTest, InteractiveSignInNeverWritesIntoThePreviousUsersSlot) {
  ASSERT_TRUE(signInWithWindow("alice"));
  ASSERT_TRUE(signOut(false));
  // Copies the token entries of one user, whose keys start with the xuid and "|". The separator
  // keeps a xuid from matching a longer one: "12|" is no prefix of "123|".
  const auto keysOf = [this](const std::string& who) {
    std::map<std::string, std::string> keys;
    for (const auto& [key, value] : rig.tokens->values())
      if (key.starts_with(who + "|"))
        keys.emplace(key, value);
    return keys;
  };
  const auto alice = keysOf(rig.xuidOf("alice"));
  // Without this, two empty maps would compare equal below and prove nothing.
  ASSERT_FALSE(alice.empty());
  ASSERT_TRUE(signInWithWindow("bob"));
  EXPECT_EQ(xuid(), rig.xuidOf("bob"));
  // Keys and values are compared, so an overwritten token shows as well as a removed or added one.
  EXPECT_EQ(keysOf(rig.xuidOf("alice")), alice);
  EXPECT_EQ(rig.tokens->values().count(rig.userKey("bob", "RefreshToken")), 1u);
}

TEST_F(UserIdentitySignInTest, ClosedWindowIsACancelledSignIn) {
  rig.factory.mode = HeadlessWebView::Mode::Cancel;
  XalStatus status = XalStatus::Success;
  EXPECT_FALSE(signInWithWindow("alice", &status));
  EXPECT_EQ(status, XalStatus::Cancelled);
  EXPECT_FALSE(identity->isSignedIn());
  EXPECT_TRUE(logged("Login cancelled by user."));
}

// The rig starts without a stored account, so the silent sign-in has nobody to find. The status
// begins as Success to show that the failure replaces it.
TEST_F(UserIdentitySignInTest, FailedSilentSignInSignsNobodyIn) {
  XalStatus status = XalStatus::Success;
  EXPECT_FALSE(signInSilently(&status));
  EXPECT_NE(status, XalStatus::Success);
  EXPECT_TRUE(logged("Auto sign-in failed. XAL status: " + std::to_string(static_cast<int>(status))));

  EXPECT_FALSE(identity->isSignedIn());
  EXPECT_EQ(xuid(), "");
}

TEST_F(UserIdentitySignInTest, SilentSignInAfterARestartFindsTheStoredUser) {
  ASSERT_TRUE(signInWithWindow("alice"));
  close();
  open();
  // The new identity does not pick up the stored user by itself; it takes the silent sign-in to do
  // so.
  EXPECT_FALSE(identity->isSignedIn());
  ASSERT_TRUE(signInSilently());
  EXPECT_EQ(xuid(), rig.xuidOf("alice"));
}

// The first argument decides how far the call gets: false stops at the signed-in check, true
// passes it and finds no user. Both answer false, so the log tells them apart.
TEST_F(UserIdentitySignInTest, SignOutWithoutUserOrSignIn) {
  auto notSignedIn = identity->signOutAsync(false, false);
  EXPECT_FALSE(wait(notSignedIn));
  EXPECT_TRUE(logged("UserIdentity error: signOutAsync called without being signed in!"));
  auto forced = identity->signOutAsync(true, false);
  EXPECT_FALSE(wait(forced));
  EXPECT_TRUE(logged("No user logged in"));
  EXPECT_EQ(identity->getGamerTag(0), "");
  EXPECT_TRUE(logged("UserIdentity error: getGamerTag called without being signed in!"));
}

TEST_F(UserIdentitySignInTest, EvictingSignOutThatCannotRemoveTheKeysStillSignsOut) {
  ASSERT_TRUE(signInWithWindow("alice"));
  rig.tokens->lock(true);
  // False reports the failed eviction only; the checks below show that the user is signed out all
  // the same.
  EXPECT_FALSE(signOut(true));
  EXPECT_TRUE(logged("Sign-out[evict:true] failed [26]"));
  EXPECT_FALSE(identity->isSignedIn());
  EXPECT_EQ(xuid(), "");
  // Unlocked again so that the next sign-in can store its tokens.
  rig.tokens->lock(false);
  ASSERT_TRUE(signInWithWindow("alice"));
  EXPECT_EQ(xuid(), rig.xuidOf("alice"));
}

TEST_F(UserIdentitySignInTest, UserChangesReachTheOwnerWithTheXuid) {
  std::vector<std::pair<io::XalUserStateChange, std::string>> heard;
  identity->userChangeCallback = [&heard](const io::XalUserStateChange& change,
                                          const std::string& who) { heard.emplace_back(change, who); };
  const auto& handler = identity->xalApi->getContext()->userChangeHandler;
  ASSERT_TRUE(static_cast<bool>(handler));
  // A null handle is refused before the owner is called; the count of one heard change further
  // down confirms it.
  EXPECT_FALSE(handler(io::XalUserStateChange::SignedIn, nullptr));
  EXPECT_TRUE(logged("Invalid handle"));

  // A handle of the test's own, closed by the rig at its end.
  rig.identity.armAccount("alice");
  // Signs in through the library directly, not through the identity, which gives the test a real
  // handle to pass to the handler.
  const auto signedIn =
      rig.waitForSignIn([this](auto callback) { identity->xalApi->signInWithUi(callback); });
  ASSERT_EQ(signedIn.status, XalStatus::Success);
  // The handler never keeps the handle: the context closes it afterwards.
  EXPECT_FALSE(handler(io::XalUserStateChange::GamertagChanged, signedIn.user));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].first, io::XalUserStateChange::GamertagChanged);
  EXPECT_EQ(heard[0].second, rig.xuidOf("alice"));
  EXPECT_TRUE(logged("Event processing"));
  // The identity lives until the fixture ends, but `heard` goes with this test's body, so the
  // callback that refers to it is removed first.
  identity->userChangeCallback = nullptr;
}

TEST_F(UserIdentitySignInTest, SwitchingToTheCurrentUserCallsNothing) {
  ASSERT_TRUE(signInWithWindow("alice"));
  // Taken after the sign-in, so that an unchanged count shows the later call performed no switch.
  const std::size_t switches = loggedCount("Performing account switch");
  XalStatus status = XalStatus::Success;
  auto same = identity->switchToAccountAsync(rig.xuidOf("alice"), &status, false, std::nullopt);
  EXPECT_TRUE(wait(same));
  EXPECT_TRUE(logged("Target account already signed in"));
  EXPECT_EQ(loggedCount("Performing account switch"), switches);
}

TEST_F(UserIdentitySignInTest, AddingAnAccountSwitchesAndNoTargetWithoutWindowEndsSignedOut) {
  ASSERT_TRUE(signInWithWindow("alice"));
  ASSERT_TRUE(addAccount("bob"));
  EXPECT_EQ(xuid(), rig.xuidOf("bob"));
  XalStatus status = XalStatus::Success;

  // No window is allowed here: switching back relies on what was stored when alice signed in.
  auto back = identity->switchToAccountAsync(rig.xuidOf("alice"), &status, false, std::nullopt);
  ASSERT_TRUE(wait(back));
  EXPECT_EQ(xuid(), rig.xuidOf("alice"));

  // No target and no window: the library ends signed out, and so does the identity (its old
  // handle was closed by the sign-out).
  auto nowhere = identity->switchToAccountAsync(std::nullopt, &status, false, std::nullopt);
  EXPECT_FALSE(wait(nowhere));
  EXPECT_FALSE(identity->isSignedIn());
  EXPECT_EQ(xuid(), "");
}

TEST_F(UserIdentitySignInTest, ForgettingAnotherUserSwitchesSignsOutEvictingAndSwitchesBack) {
  ASSERT_TRUE(signInWithWindow("alice"));
  ASSERT_TRUE(addAccount("bob"));
  const std::string alice = rig.xuidOf("alice");
  // Tells whether any token of this user is left, by the same xuid and "|" prefix.
  const auto hasKeysOf = [this](const std::string& who) {
    for (const auto& [key, value] : rig.tokens->values())
      if (key.starts_with(who + "|"))
        return true;
    return false;
  };
  ASSERT_TRUE(hasKeysOf(alice));
  // Remembers where the log stands, so that the switch made while adding bob is not counted below.
  const std::size_t start = rig.lockedRecords().size();

  identity->forgetUser(alice);
  // forgetUser returns no future, so its whole round trip must be finished when it returns.
  EXPECT_EQ(xuid(), rig.xuidOf("bob"));
  EXPECT_FALSE(hasKeysOf(alice));
  // The eviction must hit the forgotten user only, though bob was signed in before and after it.
  EXPECT_TRUE(hasKeysOf(rig.xuidOf("bob")));

  // In order: a switch (to alice), the evicting sign-out, a switch (back to bob).
  std::vector<std::string> steps;
  const auto records = rig.lockedRecords();
  for (std::size_t i = start; i < records.size(); ++i) {
    if (records[i].find("Performing account switch") != std::string::npos)
      steps.push_back("switch");
    if (records[i].find("Sign-out[evict:true] success") != std::string::npos)
      steps.push_back("sign-out");
  }
  // Comparing the whole list checks order and number at once: a missing switch back or a second
  // sign-out would both fail.
  EXPECT_EQ(steps, (std::vector<std::string>{"switch", "sign-out", "switch"}));
}

}  // namespace
