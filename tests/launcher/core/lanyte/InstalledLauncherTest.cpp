/*
 * Writes uninstall entries into a file-backed registry and checks what three lookups make of them:
 * the product code, the version, and whether the install location counts as the default one. A
 * table drives the first test: each row clears the keys, writes its own values, sets the
 * program-files directory, and hands the code that the first lookup found to the other two. The
 * second test reads single values from a list in memory, to pin down how names and data that hold
 * a NUL are cut.
 */
#include "launcher/core/lanyte/InstalledLauncher.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/platform/registry/RegistryFile.h"
#include "launcher/platform/system/PlatformFacts.h"
#include "tests/support/environment/TemporaryHome.h"

namespace lanyte {
namespace {

// write() and the removal at the start of each row must name the same root, or values of one row
// would be found by the next.
constexpr std::uint32_t kLocalMachine = 3;
// kCode sorts before kOther. The row on the enumeration index relies on that: kOther is written
// first there, yet kCode is the expected answer.
constexpr const char* kCode = "{0A1B2C3D-0000-1111-2222-333344445555}";
constexpr const char* kOther = "{FFFFFFFF-0000-1111-2222-333344445555}";

struct Value {
  int root;  // index into kUninstallRoots
  std::string entry;
  std::string name;
  std::string data;
};

// `code`, `version` and `isDefault` are the expected answers. An empty string stands for "not
// found"; for `isDefault`, nullopt means that no answer can be given, which differs from false.
struct Case {
  const char* what;
  std::vector<Value> values;
  std::string programFiles;
  std::string code;
  std::string version;
  std::optional<bool> isDefault;
};

class InstalledLauncherTest : public ::testing::Test {
 protected:
  // The facts hold for the whole process, so they are put back for the tests that follow.
  ~InstalledLauncherTest() override { platform::setPlatformFactsForTesting(original_); }

  // A failed ASSERT leaves this helper only, not the test that called it; the row then goes on
  // with the values written so far.
  void write(const std::vector<Value>& values) {
    for (const Value& value : values) {
      const std::string key = std::string(kUninstallRoots[value.root]) + "\\" + value.entry;
      // Stored as the system stores a string: with its NUL, which readers leave out.
      ASSERT_FALSE(registry_.setString(kLocalMachine, key, value.name, value.data));
    }
  }
  // Starts from the original facts, not from the current ones, so that each row differs from them
  // in the directory alone.
  void setProgramFiles(const std::string& directory) {
    platform::PlatformFacts facts = original_;
    facts.programFilesDirectory = directory;
    platform::setPlatformFactsForTesting(facts);
  }

