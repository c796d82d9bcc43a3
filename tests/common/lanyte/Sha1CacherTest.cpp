/*
 * Sha1Cacher is run on files in a temporary directory, and the tests check the digests it returns,
 * the cache file it leaves and the lines it logs. A cache file has one line per entry: relative
 * path, the separator " /#// ", digest and modification time in ticks. Most tests put the cacher
 * in a block of its own, because its destructor saves changes and logs the summary, and look at
 * the file after the block. A wrapper around the real filesystem injects errors and counts calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/src/hash/SHA1.h"
#include "common/src/lanyte/Sha1Cacher.h"
#include "tests/common/filesystem/temp_tree.h"
#include "tests/common/lanyte/LogMessages.h"
#include "tests/support/filesystem/fault_injecting_filesystem.h"

namespace lanyte {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using varnok::filesystem::fault_injecting_filesystem;
using varnok::filesystem::fs_operation;
using varnok::filesystem::path;

// Opened in binary mode so that line ends come through unchanged. A missing fixture reads as an
// empty string, which the test using it checks for first.
std::string goldenCache() {
  std::ifstream in(std::string(QUILL_LANYTE_FIXTURES) + "/hash-cache.sha1", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Sha1CacherTest : public varnok::filesystem::TempTreeTest {
 protected:
  path cacheFile() const { return at("product.sha1"); }

  // Moves the file's modification time by `microseconds`.
  void touchBy(const std::string& relative, long microseconds) {
    struct stat info {};
    ASSERT_EQ(::stat(native(relative).c_str(), &info), 0);
    timespec times[2] = {info.st_atim, info.st_mtim};
    // Cuts the nanoseconds to a whole microsecond before adding, then carries into the seconds.
    // From 999999500 ns, one microsecond more gives 999999000 + 1000 = 1000000000, so the seconds
    // grow by one and 0 ns remain.
    long long nanos = times[1].tv_nsec / 1000 * 1000 + microseconds * 1000;
    times[1].tv_sec += nanos / 1000000000;
    times[1].tv_nsec = nanos % 1000000000;
    // C++ division rounds toward zero, so a negative sum leaves a negative remainder, which
    // utimensat does not accept. From 0 ns, minus one microsecond is -1000, which becomes
    // 999999000 ns of the second before.
    if (times[1].tv_nsec < 0) {
      times[1].tv_nsec += 1000000000;
      times[1].tv_sec -= 1;
    }
    ASSERT_EQ(::utimensat(AT_FDCWD, native(relative).c_str(), times, 0), 0);
  }

  std::int64_t ticksOf(const std::string& relative) {
    std::error_code ec;
    // Asks the cacher's own conversion, so expected cache lines use the same ticks as the cacher
    // without the tests knowing where the count starts.
    const std::int64_t ticks = Sha1Cacher::lastWriteTicks(fs_, at(relative), ec);
    EXPECT_FALSE(ec);
    return ticks;
  }

  // A cache file holding one entry for `relative` with `sha1` at `ticks`.
  void cacheOne(const std::string& relative, const std::string& sha1, std::int64_t ticks) {
    // Replaces the whole cache file, so it has to be called before the cacher that should load the
    // entry is made.
    makeFile("product.sha1", relative + " /#// " + sha1 + " " + std::to_string(ticks) + "\n");
  }
};

// Loading and closing must leave the order, spacing and line ends of an existing cache file
// exactly as they are.
TEST_F(Sha1CacherTest, GoldenFileRoundTripsByteForByte) {
  const std::string golden = goldenCache();
  ASSERT_FALSE(golden.empty());
  makeFile("product.sha1", golden);
  { Sha1Cacher cache(fs_, cacheFile()); }
  EXPECT_EQ(contentOf("product.sha1"), golden);
}

TEST_F(Sha1CacherTest, WritesEntriesInPathOrder) {
  // Paths with fewer components come first, and those of equal depth are compared from the last
  // component: "b/a" precedes "a/b" because "a" is less than "b". The last entry also shows that a
  // missing final line feed is accepted and supplied on writing.
  makeFile("product.sha1",
           "z/y/x /#// 3 30\nb/a /#// 2 20\nc /#// 1 10\na/b /#// 4 -40");  // no final line feed
  { Sha1Cacher cache(fs_, cacheFile()); }
  EXPECT_EQ(contentOf("product.sha1"), "c /#// 1 10\nb/a /#// 2 20\na/b /#// 4 -40\nz/y/x /#// 3 30\n");
}

// A missing file is an empty cache already: nothing recorded, nothing written or synced.
TEST_F(Sha1CacherTest, FirstRunIsSilentAndWritesNoFileUntilADigestIsRecorded) {
  LogRecorder log;
  { Sha1Cacher cache(fs_, cacheFile()); }
  EXPECT_TRUE(log.records().empty());
  EXPECT_FALSE(present("product.sha1"));
  makeFile("data.bin", "content");
  {
    Sha1Cacher cache(fs_, cacheFile());
    EXPECT_EQ(cache.get(at("data.bin"), path("data.bin")), varnok::hash::sha1OfString("content"));
  }
  EXPECT_EQ(contentOf("product.sha1"), "data.bin /#// " + varnok::hash::sha1OfString("content") +
                                           " " + std::to_string(ticksOf("data.bin")) + "\n");
}

// One cache file content and what becomes of it: the text found after the cacher has gone, and the
// Error lines logged while it was loaded.
struct ParseCase {
  const char* name;
  std::string content;
  std::string rewritten;  // the file the cacher writes back
  std::vector<std::string> errors;
};

class Sha1CacheParseTest : public Sha1CacherTest,
                           public ::testing::WithParamInterface<ParseCase> {};

// A single line that cannot be read drops the whole cache, good lines included, and the file is
// then emptied. Exactly one Error line quotes the line at which reading stopped.
TEST_P(Sha1CacheParseTest, LoadsOrDropsTheCache) {
  const ParseCase& c = GetParam();
  makeFile("product.sha1", c.content);
  LogRecorder log;
  { Sha1Cacher cache(fs_, cacheFile()); }
  EXPECT_EQ(contentOf("product.sha1"), c.rewritten);
  EXPECT_THAT(messagesOf(log, "Error"), ElementsAreArray(c.errors));
}

// In the first case the good line for "a" is lost along with the bad one for "b". "k /#// /#// 10"
// splits at the first separator, so the digest is "/#//". Keys are rewritten in their normal
// spelling, "./d//f/" as "d/f", and numbers without leading zeros. 9223372036854775808 is one more
// than a signed 64-bit number can hold.
INSTANTIATE_TEST_SUITE_P(
    Lines, Sha1CacheParseTest,
    ::testing::Values(
        ParseCase{"NumberFollowedBySpace",
                  "a /#// 1111 10\nb /#// 2222 20 \nc /#// 3333 30\n",
                  "",
                  {"Error reading cached SHA-1: b /#// 2222 20 "}},
        ParseCase{"SeparatorTwiceSplitsAtTheFirst", "k /#// /#// 10\n", "k /#// /#// 10\n", {}},
        ParseCase{"KeyTwiceKeepsTheLastLine", "a /#// one 10\na /#// two 20\n", "a /#// two 20\n",
                  {}},
        ParseCase{"LeadingBlanksBeforeTokens", "a /#//   s   10\n", "a /#// s 10\n", {}},
        ParseCase{"KeyInAnotherSpelling", "./d//f/ /#// s 10\nd/g /#// t 20\n",
                  "d/f /#// s 10\nd/g /#// t 20\n", {}},
        ParseCase{"OrderedButLastLineUnended", "b /#// s 10\nd/a /#// t 20",
                  "b /#// s 10\nd/a /#// t 20\n", {}},
        ParseCase{"DotComponent", "a/./b /#// s 10\n", "a/b /#// s 10\n", {}},
        ParseCase{"NumberWithLeadingZeros", "a /#// s 0010\n", "a /#// s 10\n", {}},
        ParseCase{"MinusZero", "a /#// s -0\n", "a /#// s 0\n", {}},
        ParseCase{"SameDepthByLastComponent", "z/a /#// s 10\na/b /#// t 20\n",
                  "z/a /#// s 10\na/b /#// t 20\n", {}},
        ParseCase{"SameDepthOutOfOrder", "a/b /#// t 20\nz/a /#// s 10\n",
                  "z/a /#// s 10\na/b /#// t 20\n", {}},
        ParseCase{"NoSeparator", "a /#/ s 10\n", "", {"Error reading cached SHA-1: a /#/ s 10"}},
        ParseCase{"NoToken", "a /#// \n", "", {"Error reading cached SHA-1: a /#// "}},
        ParseCase{"NoNumber", "a /#// s\n", "", {"Error reading cached SHA-1: a /#// s"}},
        ParseCase{"NumberOutOfRange", "a /#// s 9223372036854775808\n", "",
                  {"Error reading cached SHA-1: a /#// s 9223372036854775808"}},
        ParseCase{"BlankLine", "a /#// s 10\n\nb /#// t 20\n", "",
                  {"Error reading cached SHA-1: "}},
        ParseCase{"CarriageReturn", "a /#// s 10\r\n", "",
                  {"Error reading cached SHA-1: a /#// s 10\r"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A key whose line could not be read back is hashed each time and never written, so the
// cache of every other file survives the next load.
class Sha1CacheUnstorableKeyTest : public Sha1CacherTest,
                                   public ::testing::WithParamInterface<const char*> {};

TEST_P(Sha1CacheUnstorableKeyTest, IsHashedEachTimeAndTheRestStays) {
  const std::string odd = GetParam();
  makeFile(odd, "odd");
  makeFile("plain", "plain");
  // The second run loads what the first one saved, which would fail with an Error line if the odd
  // key had been written.
  for (int run = 0; run < 2; ++run) {
    LogRecorder log;
    {
      Sha1Cacher cache(fs_, cacheFile());
      EXPECT_EQ(cache.get(at(odd), path(odd)), varnok::hash::sha1OfString("odd"));
      EXPECT_EQ(cache.get(at("plain"), path("plain")), varnok::hash::sha1OfString("plain"));
      // The put reports success although nothing is stored for this key: the file has a time, and
      // leaving out the entry is not an error.
      EXPECT_TRUE(cache.put(at(odd), path(odd), "put-digest"));
    }
    EXPECT_THAT(messagesOf(log, "Error"), ElementsAre()) << "run " << run;
    EXPECT_EQ(contentOf("product.sha1"), "plain /#// " + varnok::hash::sha1OfString("plain") +
                                             " " + std::to_string(ticksOf("plain")) + "\n");
  }
}

// A line feed inside a key would end its line early. "bad\nname" would leave a line "bad" with no
// separator, and that would drop the entire cache on the next load.
INSTANTIATE_TEST_SUITE_P(Keys, Sha1CacheUnstorableKeyTest,
                         ::testing::Values("bad\nname", "\n", "trailing\n"));

// Nothing changed: the file is left as it is, not written and synced again.
TEST_F(Sha1CacherTest, UnchangedCacheIsNotRewritten) {
  // Neither listed nor looked up in the order of the cache file, so looking entries up in another
  // order must not count as a change either.
  const std::vector<std::string> files = {"data.bin", "game/b", "game/a", "other/a"};
  makeDirectory("game");
  makeDirectory("other");
  for (const std::string& file : files)
    makeFile(file, file);
  {
    Sha1Cacher cache(fs_, cacheFile());
    for (const std::string& file : files)
      (void)cache.get(at(file), path(file));
  }
  struct stat before {};
  ASSERT_EQ(::stat(native("product.sha1").c_str(), &before), 0);
  // Wrapped only after the first cacher has saved, so the count covers the second one alone.
  fault_injecting_filesystem counting(fs_);
  {
    Sha1Cacher cache(counting, cacheFile());
    for (const std::string& file : files)
      EXPECT_EQ(cache.get(at(file), path(file)), varnok::hash::sha1OfString(file));
    // Recording the same digest at the same time changes nothing and must not cause a save.
    EXPECT_TRUE(cache.put(at("data.bin"), path("data.bin"), varnok::hash::sha1OfString("data.bin")));
  }
  // A save begins by creating a temporary file beside the cache, so zero calls mean that none was
  // started.
  EXPECT_EQ(counting.calls(fs_operation::create_temporary_file_beside), 0u);
  struct stat after {};
  ASSERT_EQ(::stat(native("product.sha1").c_str(), &after), 0);
  // A save that replaces the file by renaming would give it another inode, so an equal number
  // shows that the same file is still in place.
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// A crashed writer's temporary file goes with the next save, as for every replaced file.
TEST_F(Sha1CacherTest, SaveRemovesAbandonedTemporaries) {
  makeFile("product.sha1.0123abcd.tmp", "half a cache");
  makeFile("data.bin");
  {
    Sha1Cacher cache(fs_, cacheFile());
    // The put is what makes a save happen; without a change the abandoned file would not be
    // cleared away here.
    EXPECT_TRUE(cache.put(at("data.bin"), path("data.bin"), "digest"));
  }
  EXPECT_THAT(namesIn(), ::testing::UnorderedElementsAre("data.bin", "product.sha1"));
}

TEST_F(Sha1CacherTest, ServesTheCachedDigestWhileTheTimeIsUnchanged) {
  makeDirectory("game");
  makeFile("game/data.bin", "content");
  // The cached text is not the real digest of "content", so getting it back proves that the file
  // was not hashed.
  cacheOne("game/data.bin", "cached-digest", ticksOf("game/data.bin"));
  Sha1Cacher cache(fs_, cacheFile());
  EXPECT_EQ(cache.get(at("game/data.bin"), path("game/data.bin")), "cached-digest");
}

TEST_F(Sha1CacherTest, OneTickLaterRehashes) {
  makeFile("data.bin", "content");
  cacheOne("data.bin", "cached-digest", ticksOf("data.bin"));
  touchBy("data.bin", 1);  // one microsecond: the smallest change the clock records
  // Read after the file was touched, since this is the time the new entry has to carry.
  const std::int64_t newTicks = ticksOf("data.bin");
  {
    Sha1Cacher cache(fs_, cacheFile());
    EXPECT_EQ(cache.get(at("data.bin"), path("data.bin")), varnok::hash::sha1OfString("content"));
  }
  EXPECT_EQ(contentOf("product.sha1"), "data.bin /#// " + varnok::hash::sha1OfString("content") +
                                           " " + std::to_string(newTicks) + "\n");
}

TEST_F(Sha1CacherTest, TicksAreWholeMicroseconds) {
  makeFile("data.bin");
  // Ten ticks make a microsecond, so a time cut to whole microseconds is a multiple of ten.
  EXPECT_EQ(ticksOf("data.bin") % 10, 0);
}

TEST_F(Sha1CacherTest, GetOfAnUnreadableFileLeavesTheEntries) {
  makeFile("data.bin");
  // The tick value 10 does not match the new file's time, so the lookup has to hash the file and
  // runs into the injected error. The outdated entry must survive that.
  cacheOne("data.bin", "old", 10);
  fault_injecting_filesystem faulty(fs_);
  // Limited to this one path, so the cache file itself can still be opened.
  faulty.inject({fs_operation::open_file, std::make_error_code(std::errc::permission_denied),
                 at("data.bin")});
  {
    Sha1Cacher cache(faulty, cacheFile());
    EXPECT_EQ(cache.get(at("data.bin"), path("data.bin")), std::nullopt);
  }
  EXPECT_EQ(contentOf("product.sha1"), "data.bin /#// old 10\n");
}

TEST_F(Sha1CacherTest, MissingFileHasNoTime) {
  LogRecorder log;
  {
    Sha1Cacher cache(fs_, cacheFile());
    EXPECT_EQ(cache.get(at("gone"), path("gone")), std::nullopt);
    EXPECT_FALSE(cache.put(at("gone"), path("gone"), "digest"));
  }
  EXPECT_EQ(contentOf("product.sha1"), "");
  // The two calls log the same line. The error belongs to the system category, hence the prefix
  // "system:" before the value of ENOENT.
  const std::string error = ", error: system:" + std::to_string(ENOENT);
  EXPECT_THAT(messagesOf(log, "Error"),
              ElementsAre("Error while caching hash for /.../gone" + error,
                          "Error while caching hash for /.../gone" + error));
  // Only the get counts as a lookup; the failed put adds neither to it nor a line about recorded
  // digests.
  EXPECT_THAT(messagesOf(log, "Info"),
              ElementsAre("SHA1 cacher /.../product.sha1: 1 lookups, 0 from the cache, 0 hashed, "
                          "1 without a digest"));
}

// Lookups and puts log no line of their own: a line sums up each kind when the cacher goes.
TEST_F(Sha1CacherTest, SumsUpTheLookupsAndThePutsInOneLineEach) {
  makeFile("cached", "cached");
  makeFile("changed", "changed");
  makeFile("unreadable", "unreadable");
  makeFile("installed1", "installed1");
  makeFile("installed2", "installed2");
  // "cached" gets its true time and "changed" a time that does not match, so the first is served
  // from the cache and the second has to be hashed.
  makeFile("product.sha1", "cached /#// cached-digest " + std::to_string(ticksOf("cached")) +
                               "\nchanged /#// old-digest 10\n");
  fault_injecting_filesystem faulty(fs_);
  faulty.inject({fs_operation::open_file, std::make_error_code(std::errc::permission_denied),
                 at("unreadable")});
  LogRecorder log;
  {
    Sha1Cacher cache(faulty, cacheFile());
    EXPECT_EQ(cache.get(at("cached"), path("cached")), "cached-digest");
    EXPECT_EQ(cache.getCached("cached", ticksOf("cached")), "cached-digest");
    // A miss here is not counted, because the caller is expected to follow it with a get, which
    // is. The total is therefore 4: two from the cache, one hashed and one unreadable.
    EXPECT_EQ(cache.getCached("changed", ticksOf("changed")), std::nullopt);
    EXPECT_EQ(cache.get(at("changed"), "changed", ticksOf("changed")),
              varnok::hash::sha1OfString("changed"));
    EXPECT_EQ(cache.get(at("unreadable"), path("unreadable")), std::nullopt);
    EXPECT_TRUE(cache.put(at("installed1"), path("installed1"), "digest1"));
    EXPECT_TRUE(cache.put(at("installed2"), path("installed2"), "digest2"));
    EXPECT_FALSE(cache.put(at("absent"), path("absent"), "digest3"));  // an Error line of its own
    EXPECT_TRUE(messagesOf(log, "Info").empty());
  }
  // Only the two successful puts are counted as recorded.
  EXPECT_THAT(messagesOf(log, "Info"),
              ElementsAre("SHA1 cacher /.../product.sha1: 4 lookups, 2 from the cache, 1 hashed, "
                          "1 without a digest",
                          "SHA1 cacher /.../product.sha1: 2 digests recorded"));
}

TEST_F(Sha1CacherTest, PutRecordsTheCurrentTime) {
  makeFile("data.bin");
  const std::int64_t ticks = ticksOf("data.bin");
  {
    Sha1Cacher cache(fs_, cacheFile());
    EXPECT_TRUE(cache.put(at("data.bin"), path("data.bin"), "first"));
    // Repeating the same put is accepted, and a later one with another digest replaces the entry
    // even though the file's time has not changed.
    EXPECT_TRUE(cache.put(at("data.bin"), path("data.bin"), "first"));
    EXPECT_EQ(cache.get(at("data.bin"), path("data.bin")), "first");
    EXPECT_TRUE(cache.put(at("data.bin"), path("data.bin"), "second"));
    // Writes at once, so the file can be checked while the cacher is alive. The check after the
    // block shows that its destructor leaves the same content.
    cache.save();
    EXPECT_EQ(contentOf("product.sha1"), "data.bin /#// second " + std::to_string(ticks) + "\n");
  }
  EXPECT_EQ(contentOf("product.sha1"), "data.bin /#// second " + std::to_string(ticks) + "\n");
}

TEST_F(Sha1CacherTest, UnreadableCacheFileStartsEmpty) {
  makeFile("product.sha1", "a /#// s 10\n");
  fault_injecting_filesystem faulty(fs_);
  // The cache file opens and then fails on reading, so its entry never gets loaded. The cacher
  // goes on with an empty cache and writes that back.
  faulty.inject({fs_operation::read, std::make_error_code(std::errc::io_error), cacheFile()});
  LogRecorder log;
  { Sha1Cacher cache(faulty, cacheFile()); }
  EXPECT_EQ(contentOf("product.sha1"), "");
  EXPECT_THAT(messagesOf(log, "Error"),
              ElementsAre("Error while reading file /.../product.sha1: " +
                              std::make_error_code(std::errc::io_error).message(),
                          "Failed to read sha1 cache file"));
  // Of the two Error lines, only the one saying that the cache could not be read is also reported.
  EXPECT_THAT(log.reports(), ElementsAre(::testing::EndsWith(" Failed to read sha1 cache file")));
}

TEST_F(Sha1CacherTest, FailedWriteIsLoggedAndLeavesTheOldFile) {
  makeFile("product.sha1", "a /#// s 10\n");
  fault_injecting_filesystem faulty(fs_);
  // No path is given, so the error is not tied to one file. It strikes at the rename, after the
  // new content has gone to a temporary file, which is why the old cache stays whole.
  faulty.inject({fs_operation::rename, std::make_error_code(std::errc::no_space_on_device)});
  makeFile("data.bin");
  LogRecorder log;
  {
    Sha1Cacher cache(faulty, cacheFile());
    EXPECT_TRUE(cache.put(at("data.bin"), path("data.bin"), "new"));
    // The failed save leaves the change pending, so the destructor tries once more. That is why
    // the same message is expected twice.
    cache.save();
  }
  EXPECT_EQ(contentOf("product.sha1"), "a /#// s 10\n");
  const std::string message = "Could not write cache file: /.../product.sha1, error: generic:" +
                              std::to_string(ENOSPC);
  EXPECT_THAT(messagesOf(log, "Error"), ElementsAre(message, message));
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root_))
    ++entries;
  EXPECT_EQ(entries, 2);  // the cache file and data.bin
}

}  // namespace
}  // namespace lanyte
