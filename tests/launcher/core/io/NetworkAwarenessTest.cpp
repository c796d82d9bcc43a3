/*
 * Checks that a forced answer wins both ways, and that clearing it restores the interface probe,
 * where no result counts as alive.
 */
#include <gtest/gtest.h>

#include "common/src/net/NetworkInterfaces.h"
#include "launcher/core/io/NetworkAwareness.h"

namespace {

TEST(NetworkAwarenessTest, ForcedAnswerHoldsUntilCleared) {
  setNetworkAliveForTesting(false);
  EXPECT_FALSE(isNetworkAlive());
  setNetworkAliveForTesting(true);
  EXPECT_TRUE(isNetworkAlive());
  setNetworkAliveForTesting(std::nullopt);
  EXPECT_EQ(isNetworkAlive(), varnok::net::nonLoopbackInterfaceUp().value_or(true));
}

}  // namespace
