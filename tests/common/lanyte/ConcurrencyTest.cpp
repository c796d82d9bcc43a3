/*
 * Runs the hash cache, the inspection of an installation, the drawing of temporary names and the
 * planning of updates under many threads, and compares the outcome with what one thread would get.
 * The tests that start threads themselves have each one write to its own slot of a vector, and the
 * main thread looks at the slots only after joining, so the tests need no lock of their own. The
 * inspection test starts none and leaves the threads to the code it calls.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/src/hash/SHA1.h"
#include "common/src/lanyte/InstallationInspector.h"
#include "common/src/lanyte/Release.h"
#include "common/src/lanyte/Sha1Cacher.h"
#include "common/src/lanyte/UniqueTempPath.h"
#include "common/src/lanyte/UpdateSolution.h"
#include "tests/common/filesystem/temp_tree.h"
#include "tests/common/lanyte/PlanText.h"

namespace lanyte {
namespace {

using varnok::filesystem::path;

constexpr int kThreads = 8;

class LanyteConcurrencyTest : public varnok::filesystem::TempTreeTest {};

// Eight threads ask for the same uncached files at once: each gets the right digest, and the
// cache written afterwards holds each file once.
TEST_F(LanyteConcurrencyTest, CacherServesTheSameFilesToManyThreads) {
  constexpr int kFiles = 20;
  // Each file has its own length, 1000 to 1019 bytes, and its own letter, a to t, so a digest
  // handed out for the wrong file cannot match.
  for (int i = 0; i < kFiles; ++i)
    makeFile("f" + std::to_string(i), std::string(1000 + i, static_cast<char>('a' + i)));
  {
    // Lives in a scope of its own because nothing here asks it to write: c.sha1 is read only after
    // the cacher has been destroyed.
    Sha1Cacher cache(fs_, at("c.sha1"));
    std::vector<std::thread> threads;
    std::vector<int> wrong(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value, since the loop goes on changing it while the thread runs. The rest
      // may be captured by reference, because the threads are joined before this scope ends.
      threads.emplace_back([&, t] {
        // The first round races for files not yet in the cache; the later ones ask again for files
        // this thread has already had.
        for (int round = 0; round < 3; ++round) {
          for (int i = 0; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(i);
            const auto digest = cache.get(at(name), path(name));
            if (digest != varnok::hash::sha1OfString(
                              std::string(1000 + i, static_cast<char>('a' + i))))
              ++wrong[t];
          }
        }
      });
    }
    for (std::thread& thread : threads)
      thread.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  }
  const std::string written = contentOf("c.sha1");
  // One line per file: the 8 * 3 * 20 = 480 lookups must leave 20 lines, so threads that met on
  // the same file did not add it twice.
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), kFiles);
}

// The "sha1_worker" pool shares one cacher: a cold inspection hashes everything, a warm one
// serves everything from the cache file, and both see the same tree.
TEST_F(LanyteConcurrencyTest, InspectionHashesOnThePoolThroughOneCache) {
  constexpr int kFiles = 300;
  for (int d = 0; d < 3; ++d)
    makeDirectory("game/d" + std::to_string(d));
  // File i goes to directory i % 3 with i * 37 bytes, from an empty f0 up to 11063 bytes, so no
  // two files share a digest. The last check relies on this: f1 lies in d1 and has 37 bytes.
  for (int i = 0; i < kFiles; ++i) {
    makeFile("game/d" + std::to_string(i % 3) + "/f" + std::to_string(i),
             std::string(static_cast<std::size_t>(i) * 37, 'x'));
  }
  std::error_code error;
  const release cold = inspectInstallation(fs_, at("game"), at("game.sha1"), error);
  ASSERT_FALSE(error);
  const release warm = inspectInstallation(fs_, at("game"), at("game.sha1"), error);
  ASSERT_FALSE(error);
  ASSERT_EQ(cold.files.size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(warm.files, cold.files);
  EXPECT_EQ(cold.files.at(path("d1/f1")).sha1, varnok::hash::sha1OfString(std::string(37, 'x')));
}

TEST_F(LanyteConcurrencyTest, UniqueNamesFromManyThreadsNeverRepeat) {
  constexpr int kNames = 10000;
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // All threads pass the same pattern, so the names can differ only through what is put in for
      // the percent signs.
      for (int i = 0; i < kNames; ++i)
        drawn[t].push_back(uniqueTempPath(fs_, path("%%%%-%%%%-%%%%-%%%%")).filename());
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  std::set<std::string> all;
  for (const auto& names : drawn)
    all.insert(names.begin(), names.end());
  // A set drops duplicates, so a single name drawn twice among the 80000 would make it smaller.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kNames));
}

// A release and its plan share their path texts with their copies: copies made, planned from
// and dropped on many threads at once leave every copy whole.
TEST(LanyteSharedTextTest, CopiesOfAReleaseGoToManyThreads) {
  std::string manifest = "{\"files\":{";
  for (int i = 0; i < 50; ++i) {
    const std::string sha1 = varnok::hash::sha1OfString(std::to_string(i));
    // The comma goes before each entry but the first, which keeps the JSON valid. The 50 files are
    // spread over d0 to d4, so ten paths have each directory in common.
    manifest += (i == 0 ? "\"d" : ",\"d") + std::to_string(i % 5) + "/f" + std::to_string(i) +
                "\":{\"downloads\":{\"raw\":{\"sha1\":\"" + sha1 + "\",\"size\":1,\"url\":\"u\"}}}";
  }
  manifest += "}}";
  const release shared = parseRelease(manifest);
  ASSERT_TRUE(shared.valid);
  // Worked out before the threads start, as the text their plans have to match.
  const std::string expected = planText(computeUpdateSolution(path("st"), release(), shared));
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        // The copies are made and destroyed anew in each of the 50 rounds, so the threads keep
        // taking and dropping their share of the same texts at the same time.
        const release copy = shared;
        const UpdateSolution plan = computeUpdateSolution(path("st"), release(), copy);
        const UpdateSolution planCopy = plan;
        if (planText(planCopy) != expected || copy != shared)
          ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace lanyte
