/*
 * Runs the operations of three in-memory records: game instances are created, looked up, changed
 * and removed, download progress is written into a queue, and a volume is selected. The tests
 * build their own records, yet instance ids come from a static source shared by all GameInstances
 * objects, so expected ids are given relative to the first one seen. An instance and its queue
 * entry are tied both ways: downloadId is the entry's key in pool, and the entry holds the
 * instance's id.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/Volumes.h"

namespace {

using model::DownloadQueue;
using model::DownloadState;
using model::GameInstance;
using model::GameInstances;
using model::GameInstanceState;
using ::testing::ElementsAre;

// Copies the ids in list order, so one comparison checks both which instances remain and how they
// are ordered.
std::vector<uint32_t> ids(const GameInstances& instances) {
  std::vector<uint32_t> result;
  for (const auto& instance : instances.instances) result.push_back(instance.id);
  return result;
}

// A second create for the same product must leave the first instance in place, with its id
// unchanged.
TEST(GameInstancesTest, CreateAddsOneWaitingInstancePerProduct) {
  GameInstances instances;
  instances.createInstance("torvanel");
  const uint32_t first = instances.instances.at(0).id;
  instances.createInstance("torvanel");
  ASSERT_EQ(instances.instances.size(), 1u);
  EXPECT_EQ(instances.instances[0].id, first);
  EXPECT_EQ(instances.instances[0].state, GameInstanceState::Waiting);
  EXPECT_EQ(instances.instances[0].productId, "torvanel");
  EXPECT_FALSE(instances.instances[0].downloadId.has_value());
}

TEST(GameInstancesTest, IdsAreConsecutiveAndNeverGivenBack) {
  GameInstances instances;
  instances.createInstance("a");
  instances.createInstance("b");
  instances.createInstance("c");
  // The counter is static, so the first id depends on which tests ran before this one and can't be
  // written as a fixed number.
  const uint32_t first = instances.instances[0].id;
  EXPECT_GE(first, 1u);
  EXPECT_THAT(ids(instances), ElementsAre(first, first + 1, first + 2));
  EXPECT_TRUE(instances.removeById(first + 1));
  EXPECT_THAT(ids(instances), ElementsAre(first, first + 2));  // order kept
  instances.createInstance("b");
  // The new "b" gets first + 3, although first + 1 became free when the old "b" was removed. An id
  // held elsewhere therefore can't come to mean another instance.
  EXPECT_THAT(ids(instances), ElementsAre(first, first + 2, first + 3));
  EXPECT_EQ(GameInstances::nextInstanceId(), first + 4);
}

TEST(GameInstancesTest, ProductLookupIsExactAndSkipsInstancesWithoutProduct) {
  GameInstances instances;
  instances.instances.emplace_back();  // no product id
  instances.instances[0].id = 900;
  instances.createInstance("quillmere-java");
  const uint32_t id = instances.instances[1].id;
  EXPECT_EQ(instances.findByProductId("quillmere-java"), &instances.instances[1]);
  EXPECT_EQ(instances.findByProductId("Quillmere-Java"), nullptr);
  // An empty search text must not match the instance whose productId has no value: absent and
  // empty are different.
  EXPECT_EQ(instances.findByProductId(""), nullptr);
  EXPECT_EQ(instances.getProductId(id), "quillmere-java");
  // Instance 900 exists without a product and 12345 doesn't exist, but both give nullopt. A caller
  // that must tell them apart needs findById.
  EXPECT_EQ(instances.getProductId(900), std::nullopt);
  EXPECT_EQ(instances.getProductId(12345), std::nullopt);
  const GameInstances& readOnly = instances;
  EXPECT_EQ(readOnly.findById(900), &instances.instances[0]);
  EXPECT_EQ(readOnly.findByProductId("quillmere-java"), &instances.instances[1]);
}

TEST(GameInstancesTest, StateChangesAndRemovalByProduct) {
  GameInstances instances;
  instances.createInstance("a");
  instances.createInstance("b");
  EXPECT_FALSE(instances.hasInstanceInState(GameInstanceState::Running));
  EXPECT_TRUE(instances.setState("b", GameInstanceState::Running));
  // A product without an instance makes setState return false.
  EXPECT_FALSE(instances.setState("c", GameInstanceState::Running));
  EXPECT_TRUE(instances.hasInstanceInState(GameInstanceState::Running));
  EXPECT_TRUE(instances.removeByProductId("b"));
  EXPECT_FALSE(instances.removeByProductId("b"));
  EXPECT_FALSE(instances.hasInstanceInState(GameInstanceState::Running));
  // 0 is the default id of a GameInstance and is not handed out by the counter, which starts at 1
  // or higher.
  EXPECT_FALSE(instances.removeById(0));
}

TEST(DownloadQueueTest, UpdateEntryNeedsAnInstanceWithADownloadId) {
  DownloadQueue queue;
  queue.updateEntry(nullptr, DownloadState::Downloading, 0.5, 1, 2);
  GameInstance instance;
  instance.id = 7;
  // Without a downloadId there is no key for pool, so the call must leave no entry behind, just
  // like the null instance above.
  queue.updateEntry(&instance, DownloadState::Downloading, 0.5, 1, 2);
  EXPECT_TRUE(queue.pool.empty());
}

TEST(DownloadQueueTest, UpdateEntryWritesFullDecimalCountsAndKeepsIdAndIntent) {
  DownloadQueue queue;
  GameInstance instance;
  instance.id = 7;
  instance.downloadId = "dl-1";
  // The ull suffix is needed: 5 shifted left by 30 is 5368709120, which doesn't fit in 32 bits.
  const uint64_t fiveGiB = 5ull << 30;
  queue.updateEntry(&instance, DownloadState::Downloading, 0.25, fiveGiB,
                    std::numeric_limits<uint64_t>::max());
  const auto& entry = queue.pool.at("dl-1");
  EXPECT_EQ(entry.currentBytes, "5368709120");
  // The counts are decimal strings, so the largest 64-bit value keeps all its digits. A double is
  // exact only up to 2^53.
  EXPECT_EQ(entry.totalBytes, "18446744073709551615");
  EXPECT_EQ(entry.state, DownloadState::Downloading);
  EXPECT_DOUBLE_EQ(entry.progress, 0.25);
  EXPECT_EQ(entry.gameInstanceId, 7u);
  EXPECT_EQ(entry.id, "");
  EXPECT_EQ(entry.intent, model::DownloadIntent::Install);

  // updateEntry fills neither id nor intent, so whoever adds the entry sets them. The next update
  // must leave both as they are.
  queue.pool["dl-1"].id = "dl-1";
  queue.pool["dl-1"].intent = model::DownloadIntent::Repair;
  queue.updateEntry(&instance, DownloadState::Succeeded, 1, 0, 0);
  EXPECT_EQ(queue.pool.at("dl-1").id, "dl-1");
  EXPECT_EQ(queue.pool.at("dl-1").intent, model::DownloadIntent::Repair);
  EXPECT_EQ(queue.pool.at("dl-1").currentBytes, "0");
  EXPECT_EQ(queue.findGameInstanceId("dl-1"), 7u);
  EXPECT_EQ(queue.findGameInstanceId("dl-2"), std::nullopt);
}

TEST(VolumesTest, SelectOnlyListedVolumes) {
  model::Volumes volumes;
  volumes.volumes.emplace_back();
  volumes.volumes[0].name = "Data";
  // The selected name is a plain string and may name a volume that isn't listed. A refused
  // selectVolume leaves it untouched.
  volumes.selectedVolumeName = "System";
  EXPECT_TRUE(volumes.hasVolume("Data"));
  EXPECT_FALSE(volumes.hasVolume("data"));
  EXPECT_FALSE(volumes.selectVolume("Games"));
  EXPECT_EQ(volumes.selectedVolumeName, "System");
  EXPECT_TRUE(volumes.selectVolume("Data"));
  EXPECT_EQ(volumes.selectedVolumeName, "Data");
}

}  // namespace
