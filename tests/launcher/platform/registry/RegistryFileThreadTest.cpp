#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/platform/registry/RegistryFile.h"
#include "tests/launcher/platform/system/ScopedEnvironment.h"

namespace platform {
namespace {

// Every write reads the file, changes it and replaces it: writers on several threads, each with
// its own RegistryFile as the launcher's parts hold them, must not lose each other's values.
TEST(RegistryFileThreadTest, WritesFromManyThreadsAreAllKept) {
  ScopedEnvironment env;
  varnok::filesystem::posix_filesystem filesystem;
  constexpr int kThreads = 4;
  constexpr int kValuesEach = 25;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&filesystem, t] {
      RegistryFile registry(filesystem, RegistryFile::defaultPath());
      for (int v = 0; v < kValuesEach; ++v) {
        EXPECT_FALSE(registry.setString(2, "Software\\Writer" + std::to_string(t),
                                        "v" + std::to_string(v), std::to_string(t * 100 + v)));
      }
    });
  }
  for (std::thread& writer : writers)
    writer.join();

  const RegistryFile registry(filesystem, RegistryFile::defaultPath());
  for (int t = 0; t < kThreads; ++t) {
    const auto values = registry.readKey(2, "Software\\Writer" + std::to_string(t));
    ASSERT_TRUE(values) << "writer " << t;
    EXPECT_EQ(values->size(), static_cast<std::size_t>(kValuesEach)) << "writer " << t;
  }
}

}  // namespace
}  // namespace platform
