#include <gtest/gtest.h>

#include "launcher/core/io/NetworkAwareness.h"
#include "launcher/platform/system/NetworkInterfaces.h"

namespace {

TEST(NetworkAwarenessTest, ForcedAnswerHoldsUntilCleared) {
  setNetworkAliveForTesting(false);
  EXPECT_FALSE(isNetworkAlive());
  setNetworkAliveForTesting(true);
  EXPECT_TRUE(isNetworkAlive());
  setNetworkAliveForTesting(std::nullopt);
  EXPECT_EQ(isNetworkAlive(), platform::nonLoopbackInterfaceUp().value_or(true));
}

}  // namespace
