#include "tests/fakes/FakeGameFiles.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace fakes {
namespace {

// A spoilt answer has the file's length and other bytes, for as many requests as asked; a
// continuation gets the rest of the file; every answer counts for its path.
TEST(FakeGameFilesTest, ServesFilesAndSpoilsTheAskedNumberOfAnswers) {
  FakeGameFiles files;
  const std::string url = files.put("/libraries/a.jar", "jar bytes");
  EXPECT_EQ(url, files.server().url("/libraries/a.jar"));
  files.corruptNext("/libraries/a.jar", 2);
  httplib::Client client("127.0.0.1", files.server().port());
  for (int spoilt = 0; spoilt < 2; ++spoilt) {
    const auto answer = client.Get("/libraries/a.jar");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body.size(), 9u);
    EXPECT_NE(answer->body, "jar bytes");
  }
  EXPECT_EQ(client.Get("/libraries/a.jar")->body, "jar bytes");
  const auto rest = client.Get("/libraries/a.jar", {{"Range", "bytes=4-"}});
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->status, 206);
  EXPECT_EQ(rest->body, "bytes");
  EXPECT_EQ(client.Get("/libraries/b.jar")->status, 404);
  EXPECT_EQ(files.fetches("/libraries/a.jar"), 4u);
  EXPECT_EQ(files.allFetches().size(), 1u);
  files.clearFetches();
  EXPECT_EQ(files.fetches("/libraries/a.jar"), 0u);
}

}  // namespace
}  // namespace fakes
