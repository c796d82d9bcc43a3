/*
 * Pins how the user's directories and preferred languages follow from environment variables. Both
 * fixtures own a temporary home, and a test changes variables through it before it calls the
 * function under test. The directory tests walk down the fallbacks: an absolute XDG value, then a
 * path below HOME, then the password entry when HOME itself is relative. The locale cases share
 * one body that settles all four variables before it asks for the list.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/platform/system/LocaleLanguages.h"
#include "launcher/platform/system/UserDirectories.h"
#include "tests/launcher/platform/system/ScopedEnvironment.h"

namespace platform {
namespace {

class UserDirectoriesTest : public ::testing::Test {
 protected:
  std::string home() const { return (env_.root() / "home").string(); }
  ScopedEnvironment env_;
};

TEST_F(UserDirectoriesTest, XdgVariablesWinWhenAbsolute) {
  EXPECT_EQ(homeDirectory(), home());
  EXPECT_EQ(configHomeDirectory(), (env_.root() / "config").string());
  EXPECT_EQ(dataHomeDirectory(), (env_.root() / "data").string());
}

TEST_F(UserDirectoriesTest, MissingOrRelativeXdgVariablesFallBackBelowHome) {
  // One variable is missing and the other relative. A relative value would name another directory
  // for each working directory, so it counts as missing.
  env_.unset("XDG_CONFIG_HOME");
  env_.set("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(configHomeDirectory(), home() + "/.config");
  EXPECT_EQ(dataHomeDirectory(), home() + "/.local/share");
}

TEST_F(UserDirectoriesTest, RelativeHomeFallsBackToThePasswordEntry) {
  env_.set("HOME", "not/absolute");
  const std::string fallback = homeDirectory();
  // ASSERT, because front() on an empty string is undefined. The path depends on the account
  // running the test, so only its leading slash is checked.
  ASSERT_FALSE(fallback.empty());
  EXPECT_EQ(fallback.front(), '/');
}

TEST(ExecutablePathTest, NamesThisTestProgram) {
  const std::filesystem::path path = executablePath();
  EXPECT_TRUE(path.is_absolute());
  // Tied to the name of the test binary: renaming that binary means changing this text.
  EXPECT_EQ(path.filename(), "quill_platform_system_tests");
}

struct LocaleCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  // Here and in the next three fields null means unset, while "" means set but empty.
  const char* language;
  const char* lcAll;
  const char* lcMessages;
  const char* lang;
  std::vector<std::string> expected;
};

class LocaleLanguagesTest : public ::testing::TestWithParam<LocaleCase> {
 protected:
  ScopedEnvironment env_;
};

TEST_P(LocaleLanguagesTest, ListsTagsInPreferenceOrder) {
  const LocaleCase& c = GetParam();
  // Every case settles all four, so a locale variable of the machine running the test cannot leak
  // into the result.
  const std::pair<const char*, const char*> variables[] = {{"LANGUAGE", c.language},
                                                           {"LC_ALL", c.lcAll},
                                                           {"LC_MESSAGES", c.lcMessages},
                                                           {"LANG", c.lang}};
  for (const auto& [name, value] : variables) {
    if (value != nullptr) {
      env_.set(name, value);
    } else {
      env_.unset(name);
    }
  }
  EXPECT_EQ(preferredLanguagesFromLocale(), c.expected);
}

// LANGUAGE is a colon-separated list and goes before LC_ALL, LC_MESSAGES and LANG, of which the
// first one set answers alone. In "de_AT:de:en_GB@euro" the modifier falls off and underscores
// become hyphens: de-AT, de, en-GB. In "POSIX:nl_NL:nl_NL.UTF-8::" POSIX and the empty entries are
// dropped, and the other two are equal once the codeset is cut, so one nl-NL remains.
INSTANTIATE_TEST_SUITE_P(
    Environments,
    LocaleLanguagesTest,
    ::testing::Values(
        LocaleCase{"LangOnly", nullptr, nullptr, nullptr, "en_US.UTF-8", {"en-US"}},
        LocaleCase{"LanguageList",
                   "de_AT:de:en_GB@euro",
                   nullptr,
                   nullptr,
                   "en_US.UTF-8",
                   {"de-AT", "de", "en-GB"}},
        LocaleCase{"LcAllBeforeLang", nullptr, "fr_FR.UTF-8", "it_IT", "en_US", {"fr-FR"}},
        LocaleCase{"LcMessagesBeforeLang", nullptr, nullptr, "it_IT", "en_US", {"it-IT"}},
        LocaleCase{"EmptyLanguageIsSkipped", "", nullptr, nullptr, "sv_SE", {"sv-SE"}},
        LocaleCase{"CLocaleNamesNone", nullptr, nullptr, nullptr, "C.UTF-8", {}},
        LocaleCase{"PosixAndDuplicatesDropped",
                   "POSIX:nl_NL:nl_NL.UTF-8::",
                   nullptr,
                   nullptr,
                   nullptr,
                   {"nl-NL"}},
        LocaleCase{"NothingSet", nullptr, nullptr, nullptr, nullptr, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform
