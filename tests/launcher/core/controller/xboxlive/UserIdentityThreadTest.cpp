#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/launcher/core/controller/xboxlive/IdentityFixture.h"

namespace {

using TokenType = controller::UserIdentity::TokenType;

class UserIdentityThreadTest : public IdentityFixture {};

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

}  // namespace
