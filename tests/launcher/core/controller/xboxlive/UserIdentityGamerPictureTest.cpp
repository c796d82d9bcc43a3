/*
 * Follows a gamer picture from the fake identity service through the identity's cache to the file
 * on disk. Tests compare the returned bytes with the served ones and count requests to tell a
 * fetch from a cached answer. The file is read after close(), which lets the pending save reach
 * the disk; open() then builds a new identity over the same directory.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/launcher/core/controller/xboxlive/IdentityFixture.h"
#include "tests/support/json/JsonTestSupport.h"

namespace {

class UserIdentityGamerPictureTest : public IdentityFixture {
 protected:
  // An empty vector means no picture, but also a timeout, which wait records as a failure of its
  // own.
  std::vector<char> picture() {
    auto future = identity->getGamerPicAsync(0);
    return wait(future);
  }
  static std::vector<char> served() {
    const std::string& bytes = fakes::FakeIdentityService::picture();
    return std::vector<char>(bytes.begin(), bytes.end());
  }
  std::size_t pictureRequests() { return rig.identity.requestsAt("/picture/" + rig.xuidOf("alice")); }
  Json::Value picturesFile() {
    std::ifstream in(rig.environment.root() / "work" / "launcher_gamer_pics.json");
    std::ostringstream text;
    text << in.rdbuf();
    return json_test::parsed(text.str());
  }
};

TEST_F(UserIdentityGamerPictureTest, PictureIsFetchedOnceADay) {
  ASSERT_TRUE(signInWithWindow("alice"));
  EXPECT_EQ(picture(), served());
  EXPECT_EQ(picture(), served());
  EXPECT_EQ(pictureRequests(), 1u);

  // One second past 24 hours makes the stored picture stale. The lambda returns this fixed point,
  // so the clock stands still there.
  const auto later = std::chrono::steady_clock::now() + std::chrono::hours(24) +
                     std::chrono::seconds(1);
  identity->setGamerPicClockForTesting([later] { return later; });
  EXPECT_EQ(picture(), served());
  EXPECT_EQ(pictureRequests(), 2u);
}

TEST_F(UserIdentityGamerPictureTest, AfterARestartAFailingLibraryServesThePictureFromTheFile) {
  ASSERT_TRUE(signInWithWindow("alice"));
  ASSERT_EQ(picture(), served());
  close();  // the picture store writes its pending save
  // Each entry is a string that itself holds a JSON array, so it has to be parsed a second time.
  const Json::Value stored = picturesFile()["data"][rig.xuidOf("alice")];
  ASSERT_TRUE(stored.isString());
  const Json::Value bytes = json_test::parsed(stored.asString());
  ASSERT_TRUE(bytes.isArray());
  // Bytes are stored as signed numbers, so 0xFF must appear as -1 and not as 255.
  bool hasMinusOne = false;
  for (const Json::Value& byte : bytes)
    hasMinusOne = hasMinusOne || byte.asInt() == -1;
  EXPECT_TRUE(hasMinusOne) << "0xFF is stored as -1";

  open();
  ASSERT_TRUE(signInSilently());
  // The path fails only after the restart, when the new identity has fetched nothing yet, so the
  // picture can come only from the file.
  rig.identity.failPath("/picture/" + rig.xuidOf("alice"), 503, 100);
  EXPECT_EQ(picture(), served());
  EXPECT_TRUE(logged("Failed to get gamerpic. XAL status: "));
}

TEST_F(UserIdentityGamerPictureTest, EvictingSignOutForgetsThePicture) {
  ASSERT_TRUE(signInWithWindow("alice"));
  ASSERT_EQ(picture(), served());
  // A sign-out without eviction leaves the entry in the file; the second round below differs only
  // in the evict flag.
  ASSERT_TRUE(signOut(false));
  close();
  EXPECT_TRUE(picturesFile()["data"].isMember(rig.xuidOf("alice"))) << "kept without eviction";

  open();
  ASSERT_TRUE(signInWithWindow("alice"));
  ASSERT_EQ(picture(), served());
  ASSERT_TRUE(signOut(true));
  close();
  EXPECT_FALSE(picturesFile()["data"].isMember(rig.xuidOf("alice")));

  open();
  ASSERT_TRUE(signInWithWindow("alice"));
  // The fake service keeps counting across restarts, so the check is relative: one more request
  // shows that the picture was fetched again and not found in a cache.
  const std::size_t before = pictureRequests();
  EXPECT_EQ(picture(), served());
  EXPECT_EQ(pictureRequests(), before + 1);
}

TEST_F(UserIdentityGamerPictureTest, NoPictureWithoutASignedInUser) {
  EXPECT_TRUE(picture().empty());
  EXPECT_TRUE(logged("UserIdentity error: getGamerPicAsync called without being signed in!"));
  EXPECT_EQ(pictureRequests(), 0u);
}

}  // namespace
