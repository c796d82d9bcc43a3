/*
 * Checks that access tokens are cut out of text and that crash logs are rewritten without them.
 * The first half feeds strings to removeAccessTokens and compares the whole result, so blanks and
 * line ends around a token count too. The second half runs sanitizeCrashLogFile on files in the
 * test directory and checks both the returned result and what the file holds afterwards, since a
 * refused or failed run must leave it as it was.
 */
#include <gtest/gtest.h>

#include "launcher/core/utils/CrashLogSanitizer.h"
#include "tests/launcher/core/utils/PersistenceTestBase.h"

namespace {

// The views point at string literals, which live as long as the program. The name becomes part of
// the test's name, so it has to be unique and made of letters, digits or underscores.
struct TokenCase {
  const char* name;
  std::string_view input;
  std::string_view expected;
};

class RemoveAccessTokensTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(RemoveAccessTokensTest, RemovesTheWholeToken) {
  EXPECT_EQ(removeAccessTokens(GetParam().input), GetParam().expected);
}

// On a command line the option, its value and the blanks after them go, while the blank before
// stays: "x --accessToken abc" becomes "x ". The first word after the option counts as its value
// even with a leading dash, and further bare words go up to the next option. Line breaks are kept,
// also when the value stands on the next line. In JSON only the value is emptied, so the member
// and its quotes remain. An option must begin a word, which is why "x--accessToken" stays.
INSTANTIATE_TEST_SUITE_P(
    Forms,
    RemoveAccessTokensTest,
    ::testing::Values(
        TokenCase{"BetweenOptions", "--username Ann --accessToken abc123 --version 1.20\n",
                  "--username Ann --version 1.20\n"},
        TokenCase{"AtLineEnd", "--uuid 42 --accessToken abc   \nnext line",
                  "--uuid 42 \nnext line"},
        TokenCase{"AtTextEnd", "x --accessToken abc", "x "},
        TokenCase{"ValueWithDashes", "--accessToken eyJh-bGci.Oi-JIUz --width 854", "--width 854"},
        TokenCase{"ValueBeginningWithDash", "--accessToken -abc-def --width 854", "--width 854"},
        TokenCase{"EqualsForm", "--a 1 --accessToken=ab-cd==.ef --b 2", "--a 1 --b 2"},
        TokenCase{"TabSeparated", "--accessToken\tab-cd\t--b", "--b"},
        TokenCase{"FurtherBareWordsGoToo", "--accessToken abc def ghi --b", "--b"},
        TokenCase{"OptionWithoutValue", "--accessToken\n--b", "\n--b"},
        TokenCase{"ValueOnTheNextLine", "--accessToken\neyJh.bGci-Oi\n--b", "\n\n--b"},
        TokenCase{"ValueOnTheNextLineIndented", "  --accessToken  \r\n\tab-cd \r\nx",
                  "  \r\n\r\nx"},
        TokenCase{"JsonMember", "{\"accessToken\":\"eyJh.bG\",\"x\":1}",
                  "{\"accessToken\":\"\",\"x\":1}"},
        TokenCase{"JsonMemberSpacedAnyCase", "{ \"AccessToken\" : \"a\\\"b c\" }",
                  "{ \"AccessToken\" : \"\" }"},
        TokenCase{"JsonMemberCutShort", "{\"accessToken\": \"eyJh", "{\"accessToken\": \""},
        TokenCase{"JsonOtherMember", "{\"accessTokenType\":\"bearer\"}",
                  "{\"accessTokenType\":\"bearer\"}"},
        TokenCase{"CarriageReturnStays", "--accessToken abc\r\n", "\r\n"},
        TokenCase{"SeveralOnOneLine", "--accessToken a-1 --x --accessToken=b-2 --y", "--x --y"},
        TokenCase{"SeveralLines", "1 --accessToken a\n2 --accessToken b\n", "1 \n2 \n"},
        TokenCase{"AnyLetterCase", "--a --ACCESSTOKEN abc --b", "--a --b"},
        TokenCase{"LowerCase", "--accesstoken abc", ""},
        TokenCase{"OneDash", "java -accessToken abc -Xmx2G", "java -Xmx2G"},
        TokenCase{"OneDashEqualsForm", "java -AccessToken=abc -Xmx2G", "java -Xmx2G"},
        TokenCase{"QuotedValue", "--accessToken \"ab cd\" --b", "--b"},
        TokenCase{"QuotedEqualsValue", "--accessToken='ab cd' --b", "--b"},
        TokenCase{"QuotedOptionAndValue", "[\"--accessToken\", \"abc\", \"--b\"]", "[\"--b\"]"},
        TokenCase{"QuotedWholeOption", "args: \"--accessToken=abc\" \"--b\"", "args: \"--b\""},
        TokenCase{"QuotedOptionWithBlank", "'--accessToken abc' --b", "--b"},
        TokenCase{"PartOfAnotherWord", "x--accessToken abc", "x--accessToken abc"},
        TokenCase{"OtherOptionWithTheNameInside", "--noaccessToken abc", "--noaccessToken abc"},
        TokenCase{"NoMatch", "plain log line\n", "plain log line\n"},
        TokenCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A log of several megabytes full of tokens is cleaned in one pass without deep recursion.
TEST(RemoveAccessTokens, HandlesLargeLogs) {
  std::string line = "[main] args: --username Ann --accessToken ";
  // The token is 4001 characters long with a dash in the middle. A matcher that recurses for each
  // character could run out of stack on it.
  line += std::string(2000, 'a') + "-" + std::string(2000, 'b') + " --version 1\n";
  std::string log;
  size_t lines = 0;
  // A line has 4056 characters, so passing 8 MiB takes 2069 of them. The count goes up after each
  // append and therefore equals the number of lines in the log.
  for (; log.size() < (8u << 20); ++lines)
    log += line;
  const std::string cleanLine = "[main] args: --username Ann --version 1\n";
  std::string expected;
  for (size_t i = 0; i < lines; ++i)
    expected += cleanLine;
  // EXPECT_EQ would print both strings of many kilobytes or megabytes on a failure; this form
  // prints only the condition.
  EXPECT_TRUE(removeAccessTokens(log) == expected);
}

}  // namespace

namespace {

using varnok::filesystem::fs_operation;
using varnok::filesystem::path;

class SanitizeCrashLogFileTest : public PersistenceTestBase {};

TEST_F(SanitizeCrashLogFileTest, RewritesTextLogs) {
  // These are the two extensions that are accepted.
  for (const char* name : {"crash.txt", "latest.log"}) {
    const path file = dir_ / name;
    writeText(file, "args: --accessToken ab-cd --version 1\n");
    EXPECT_EQ(sanitizeCrashLogFile(real_, file), CrashLogSanitizeResult::Ok);
    EXPECT_EQ(readText(file), "args: --version 1\n");
  }
}

TEST_F(SanitizeCrashLogFileTest, FileWithoutTokenIsWrittenBackUnchanged) {
  const path file = dir_ / "crash.txt";
  writeText(file, "nothing secret\n");
  EXPECT_EQ(sanitizeCrashLogFile(faulty_, file), CrashLogSanitizeResult::Ok);
  EXPECT_EQ(readText(file), "nothing secret\n");
  // The text is the same either way, so only the count of renames can tell a rewrite from no write
  // at all. With no failure injected, faulty_ serves here just to count.
  EXPECT_EQ(faulty_.calls(fs_operation::rename), 1u);
}

TEST_F(SanitizeCrashLogFileTest, OtherExtensionsAreUntouched) {
  // The extension is compared with its letter case, so .TXT and .Log are refused like .json or no
  // extension at all. The token staying in the text proves that the refusal comes before any
  // change.
  for (const char* name : {"crash.TXT", "crash.Log", "hs_err.json", "crash"}) {
    const path file = dir_ / name;
    writeText(file, "--accessToken abc");
    EXPECT_EQ(sanitizeCrashLogFile(real_, file), CrashLogSanitizeResult::InvalidExtension);
    EXPECT_EQ(readText(file), "--accessToken abc");
  }
  EXPECT_TRUE(logged("Invalid extension for log crash: .TXT"));
  EXPECT_TRUE(reported("Invalid extension for log crash: .json"));
}

TEST_F(SanitizeCrashLogFileTest, UnreadableFileIsReadFailed) {
  const path file = dir_ / "missing.log";
  EXPECT_EQ(sanitizeCrashLogFile(real_, file), CrashLogSanitizeResult::ReadFailed);
  // The report is expected to carry the full path of the file.
  EXPECT_TRUE(reported("Cannot read contents of " + file.string()));
}

// The file is replaced in one step, so a failed write leaves the original, token and all,
// rather than a half-written file.
TEST_F(SanitizeCrashLogFileTest, FailedWriteIsWriteFailedAndLeavesTheFile) {
  const path file = dir_ / "crash.txt";
  // The text holds a token, so the cleaned text differs from the file and a write is certain to be
  // needed.
  writeText(file, "--accessToken abc\n");
  // Only writing is made to fail; reading still works, so the result has to be WriteFailed and not
  // ReadFailed.
  inject(fs_operation::write, std::errc::no_space_on_device);
  EXPECT_EQ(sanitizeCrashLogFile(faulty_, file), CrashLogSanitizeResult::WriteFailed);
  EXPECT_EQ(readText(file), "--accessToken abc\n");
  EXPECT_TRUE(reported("Cannot write contents of " + file.string()));
}

}  // namespace
