#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/src/reflection/JsonConversion.h"
#include "launcher/core/model/RegisterModelTypes.h"
#include "launcher/core/model/quillmere_java/GameVersionManifest.h"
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

// The UI host's application object registers the model types a second time while worker threads
// already read version files, whose reads walk the pre-read hook lists.
TEST(ModelRegistrationThreadTest, RegisteringAgainWhileOthersReadChangesNothing) {
  model::registerModelTypes();
  constexpr int kReaders = 4;
  constexpr int kReadsEach = 200;
  std::atomic<int> started{0};
  std::atomic<int> wrongReads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      started.fetch_add(1);
      for (int read = 0; read < kReadsEach; ++read) {
        const std::string text =
            R"({"minimumLauncherVersion": "21", "arguments": {"game": [{"value": "--demo"}]}})";
        qj::GameVersionManifestFile manifest;
        reflection::JsonErrors errors([] { return std::string("1.0.json"); });
        reflection::fromJsonText(reflection::typeInfo<qj::GameVersionManifestFile>(), &manifest,
                                 text.data(), text.size(), errors);
        if (errors.hasErrors() || manifest.minimumLauncherVersion != 21 ||
            manifest.arguments.game.size() != 1)
          wrongReads.fetch_add(1);
      }
    });
  }
  while (started.load() < kReaders) std::this_thread::yield();
  for (int again = 0; again < 20; ++again) model::registerModelTypes();
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrongReads.load(), 0);
}

}  // namespace