  // Members are built in this order: the temporary home stands before the registry's default path
  // is asked for, and fs_ before registry_ takes it.
  testsupport::TemporaryHome home_;
  const platform::PlatformFacts original_ = platform::platformFacts();
  varnok::filesystem::posix_filesystem fs_;
  platform::RegistryFile registry_{fs_, platform::RegistryFile::defaultPath()};
};

TEST_F(InstalledLauncherTest, ReadsTheLaunchersUninstallEntry) {
  const std::string dir = "/opt/Programs";
  // The location must match whole path components. "/opt/Programs Custom/..." begins with the text
  // "/opt/Programs", but a space follows where a slash or the end would have to be, so the answer
  // is false. Rows without a location or without a directory expect nullopt.
  const Case cases[] = {
      {"nothing installed", {}, dir, "", "", std::nullopt},
      {"an entry below the directory",
       {{0, kCode, "DisplayName", "Quillmere Launcher"},
        {0, kCode, "DisplayVersion", "1.0.0.8"},
        {0, kCode, "InstallLocation", "/opt/Programs/Quillmere Launcher"}},
       dir, kCode, "1.0.0.8", true},
      {"the directory itself",
       {{0, kCode, "DisplayName", "Quillmere Launcher"},
        {0, kCode, "InstallLocation", "/opt/Programs"}},
       dir, kCode, "", true},
      {"a sibling that shares the directory's prefix",
       {{0, kCode, "DisplayName", "Quillmere Launcher"},
        {0, kCode, "InstallLocation", "/opt/Programs Custom/Quillmere Launcher"}},
       dir, kCode, "", false},
      {"another letter case",
       {{0, kCode, "DisplayName", "Quillmere Launcher"},
        {0, kCode, "InstallLocation", "/opt/programs/Quillmere Launcher"}},
       dir, kCode, "", false},
      {"elsewhere",
       {{0, kCode, "DisplayName", "Quillmere Launcher"},
        {0, kCode, "InstallLocation", "/home/u/games"}},
       dir, kCode, "", false},
      {"no program-files directory",
       {{0, kCode, "DisplayName", "Quillmere Launcher"},
        {0, kCode, "InstallLocation", "/opt/Programs/Quillmere Launcher"}},
       "", kCode, "", std::nullopt},
      {"a suffix after the name matches, lower case does not",
       {{0, kOther, "DisplayName", "quillmere launcher"},
        {0, kCode, "DisplayName", "Quillmere Launcher Beta"}},
       dir, kCode, "", std::nullopt},
      {"the first root wins over the second",
       {{1, kOther, "DisplayName", "Quillmere Launcher"},
        {0, kCode, "DisplayName", "Quillmere Launcher"}},
       dir, kCode, "", std::nullopt},
      {"the lower enumeration index wins",
       {{0, kOther, "DisplayName", "Quillmere Launcher"},
        {0, kCode, "DisplayName", "Quillmere Launcher"}},
       dir, kCode, "", std::nullopt},
      {"an entry only in the second root, values read there",
       {{1, kCode, "DisplayName", "Quillmere Launcher"},
        {1, kCode, "DisplayVersion", "2.0.0.1"},
        {1, kCode, "InstallLocation", "/srv/ql"}},
       dir, kCode, "2.0.0.1", false},
      {"a value name in another case is not the value",
       {{0, kCode, "DisplayName", "Quillmere Launcher"},
        {0, kCode, "displayversion", "1.0.0.1"}},
       dir, kCode, "", std::nullopt},
      {"another product only",
       {{0, kCode, "DisplayName", "Tool"}, {0, kCode, "DisplayVersion", "1.0.0.1"}},
       dir, "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Nothing has been written yet in the first row, so removing a key that is not there has to
    // count as success.
    ASSERT_FALSE(registry_.removeKey(kLocalMachine, "SOFTWARE"));
    write(c.values);
    setProgramFiles(c.programFiles);
    // The code found is passed on, not the expected one: where nothing was found, the other two
    // lookups must cope with an empty code.
    const std::string code = findInstalledProductCode(registry_);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(readInstalledVersion(registry_, code), c.version);
    EXPECT_EQ(isDefaultInstallLocation(registry_, code), c.isDefault);
  }
}

TEST_F(InstalledLauncherTest, StringValuesEndAtTheirFirstNul) {
  // The length is given because a literal would otherwise end at its NUL: "1.2", the NUL and ".9"
  // make 6 characters.
  const struct {
    std::string data;
    std::string text;
  } cases[] = {{"1.2.3.4", "1.2.3.4"}, {std::string("1.2\0.9", 6), "1.2"}, {"", ""}};
  for (const auto& c : cases) {
    // A NUL ends names too: the 7 characters of the second name are found as "Other".
    RegistryValues values{{"DisplayVersion", c.data}, {std::string("Other\0x", 7), "no"}};
    EXPECT_EQ(readRegistryStringValue(values, "DisplayVersion"), c.text);
    EXPECT_EQ(readRegistryStringValue(values, "Other"), "no");
    EXPECT_EQ(readRegistryStringValue(values, "displayVersion"), "");
  }
}

}  // namespace
}  // namespace lanyte
