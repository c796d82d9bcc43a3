/*
 * Drives RegistryFile, which keeps registry-style keys in one JSON file, both through its calls
 * and through the file itself. The fixture sets up a temporary config directory; a test then
 * stores values with setString or places ready-made text with writeFile, and looks at the outcome
 * with readKey, subKeys or the raw file. The document nests root number, key path and value name,
 * with the whole path as one member name. A write goes through a temporary file and a rename,
 * which one test makes fail.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/platform/registry/RegistryFile.h"
#include "tests/launcher/platform/system/ScopedEnvironment.h"

namespace fs = varnok::filesystem;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::StartsWith;

namespace platform {
namespace {

// The system's filesystem, whose renames can be made to fail.
class RenameFailingFilesystem : public fs::posix_filesystem {
 public:
  // Read at each rename, so a test can store good data first and switch the failure on afterwards.
  bool failRenames = false;
  bool rename(const fs::path& from, const fs::path& to, std::error_code& ec) override {
    if (!failRenames)
      return posix_filesystem::rename(from, to, ec);
    ec = std::make_error_code(std::errc::io_error);
    return false;
  }
};

class RegistryFileTest : public ::testing::Test {
 protected:
  std::filesystem::path directory() const { return env_.root() / "config" / "quillmere-launcher"; }
  std::filesystem::path file() const { return directory() / "registry.json"; }

  // Goes round RegistryFile to place exact bytes. The folder is made first because ofstream
  // creates none, and the unnamed stream closes at the end of its statement, so the text is in the
  // file before the next call.
  void writeFile(const std::string& text) {
    std::filesystem::create_directories(directory());
    std::ofstream(file(), std::ios::binary) << text;
  }
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::string fileText() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> directoryNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory())) {
      names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; tests compare whole lists and one picks a name by its index.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Order matters: env_ has to be in place before registry_ is built, since defaultPath() is
  // worked out then, and filesystem_ has to exist before it is handed over.
  ScopedEnvironment env_;
  RenameFailingFilesystem filesystem_;
  RegistryFile registry_{filesystem_, RegistryFile::defaultPath()};
};

TEST_F(RegistryFileTest, LivesInTheUsersConfigDirectory) {
  EXPECT_EQ(registry_.file().string(), file().string());
}

TEST_F(RegistryFileTest, WrittenStringsReadBackWithTheirTerminator) {
  ASSERT_FALSE(registry_.setString(2, "Software\\Quillmere\\Launcher", "Placement", "10,20"));
  ASSERT_FALSE(registry_.setString(2, "Software\\Quillmere\\Launcher", "Theme", "dark"));
  const std::optional<RegistryValues> values =
      registry_.readKey(2, "Software\\Quillmere\\Launcher");
  ASSERT_TRUE(values);
  // setString stores the closing NUL as registry strings have it: "10,20" is 5 characters and
  // reads back as 6.
  EXPECT_THAT(*values, ElementsAre(Pair("Placement", std::string("10,20\0", 6)),
                                   Pair("Theme", std::string("dark\0", 5))));
  EXPECT_EQ(directoryNames(), std::vector<std::string>{"registry.json"});  // no temporary left
}

TEST_F(RegistryFileTest, KeysAndValueNamesIgnoreLetterCase) {
  ASSERT_FALSE(registry_.setString(3, "SOFTWARE\\Vendor", "ProductName", "One"));
  ASSERT_FALSE(registry_.setString(3, "software\\vendor", "productname", "Two"));
  // A third spelling, with a backslash at the end, still names the same key.
  const auto values = registry_.readKey(3, "Software\\VENDOR\\");
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 1u);
  // The returned map ignores case in lookups too, and holds the data of the second write under the
  // name of the first.
  EXPECT_EQ(values->at("PRODUCTNAME"), std::string("Two\0", 4));
  EXPECT_EQ(values->begin()->first, "ProductName");  // the first spelling is kept
}

TEST_F(RegistryFileTest, ParentsAndTheRootExistButOtherKeysDoNot) {
  // Just the full path is written. "A" and "A\B" exist because a longer key passes through them,
  // and they hold no values.
  ASSERT_FALSE(registry_.setString(2, "A\\B\\C", "v", "x"));
  EXPECT_TRUE(registry_.readKey(2, "A"));
  EXPECT_TRUE(registry_.readKey(2, "A\\B")->empty());
  EXPECT_TRUE(registry_.readKey(2, ""));
  // Shares its first letters with "A\B" but not a whole path part, so a plain text prefix must not
  // count as a parent.
  EXPECT_FALSE(registry_.readKey(2, "A\\Bx"));
  EXPECT_FALSE(registry_.readKey(2, "B"));
  EXPECT_FALSE(registry_.readKey(3, "A"));  // other root
}

// An editor may save the file with a byte-order mark: it is the same document, not a corrupt one.
TEST_F(RegistryFileTest, AByteOrderMarkIsNotPartOfTheDocument) {
  // Four backslashes here are two in the file, which JSON reads as one. The value has no NUL at
  // its end and comes back without one.
  writeFile("\xEF\xBB\xBF{\"2\": {\"Software\\\\Quillmere\": {\"Name\": \"x\"}}}");
  const std::optional<RegistryValues> values = registry_.readKey(2, "Software\\Quillmere");
  ASSERT_TRUE(values);
  EXPECT_THAT(*values, ElementsAre(Pair("Name", "x")));
}

TEST_F(RegistryFileTest, AMissingFileHasOnlyRoots) {
  EXPECT_FALSE(registry_.readKey(3, "SOFTWARE"));
  // A root exists even when nothing is stored under it, and asking for it must not create the
  // file.
  EXPECT_TRUE(registry_.readKey(3, ""));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(RegistryFileTest, RootsOutsideTheTableAreRefused) {
  EXPECT_FALSE(registry_.readKey(5, ""));
  // Refused before anything is written, as the missing file at the end confirms. readKey has no
  // error to return, so it just gives no values.
  EXPECT_EQ(registry_.setString(5, "A", "v", "x"), std::errc::invalid_argument);
  EXPECT_EQ(registry_.removeKey(7, "A"), std::errc::invalid_argument);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(RegistryFileTest, RemovingAKeyRemovesItsSubKeysOnly) {
  ASSERT_FALSE(registry_.setString(2, "Uninstall\\App", "DisplayName", "App"));
  ASSERT_FALSE(registry_.setString(2, "Uninstall\\App\\Sub", "v", "x"));
  // "AppOther" begins with the removed key's text but is a sibling, so it has to survive.
  ASSERT_FALSE(registry_.setString(2, "Uninstall\\AppOther", "DisplayName", "Other"));
  ASSERT_FALSE(registry_.removeKey(2, "uninstall\\app"));
  EXPECT_FALSE(registry_.readKey(2, "Uninstall\\App"));
  EXPECT_FALSE(registry_.readKey(2, "Uninstall\\App\\Sub"));
  EXPECT_TRUE(registry_.readKey(2, "Uninstall\\AppOther"));
  // Removing a key that does not exist counts as success.
  EXPECT_FALSE(registry_.removeKey(2, "Never\\There"));
}

TEST_F(RegistryFileTest, ValuesThatAreNotStringsAreIgnored) {
  // A value of the wrong type is skipped and its neighbours stay readable. A root or key of the
  // wrong type instead makes the whole file count as corrupt, as the cases further down show.
  writeFile(R"({"2": {"K": {"number": 5, "list": [], "text": "t"}}})");
  const auto values = registry_.readKey(2, "K");
  ASSERT_TRUE(values);
  EXPECT_THAT(*values, ElementsAre(Pair("text", "t")));
}

TEST_F(RegistryFileTest, AnyDataIsReadAsStored) {
  writeFile(R"({"3": {"K": {"unterminated": "abc", "inner": "ab\u0000cd\u0000"}}})");
  const auto values = registry_.readKey(3, "K");
  ASSERT_TRUE(values);
  EXPECT_EQ(values->at("unterminated"), "abc");
  EXPECT_EQ(values->at("inner"), std::string("ab\0cd\0", 6));
}

class CorruptRegistryFileTest : public RegistryFileTest,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(CorruptRegistryFileTest, ReadsAsEmptyAndIsKeptAsideBeforeTheFirstWrite) {
  writeFile(GetParam());
  EXPECT_FALSE(registry_.readKey(2, "K"));
  EXPECT_EQ(fileText(), GetParam());  // reading changes nothing

  // The first write is what moves the unreadable file away and starts a new document, so its old
  // content is not lost.
  ASSERT_FALSE(registry_.setString(2, "New", "v", "x"));
  EXPECT_TRUE(registry_.readKey(2, "New"));
  EXPECT_FALSE(registry_.readKey(2, "K"));
  const std::vector<std::string> names = directoryNames();
  // The plain name sorts before the longer one that starts with it, so names[1] is the file kept
  // aside. ASSERT stops the test before that index if the list is shorter.
  ASSERT_THAT(names, ElementsAre("registry.json", StartsWith("registry.json.corrupt-")));
  std::ifstream aside(directory() / names[1], std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), GetParam());
}

// Covers a cut-off document, text that is no JSON, wrong types at the top, root and key level, a
// root named twice, where keeping one would drop the other's keys, and an empty file. An empty
// file is corrupt, while a missing one is simply a registry without keys.
INSTANTIATE_TEST_SUITE_P(Files,
                         CorruptRegistryFileTest,
                         ::testing::Values("{\"2\": {\"K\": {\"v\": \"x\"",
                                           "not json at all",
                                           "[1, 2]",
                                           R"({"2": "not an object"})",
                                           R"({"2": {"K": "not an object"}})",
                                           R"({"2": {"K": {"v": "x"}}, "2": {}})",
                                           ""));

TEST_F(RegistryFileTest, AFailedWriteLeavesTheFileAsItWas) {
  ASSERT_FALSE(registry_.setString(2, "K", "v", "old"));
  const std::string before = fileText();
  // Set after the first write, so there is an old document for the failed write to spare.
  filesystem_.failRenames = true;
  EXPECT_EQ(registry_.setString(2, "K", "v", "new"), std::errc::io_error);
  EXPECT_EQ(fileText(), before);
  EXPECT_EQ(directoryNames(), std::vector<std::string>{"registry.json"});  // temporary removed
}

TEST_F(RegistryFileTest, TheFileIsPlainJsonOfRootsKeysAndValues) {
  ASSERT_FALSE(registry_.setString(3, "SOFTWARE\\X", "Name", "Value"));
  Json::Value root;
  std::istringstream(fileText()) >> root;
  EXPECT_EQ(root["3"]["SOFTWARE\\X"]["Name"].asString(), std::string("Value\0", 6));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST_F(RegistryFileTest, EnumeratesDirectSubKeysOnceInKeyOrder) {
  // Two backslashes in this raw literal are one in the key. "a" appears first only as the parent
  // of "a\Deeper" and then in capitals as a key of its own.
  writeFile(R"({"3": {
    "SOFTWARE\\Uninstall\\{B}": {"DisplayName": "b\u0000"},
    "SOFTWARE\\Uninstall\\a\\Deeper": {},
    "software\\uninstall\\A": {"x": "1"},
    "SOFTWARE\\Uninstall\\c": {},
    "SOFTWARE\\Uninstaller\\d": {},
    "SOFTWARE\\Other": {}
  }, "2": {"SOFTWARE\\Uninstall\\e": {}}})");
  // Names come back sorted without regard to case, which puts "{B}" last because the brace follows
  // the letters. A missing key or an unknown root gives an empty list, not an error.
  const struct {
    std::uint32_t root;
    std::string key;
    std::vector<std::string> names;
  } cases[] = {
      // No "Uninstaller" sibling, no grandchild; "a" and "A" are one key, in its first spelling.
      {3, "SOFTWARE\\Uninstall", {"a", "c", "{B}"}},
      {3, "\\software\\UNINSTALL\\", {"a", "c", "{B}"}},
      {3, "SOFTWARE", {"Other", "Uninstall", "Uninstaller"}},
      {3, "", {"SOFTWARE", "software"}},
      {3, "SOFTWARE\\Uninstall\\a", {"Deeper"}},
      {3, "SOFTWARE\\Uninstall\\c", {}},
      {3, "SOFTWARE\\Missing", {}},
      {2, "SOFTWARE\\Uninstall", {"e"}},
      {5, "SOFTWARE", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::vector<std::string> names = registry_.subKeys(c.root, c.key);
    // The row for the root lists both spellings that may come back, so it cannot be compared as a
    // whole.
    if (c.key.empty()) {
      // Both spellings of the root's child are one key; which spelling is kept is the file's.
      ASSERT_EQ(names.size(), 1u);
      EXPECT_TRUE(names[0] == "SOFTWARE" || names[0] == "software");
      continue;
    }
    EXPECT_EQ(names, c.names);
  }
}

}  // namespace
}  // namespace platform
