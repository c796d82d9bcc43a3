#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/src/reflection/StructInfo.h"
#include "launcher/core/model/quillmere_java/Users.h"

namespace {

namespace qj = model::quillmere_java;
using ::testing::ElementsAre;

template <class S>
std::vector<std::string> keys() {
  std::vector<std::string> names;
  for (const auto& field : reflection::structInfo<S>().fields) names.push_back(field.name);
  return names;
}

// Nothing else in this program builds a users record: these are its first constructions, and
// they register the whole tree of records below it once, in member order.
TEST(ModelRegistrationThreadTest, ConcurrentFirstConstructionsRegisterOnce) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { qj::Users users; });
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(keys<qj::Users>(), ElementsAre("userMap", "selectedUserId", "clientToken", "offline"));
  EXPECT_THAT(keys<qj::User>(), ElementsAre("accessToken", "userProfiles", "userData",
                                            "selectedProfileId", "lastUsed", "keepLoggedIn"));
  EXPECT_THAT(keys<qj::UserProperty>(), ElementsAre("userId", "profileId", "name", "value"));
}

}  // namespace
