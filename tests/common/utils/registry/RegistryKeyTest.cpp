/*
 * Checks how RegistryKey reads values when the registry is a JSON file in a private configuration
 * directory. The fixture installs the reader that RegistryKey goes through and fills the file
 * either through RegistryFile or with raw text. Values have to be written before the key is
 * opened, because a key keeps what it found at that moment. A failed read gives an empty string,
 * so the tests also look at the recorded log lines to tell a failure from an empty value.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/utils/RegistryKey.h"
#include "launcher/platform/registry/RegistryFile.h"
#include "tests/launcher/core/io/LogRecorder.h"
#include "tests/launcher/platform/system/ScopedEnvironment.h"

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;

namespace {

// Root indexes double as the top-level names in the file, where the current user's keys lie under
// "2".
constexpr std::uint32_t kCurrentUser = 2;
constexpr std::uint32_t kLocalMachine = 3;

// Keys read from a registry file in the test's own XDG_CONFIG_HOME, through the reader start-up
// installs.
class RegistryKeyTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so env_ has already redirected the configuration
  // directory when userRegistry() is called.
  RegistryKeyTest() { RegistryReader::setCurrent(platform::RegistryFile::userRegistry()); }
  // Leaves no reader installed for the next test, and does so before env_ is destroyed.
  ~RegistryKeyTest() override { RegistryReader::setCurrent(nullptr); }

  void store(std::uint32_t root,
             const std::string& key,
             const std::string& name,
             const std::string& text) {
    // setString() returns a value that tests true on an error. A failure here ends only this
    // helper, not the calling test.
    ASSERT_FALSE(registry_.setString(root, key, name, text));
  }
  void writeFile(const std::string& text) {
    std::filesystem::create_directories(env_.root() / "config" / "quillmere-launcher");
    // Bypasses RegistryFile, so a test can store broken JSON or choose the terminator itself. The
    // temporary stream closes at the end of the statement, so the text is written out before a key
    // is opened.
    std::ofstream(env_.root() / "config" / "quillmere-launcher" / "registry.json") << text;
  }

  // Declared first because defaultPath(), used for registry_ below, depends on the environment it
  // sets.
  ScopedEnvironment env_;
  LogRecorder log_;
  varnok::filesystem::posix_filesystem filesystem_;
  platform::RegistryFile registry_{filesystem_, platform::RegistryFile::defaultPath()};
};

TEST_F(RegistryKeyTest, WithoutAnInstalledReaderNoKeyOpens) {
  // The key exists in the file, so only the missing reader can keep it from opening.
  store(kCurrentUser, "Software\\Quillmere", "Name", "x");
  RegistryReader::setCurrent(nullptr);
  EXPECT_FALSE(RegistryKey(kCurrentUser, u"Software\\Quillmere").isOpen());
}

TEST_F(RegistryKeyTest, ReadsAStringValue) {
  // The last two characters lie outside ASCII and check the conversion to UTF-16.
  store(kLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName",
        "Quillmere Test System \u00e9\u20ac");
  const RegistryKey key(kLocalMachine, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  ASSERT_TRUE(key.isOpen());
  EXPECT_EQ(key.readString(u"ProductName", 1024), u"Quillmere Test System \u00e9\u20ac");
  EXPECT_THAT(log_.records(), IsEmpty());
}

TEST_F(RegistryKeyTest, AKeyThatDidNotOpenReadsEmptyAndLogsNothing) {
  const RegistryKey key(kCurrentUser, u"Software\\Missing");
  EXPECT_FALSE(key.isOpen());
  EXPECT_EQ(key.readString(u"Anything", 16), u"");
  EXPECT_THAT(log_.records(), IsEmpty());
}

TEST_F(RegistryKeyTest, RootIndexesEndAtFour) {
  // 4 is the last index accepted, even if the key is not there. From 5 on the constructor throws,
  // whatever the sub-key.
  EXPECT_NO_THROW(RegistryKey(4, u"Software"));
  EXPECT_THROW(RegistryKey(5, u"Software"), std::out_of_range);
  EXPECT_THROW(RegistryKey(0xffffffffu, u""), std::out_of_range);
}

TEST_F(RegistryKeyTest, AMissingValueLogsTheNotFoundCode) {
  // Another value makes the key exist, so it opens and only the value is missing. That is logged,
  // unlike a read from a key that did not open.
  store(kCurrentUser, "Software\\Quillmere", "Present", "x");
  const RegistryKey key(kCurrentUser, u"Software\\Quillmere");
  EXPECT_EQ(key.readString(u"Absent", 16), u"");
  EXPECT_THAT(log_.records(), ElementsAre(EndsWith("] Failed to read registry, unknown error 2")));
}

TEST_F(RegistryKeyTest, AValueTooLongForTheBufferNamesTheSizeNeeded) {
  // The stored terminator counts too: 1500 characters need 1501 elements.
  store(kCurrentUser, "Software\\Quillmere", "Long", std::string(1500, 'a'));
  const RegistryKey key(kCurrentUser, u"Software\\Quillmere");
  EXPECT_EQ(key.readString(u"Long", 1024), u"");
  EXPECT_THAT(log_.records(),
              ElementsAre(EndsWith("] Failed to read the whole string from the registry, increase "
                                   "buffer to fit a minimum of 1501 elements")));
}

struct CapacityCase {
  const char* name;
  const char* storedJson;  // the value's data as JSON text
  std::size_t capacity;
  std::u16string expected;
  // Also tells whether the log stays empty, as a value that does not fit is logged.
  bool fits;
};

class RegistryKeyCapacityTest : public RegistryKeyTest,
                                public ::testing::WithParamInterface<CapacityCase> {};

// Capacity counts UTF-16 code units of the stored data, its terminator included when it has one.
TEST_P(RegistryKeyCapacityTest, ReadsUpToTheFirstNulWithinCapacity) {
  // For the first row this gives {"2": {"K": {"v": "abcd"}}}.
  writeFile(std::string(R"({"2": {"K": {"v": )") + GetParam().storedJson + "}}}");
  const RegistryKey key(kCurrentUser, u"K");
  EXPECT_EQ(key.readString(u"v", GetParam().capacity), GetParam().expected);
  EXPECT_EQ(log_.records().empty(), GetParam().fits);
}

// "abcd" fills a capacity of 4 exactly, but with a stored terminator it needs 5. The emoji is two
// code units, so with its terminator it fits in 3 and not in 2.
INSTANTIATE_TEST_SUITE_P(
    Values,
    RegistryKeyCapacityTest,
    ::testing::Values(
        CapacityCase{"ExactlyFullWithoutTerminator", R"("abcd")", 4, u"abcd", true},
        CapacityCase{"TerminatorNeedsRoom", R"("abcd\u0000")", 4, u"", false},
        CapacityCase{"TerminatorFits", R"("abcd\u0000")", 5, u"abcd", true},
        CapacityCase{"CutAtFirstNul", R"("ab\u0000cd\u0000")", 16, u"ab", true},
        CapacityCase{"SurrogatePairCountsTwice", R"("\ud83d\ude00\u0000")", 2, u"", false},
        CapacityCase{"SurrogatePairFits", R"("\ud83d\ude00\u0000")", 3, u"\U0001F600", true},
        CapacityCase{"EmptyValue", R"("")", 0, u"", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryKeyTest, TheKeyShowsTheValuesOfWhenItOpened) {
  store(kCurrentUser, "Software\\Quillmere", "v", "before");
  const RegistryKey key(kCurrentUser, u"Software\\Quillmere");
  store(kCurrentUser, "Software\\Quillmere", "v", "after");
  EXPECT_EQ(key.readString(u"v", 16), u"before");
  // A freshly opened key sees the new text, which proves that the second store took effect and
  // that the first key really kept its old values.
  EXPECT_EQ(RegistryKey(kCurrentUser, u"Software\\Quillmere").readString(u"v", 16), u"after");
}

TEST_F(RegistryKeyTest, ACorruptRegistryFileOpensNoKey) {
  writeFile("{ this is not json");
  // Text that cannot be parsed must not make the constructor throw; the key just stays closed.
  const RegistryKey key(kCurrentUser, u"Software");
  EXPECT_FALSE(key.isOpen());
  EXPECT_EQ(key.readString(u"v", 16), u"");
}

}  // namespace
