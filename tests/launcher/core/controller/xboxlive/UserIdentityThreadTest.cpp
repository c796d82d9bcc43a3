#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/launcher/core/controller/xboxlive/IdentityFixture.h"
#include "tests/support/environment/Eventually.h"

namespace {

using TokenType = controller::UserIdentity::TokenType;

class UserIdentityThreadTest : public IdentityFixture {
 protected:
  // Closes every sign-in window when it goes.
  struct WindowCloser {
    HeadlessWebViewFactory& factory;
    ~WindowCloser() {
      for (const auto& view : factory.views())
        view->close();
    }
  };
};

// Telemetry reads the tokens on its event thread while account operations sign in and out.
TEST_F(UserIdentityThreadTest, TokensAreReadWhileAnotherThreadSignsInAndOut) {
  ASSERT_TRUE(signInWithWindow("alice"));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      identity->hasValidToken(TokenType::Services);
      identity->hasValidToken(TokenType::PlayFab);
      identity->getQMToken();
      identity->isSignedIn();
      ++reads;
    }
  });
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(identity->retrieveToken(true, false).has_value());
    EXPECT_TRUE(identity->refreshQMToken(netQueue, false).has_value());
    EXPECT_TRUE(signOut(false));
    EXPECT_TRUE(signInSilently());
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
}

// While a sign-in window is open the identity answers at once: what telemetry asks on the event
// thread, and the user and token that the page's calls (the capes, the account data) ask for.
TEST_F(UserIdentityThreadTest, WhileASignInWindowIsOpenTheIdentityAnswersAtOnce) {
  struct Case {
    const char* name;
    bool signedInBefore;
    std::function<std::future<bool>(controller::UserIdentity&)> open;
  };
  const std::vector<Case> cases = {
      {"an interactive sign-in", false,
       [](controller::UserIdentity& identity) { return identity.startSignIn(false, nullptr); }},
      {"an account added with the window", true,
       [](controller::UserIdentity& identity) {
         return identity.switchToAccountAsync(std::nullopt, nullptr, true, std::nullopt);
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    if (test.signedInBefore) {
      ASSERT_TRUE(signInWithWindow("alice"));
      ASSERT_TRUE(identity->retrieveToken(false, false).has_value());
    }
    rig.factory.clear();
    rig.identity.setSignInPage(fakes::FakeIdentityService::SignInPage::NeverRedirect);
    const std::size_t pagesBefore = rig.identity.requestsAt("/signin");
    auto signIn = test.open(*identity);
    // Closes the window on every way out, before the sign-in's future waits for it.
    const WindowCloser closer{rig.factory};
    ASSERT_TRUE(testsupport::eventually([&] { return rig.identity.requestsAt("/signin") > pagesBefore; }))
        << "the window never opened its page";

    // A task posted to the event thread runs while the window stays open.
    auto tokenState = std::make_shared<std::promise<bool>>();
    auto answered = tokenState->get_future();
    asio::post(rig.saveThread->ioContext, [tokenState, weak = std::weak_ptr(identity)] {
      if (const auto self = weak.lock())
        tokenState->set_value(self->hasValidToken(TokenType::Services));
    });
    const bool posted = answered.wait_for(kPatience) == std::future_status::ready;
    // What the page's calls ask: the user, the token (the switch has signed the previous user
    // out of the library by now, so neither is asserted beyond answering).
    auto reads = std::async(std::launch::async, [&] {
      return std::make_pair(identity->isSignedIn(), identity->retrieveToken(false, false).has_value());
    });
    const bool read = reads.wait_for(kPatience) == std::future_status::ready;
    const bool stillOpen = signIn.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    // Closed before anything waits for what the window holds up.
    for (const auto& view : rig.factory.views())
      view->close();
    EXPECT_TRUE(posted) << "the event thread's task waited for the window";
    EXPECT_TRUE(read) << "the user and token waited for the window";
    EXPECT_TRUE(stillOpen) << "the window was open throughout";
    EXPECT_FALSE(wait(signIn));
    const auto [signedIn, token] = reads.get();
    if (posted && !test.signedInBefore) {
      EXPECT_FALSE(answered.get());
      EXPECT_FALSE(signedIn);
      EXPECT_FALSE(token);
    }
    rig.identity.setSignInPage(fakes::FakeIdentityService::SignInPage::Form);
  }
}

}  // namespace
