/*
 * The storage cuts a value into credentials of at most 2560 bytes, and these tests check what ends
 * up in the credential store beneath it as well as what reads back. They run against two backends
 * through one fixture, whose store can plant foreign entries, fail chosen writes or enumerations,
 * and shuffle the order of results. A value is returned only when its chunks form one complete
 * group, so an interrupted write reads as absent. A last test covers the parser of the comments
 * that tie chunks together.
 */
#include "launcher/core/io/tokenstorage/CredManSecureTokenStorage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/launcher/core/io/LogRecorder.h"
#include "tests/launcher/core/io/tokenstorage/TokenStorageFixture.h"

namespace {

using platform::credstore::Credential;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::SizeIs;

TEST_P(TokenStorageFixture, ValuesAreCutIntoChunksAndReadBackWhole) {
  struct Case {
    std::size_t size;
    std::vector<std::string> targets;
  };
  // The edges of the 2560-byte chunk: 2560 still fits one, 2561 needs two, and 7681 is three full
  // chunks and one byte. The first target has no number; the later ones count from 001.
  const std::vector<Case> cases = {
      {0, {}},
      {1, {"QML|k"}},
      {2560, {"QML|k"}},
      {2561, {"QML|k", "QML|k|001"}},
      {7681, {"QML|k", "QML|k|001", "QML|k|002", "QML|k|003"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string value = bytesOf(c.size, 7);
    EXPECT_TRUE(storage->add("k", value));
    const auto stored = credentials();
    ASSERT_THAT(targets(), ElementsAreArray(c.targets));
    std::string groupId;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      ASSERT_TRUE(stored[i].comment);
      char suffix[32];
      // A comment is a 36-character group id, the index padded to eight digits, and the chunk
      // count; the second of two chunks ends in |00000001|2.
      std::snprintf(suffix, sizeof(suffix), "|%08zu|%zu", i, stored.size());
      EXPECT_THAT(*stored[i].comment, EndsWith(suffix));
      EXPECT_EQ(stored[i].comment->size(), 36 + std::string(suffix).size());
      if (i == 0)
        groupId = stored[i].comment->substr(0, 36);
      EXPECT_EQ(stored[i].comment->substr(0, 36), groupId) << "one group per write";
      EXPECT_LE(stored[i].blob.size(), 2560u);
    }
    // Adding an empty value succeeds but stores nothing, so it reads back as absent, not as an
    // empty string.
    EXPECT_EQ(storage->has("k"), c.size > 0);
    EXPECT_EQ(storage->get("k"), c.size > 0 ? std::optional<std::string>(value) : std::nullopt);
    storage->remove("k");
    EXPECT_THAT(targets(), SizeIs(0));
  }
}

TEST_P(TokenStorageFixture, AKeysOperationsLeaveLongerKeysAlone) {
  const std::string abc = bytesOf(3000, 1);
  // "ab" is a prefix of "abc", so a lookup by the start of the target alone would also catch or
  // delete the longer key's chunks.
  ASSERT_TRUE(storage->add("ab", "short"));
  ASSERT_TRUE(storage->add("abc", abc));
  EXPECT_EQ(storage->get("ab"), "short");
  storage->remove("ab");
  EXPECT_FALSE(storage->has("ab"));
  EXPECT_EQ(storage->get("ab"), std::nullopt);
  EXPECT_EQ(storage->get("abc"), abc);
  EXPECT_THAT(targets(), ElementsAre("QML|abc", "QML|abc|001"));
}

TEST_P(TokenStorageFixture, RemoveUnusedKeepsKeysInUseAndForeignCredentials) {
  ASSERT_TRUE(storage->add("k1", "in use"));
  // A stray chunk of another group under k1. It survives the clean-up because its key is in use.
  ASSERT_EQ(store->plant({"QML|k1|001", "ffffffff-0000-4000-8000-000000000000|00000001|2", "x"}),
            0u);
  ASSERT_TRUE(storage->add("k2", bytesOf(5000)));
  ASSERT_EQ(store->plant({"QML|x", std::nullopt, "no comment"}), 0u);
  ASSERT_EQ(store->plant({"OTHER|k", "ffffffff-0000-4000-8000-000000000000|00000000|1", "x"}), 0u);

  storage->removeUnused({});
  // The six are k1 and its stray chunk, the two chunks of k2, QML|x and OTHER|k. An empty list is
  // not taken as "no key is in use", which would wipe the storage.
  EXPECT_THAT(targets(), SizeIs(6)) << "an empty list removes nothing";

  storage->removeUnused({"k1"});
  // Just k2 goes. QML|x stays because it has no comment marking it as the storage's own, OTHER|k
  // because of its prefix.
  EXPECT_THAT(targets(), ElementsAre("OTHER|k", "QML|k1", "QML|k1|001", "QML|x"));
}

TEST_P(TokenStorageFixture, AFailedWriteLeavesNothingUnderTheKey) {
  ASSERT_TRUE(storage->add("k", bytesOf(6000)));
  // The value needs three chunks and the second write fails, so one new chunk is already stored
  // and has to be taken back. The old value is not restored.
  store->failWrite(2);
  EXPECT_FALSE(storage->add("k", bytesOf(6000, 9)));
  EXPECT_THAT(targets(), SizeIs(0));
  EXPECT_EQ(storage->get("k"), std::nullopt);
  bool logged = false;
  for (const auto& record : log.records())
    logged |= record.find("Error") != std::string::npos &&
              record.find("Unable to store [QML|k] - 1312") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_P(TokenStorageFixture, AShorterValueLeavesNoOldChunksBehind) {
  // 7000 bytes take three chunks and "one" takes a single one; chunks left at 001 and 002 would be
  // remains of the old value.
  ASSERT_TRUE(storage->add("k", bytesOf(7000)));
  ASSERT_TRUE(storage->add("k", "one"));
  EXPECT_THAT(targets(), ElementsAre("QML|k"));
  ASSERT_TRUE(storage->addOrUpdate("k", bytesOf(6000)));
  ASSERT_TRUE(storage->update("k", "two"));
  EXPECT_THAT(targets(), ElementsAre("QML|k"));
  EXPECT_EQ(storage->get("k"), "two");
}

TEST_P(TokenStorageFixture, AnEmptyValueStoresNothingAndUpdatingToItRemovesTheKey) {
  EXPECT_TRUE(storage->add("k", ""));
  EXPECT_FALSE(storage->has("k"));
  ASSERT_TRUE(storage->add("k", bytesOf(3000)));
  // Through addOrUpdate an empty value acts as a removal and still reports success.
  EXPECT_TRUE(storage->addOrUpdate("k", ""));
  EXPECT_FALSE(storage->has("k"));
  EXPECT_THAT(targets(), SizeIs(0));
}

TEST_P(TokenStorageFixture, AnEqualValueIsNotWrittenAgain) {
  const std::string value = bytesOf(3000);
  ASSERT_TRUE(storage->addOrUpdate("k", value));
  // The write counter shows what the result cannot: both calls return true, but the equal value
  // causes no write.
  const int writes = store->writes();
  EXPECT_TRUE(storage->addOrUpdate("k", value));
  EXPECT_EQ(store->writes(), writes);
  EXPECT_TRUE(storage->addOrUpdate("k", "other"));
  EXPECT_GT(store->writes(), writes);
}

TEST_P(TokenStorageFixture, AnInterruptedUpdateReadsAsTheOldValueOrNothing) {
  const std::string old = bytesOf(7000, 3);
  ASSERT_TRUE(storage->add("k", old));
  // A failure on the second chunk: the write cleans up after itself.
  store->failWrite(2);
  EXPECT_FALSE(storage->update("k", bytesOf(7000, 5)));
  EXPECT_EQ(storage->get("k"), std::nullopt);

  // A crash after the first chunk: new first chunk, old later ones.
  ASSERT_TRUE(storage->add("k", old));
  // The planted chunk has the right index, count and size for a 7000-byte value. Only its group id
  // differs from the later chunks, and that alone must keep old and new bytes from being joined.
  ASSERT_EQ(store->plant({"QML|k", "aaaaaaaa-0000-4000-8000-000000000000|00000000|3",
                          bytesOf(2560, 5)}),
            0u);
  EXPECT_EQ(storage->get("k"), std::nullopt);
  // A set that lost its last chunk is no value either.
  ASSERT_TRUE(storage->add("k", old));
  // Removed beneath the storage, which leaves two chunks whose comments still say three.
  store->inner().remove("QML|k|002");
  EXPECT_EQ(storage->get("k"), std::nullopt);
}

TEST_P(TokenStorageFixture, ShuffledEnumerationsChangeNoResult) {
  store->shuffle(true);
  const std::string value = bytesOf(9000, 11);
  ASSERT_TRUE(storage->add("k", value));
  ASSERT_TRUE(storage->add("k2", bytesOf(6000)));
  // Chunks must be joined by their index, not in the order the store lists them. The 9000 bytes
  // make four chunks, and several rounds give different orders a chance.
  for (int round = 0; round < 5; ++round)
    EXPECT_EQ(storage->get("k"), value);
  storage->removeUnused({"k"});
  EXPECT_THAT(targets(), ElementsAre("QML|k", "QML|k|001", "QML|k|002", "QML|k|003"));
}

TEST_P(TokenStorageFixture, ForeignCredentialsUnderTheKeyAreTakenAlone) {
  // A comment that does not parse marks a credential the storage did not write; its content is
  // returned as it stands, with no search for further chunks.
  ASSERT_EQ(store->plant({"QML|k", "written by someone else", "foreign"}), 0u);
  EXPECT_EQ(storage->get("k"), "foreign");
  ASSERT_EQ(store->plant({"QML|k", std::nullopt, "bare"}), 0u);
  EXPECT_EQ(storage->get("k"), "bare");
}

TEST_P(TokenStorageFixture, AvailabilityFollowsTheProbe) {
  EXPECT_TRUE(storage->isAvailable());
  EXPECT_THAT(targets(), SizeIs(0)) << "the probe leaves nothing behind";
  store->failWrite(1);
  // A new storage over the same store, so the probe meets the failing write.
  EXPECT_FALSE(io::CredManSecureTokenStorage("QML", store).isAvailable());
  store->failEnumerations(true);
  EXPECT_FALSE(io::CredManSecureTokenStorage("QML", store).isAvailable());
  // A failed enumeration reads as an empty storage.
  EXPECT_FALSE(storage->has("k"));
  EXPECT_EQ(storage->get("k"), std::nullopt);
}

TEST_P(TokenStorageFixture, TextThatIsNotUtf8FailsWithoutAnException) {
  // The bytes FF and FE never occur in valid UTF-8.
  const std::string bad = "k\xff\xfe";
  EXPECT_FALSE(storage->add(bad, "value"));
  EXPECT_FALSE(storage->has(bad));
  EXPECT_EQ(storage->get(bad), std::nullopt);
  EXPECT_NO_THROW(storage->remove(bad));
  EXPECT_THAT(targets(), SizeIs(0));

  // Another program's credentials with such names are passed over; the Secret Service keeps
  // only UTF-8 attributes, so none can be planted there.
  const bool planted = store->plant({"QML|k|00\xff", "x|00000001|2", "junk"}) == 0 &&
                       store->plant({"QML|z", "\xff|00000000|1", "junk"}) == 0;
  // The file backend accepts both plants, so just there the calls below have to pass over
  // unreadable names.
  EXPECT_EQ(planted, GetParam() == "file");
  ASSERT_TRUE(storage->add("k", "value"));
  EXPECT_EQ(storage->get("k"), "value");
  EXPECT_NO_THROW(storage->removeUnused({"k"}));
  EXPECT_EQ(storage->get("k"), "value");
}

// A keyring keeps the key that seals the files mirroring it; the file backend needs none.
TEST_P(TokenStorageFixture, AKeyringKeepsTheFileSealingKey) {
  const auto key = storage->fileSealingKey();
  if (GetParam() == "file") {
    EXPECT_EQ(key.outcome, io::ISecureTokenStorage::Lookup::Outcome::absent);
    EXPECT_THAT(targets(), SizeIs(0));
    return;
  }
  ASSERT_EQ(key.outcome, io::ISecureTokenStorage::Lookup::Outcome::found);
  EXPECT_EQ(key.value.size(), 32u);
  // The sealing key is not in the list of keys in use, yet the clean-up must spare it: files
  // sealed with it could not be opened with a new one.
  storage->removeUnused({"other"});
  EXPECT_EQ(io::CredManSecureTokenStorage("QML", store).fileSealingKey().value, key.value)
      << "the same key for every storage and after a clean-up";
}

INSTANTIATE_TEST_SUITE_P(Backends,
                         TokenStorageFixture,
                         ::testing::Values("file", "secret-service"),
                         [](const auto& info) {
                           // GoogleTest does not accept the hyphen of secret-service in a test
                           // name, so the names are spelled out.
                           return info.param == "file" ? std::string("EncryptedFile")
                                                       : std::string("SecretService");
                         });

TEST(ChunkCommentTest, ParsesWhatTheStorageWritesAndNothingElse) {
  struct Case {
    std::string comment;
    std::string groupId;
    std::uint64_t index;
    std::uint64_t count;
  };
  // The group id is set only if the whole comment parses, so an empty one marks a foreign comment.
  // The numbers alone prove nothing: "g|1x|3" still gives index 1 and count 3. A count of 0 is
  // refused, since a stored value has at least one chunk.
  const std::vector<Case> cases = {
      {"g|00000001|3", "g", 1, 3},
      {"no bar", "", 0, 0},
      {"one|bar", "", 0, 0},
      {"g|1|0", "", 0, 0},
      {"g|1|3x", "", 0, 3},
      {"g|1x|3", "", 1, 3},
      {"g||3", "", 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    const auto info = io::CredManSecureTokenStorage::parseChunkComment(c.comment);
    EXPECT_EQ(info.groupId, c.groupId);
    EXPECT_EQ(info.index, c.index);
    EXPECT_EQ(info.count, c.count);
  }
}

}  // namespace
