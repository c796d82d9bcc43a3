#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "launcher/core/model/quillmere_java/Users.h"
#include "tests/launcher/core/model/FieldKeys.h"

namespace {

namespace qj = model::quillmere_java;
using model_test::fieldKeys;
using ::testing::ElementsAre;

// Nothing else in this program builds a users record: these are its first constructions, and
// they register the whole tree of records below it once, in member order.
TEST(ModelRegistrationThreadTest, ConcurrentFirstConstructionsRegisterOnce) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { qj::Users users; });
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(fieldKeys<qj::Users>(),
              ElementsAre("userMap", "selectedUserId", "clientToken", "offline"));
  EXPECT_THAT(fieldKeys<qj::User>(), ElementsAre("accessToken", "userProfiles", "userData",
                                                 "selectedProfileId", "lastUsed", "keepLoggedIn"));
  EXPECT_THAT(fieldKeys<qj::UserProperty>(), ElementsAre("userId", "profileId", "name", "value"));
}

}  // namespace
