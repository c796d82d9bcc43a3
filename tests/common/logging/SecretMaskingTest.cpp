// A registered secret, in any of the forms it takes on its way through URLs, forms and JSON
// text, never reaches the log file or a crash event: not through a log record, a breadcrumb or
// a report.

#include <gmock/gmock.h>
#include <json/writer.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/logging/LogSystem.h"
#include "common/src/utils/SentryAPI.h"
#include "tests/common/logging/TempHome.h"
#include "tests/support/environment/RecordedCrashEvents.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Every form begins with "zq7": a log or event that still holds it leaked some form.
constexpr const char* kSecret = "zq7tok/en s3cr+et=\xC3\xA9";

struct EncodedForm {
  const char* name;
  const char* text;
  const char* leak = "zq7";  // what a log or event that leaked this form holds
};
void PrintTo(const EncodedForm& form, std::ostream* out) {
  *out << form.name;
}

const EncodedForm kForms[] = {
    {"Plain", kSecret},
    {"JsonEscaped", "zq7tok/en s3cr+et=\\u00e9"},
    {"JsonEscapedSlash", "zq7tok\\/en s3cr+et=\\u00e9"},
    {"PercentUpper", "zq7tok%2Fen%20s3cr%2Bet%3D%C3%A9"},
    {"PercentLower", "zq7tok%2fen%20s3cr%2bet%3d%c3%a9"},
    {"FormEncoded", "zq7tok%2Fen+s3cr%2Bet%3D%C3%A9"},
    {"FormEncodedLower", "zq7tok%2fen+s3cr%2bet%3d%c3%a9"},
    {"InAUrlQuery",
     "https://api.example.com/session?accessToken=zq7tok%2Fen%20s3cr%2Bet%3D%C3%A9&x=1"},
    {"InJsonText", "{\"accessToken\":\"zq7tok\\/en s3cr+et=\\u00e9\"}"},
    {"PercentKeepingTheSlash", "zq7tok/en%20s3cr%2Bet%3D%C3%A9"},
    {"PercentMixedCase", "zq7tok%2fen%20s3cr%2Bet%3d%C3%a9"},
    {"PercentEveryByte", "zq7%74%6F%6B%2F%65%6E%20%73%33%63%72%2B%65%74%3D%C3%A9"},
    {"PercentTwice", "zq7tok%252Fen%2520s3cr%252Bet%253D%25C3%25A9"},
    {"JsonUnicodeEscapes", "zq7\\u0074ok\\/en s3cr\\u002bet=\\u00E9"},
    {"UrlInJsonText",
     "{\"next\":\"https:\\/\\/h.example\\/?t=zq7tok%2Fen%20s3cr%2Bet%3D%C3%A9\"}"},
    {"UpperCase", "ZQ7TOK/EN S3CR+ET=\xC3\xA9", "ZQ7TOK"},
    {"MixedCase", "Zq7Tok/En s3cR+ET=\xC3\xA9", "Zq7Tok"},
    {"ItsFirstEightCharacters", "zq7tok/e and then other text"},
    {"ALongerRunOfItsStart", "zq7tok/en s3c!"},
    {"Base64", "enE3dG9rL2VuIHMzY3IrZXQ9w6k=", "enE3dG9rL2VuIHMz"},
    {"Base64AfterOneByte", "YXpxN3Rvay9lbiBzM2NyK2V0PcOpeHk=", "cxN3Rvay9lbiBzM2Ny"},
    {"Base64InABasicHeader", "Authorization: Basic dXNlcjp6cTd0b2svZW4gczNjcitldD3DqQ==",
     "6cTd0b2svZW4gczNj"},
    {"Base64InJsonText", "{\"blob\":\"enE3dG9rL2VuIHMzY3IrZXQ9w6k=\"}", "enE3dG9rL2VuIHMz"},
};

class SecretMaskingTest : public ::testing::TestWithParam<EncodedForm> {
 protected:
  void SetUp() override {
    logging::resetForTesting();
    SentryAPI::destroyInstanceForTesting();
    SentryAPI::initialize("launcher-core@1.0", "crash.invalid", "42",
                          "0123456789abcdef0123456789abcdef", {"linux", "6.1", "x86_64"},
                          testsupport::recordingCrashTransport());
    SentryAPI::addToLoggingBlacklist(kSecret);
    openLogFile(filesystem_, logFile(), false);
  }
  void TearDown() override {
    SentryAPI::destroyInstanceForTesting();
    logging::resetForTesting();
    if (HasFailure())
      home_.keep();
  }

  varnok::filesystem::path logFile() const {
    return varnok::filesystem::path(home_.dir()) / "launcher_log.txt";
  }
  std::string logText() const {
    std::ifstream in(logFile().string(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::string eventsText() {
    std::string text;
    for (const SentryAPI::CapturedEvent& event : testsupport::recordedCrashEvents())
      text += event.message + "\n" + event.body + "\n";
    return text + Json::FastWriter().write(SentryAPI::instance()->eventRecordForTesting());
  }

  TempHome home_;
  varnok::filesystem::posix_filesystem filesystem_;
};

TEST_P(SecretMaskingTest, NoFormReachesTheLogOrTheCrashReports) {
  const std::string form = GetParam().text;
  QUILL_LOG(Info) << "record " << form;
  QUILL_LOG_BREADCRUMB(Warning, network) << "breadcrumb " << form;
  QUILL_REPORT(Error) << "event " << form;
  QUILL_LOG_REPORT(Error) << "logged event " << form;

  const std::string log = logText();
  EXPECT_THAT(log, HasSubstr("record "));
  EXPECT_THAT(log, HasSubstr("..."));
  EXPECT_THAT(log, HasSubstr("breadcrumb "));
  EXPECT_THAT(log, Not(HasSubstr(GetParam().leak)));
  const std::string events = eventsText();
  EXPECT_THAT(events, HasSubstr("event "));
  EXPECT_THAT(events, Not(HasSubstr(GetParam().leak)));
}

// Several registered secrets, and texts in which their occurrences meet or overlap: every
// byte of every occurrence is masked, each run by one "...".
struct OverlapCase {
  const char* name;
  std::vector<std::string> secrets;
  std::string text;
  std::string masked;
};
void PrintTo(const OverlapCase& c, std::ostream* out) {
  *out << c.name;
}

class SecretOverlapTest : public ::testing::TestWithParam<OverlapCase> {
 protected:
  void SetUp() override {
    SentryAPI::destroyInstanceForTesting();
    SentryAPI::initialize("launcher-core@1.0", "crash.invalid", "42",
                          "0123456789abcdef0123456789abcdef", {"linux", "6.1", "x86_64"});
  }
  void TearDown() override { SentryAPI::destroyInstanceForTesting(); }
};

TEST_P(SecretOverlapTest, MasksTheUnionOfEveryOccurrence) {
  for (const std::string& secret : GetParam().secrets)
    SentryAPI::addToLoggingBlacklist(secret);
  EXPECT_EQ(SentryAPI::sanitize(GetParam().text), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Overlaps, SecretOverlapTest,
    ::testing::Values(
        OverlapCase{"TwoSecretsShareTheirEnds", {"ovlpAAAA1111", "1111BBBBovlp"},
                    "run ovlpAAAA1111BBBBovlp end", "run ... end"},
        OverlapCase{"SecondRegisteredFirstInTheText", {"1111BBBBovlp", "ovlpAAAA1111"},
                    "run ovlpAAAA1111BBBBovlp end", "run ... end"},
        OverlapCase{"OneSecretOverlapsItself", {"abcabc"}, "x abcabcabc y", "x ... y"},
        OverlapCase{"OneInsideAnother", {"innerKey", "outer-innerKey-outer"},
                    "a outer-innerKey-outer b innerKey c", "a ... b ... c"},
        OverlapCase{"EncodedOverlap", {"ovlpAAAA1111", "1111BBBBovlp"},
                    "q=ovlp%41AAA1111%42BBBovlp&z", "q=...&z"},
        OverlapCase{"NothingRegisteredFound", {"s3cr3tValue"}, "plain %41 text \\u0041",
                    "plain %41 text \\u0041"},
        // Seven leading characters are not enough to tell a secret from other text.
        OverlapCase{"SevenLeadingCharactersStay", {"s3cr3tValue"}, "s3cr3tV and s3cr3tVa",
                    "s3cr3tV and ..."},
        OverlapCase{"AShortSecretOnlyWhole", {"abcd"}, "abc ABCD abcde", "abc ... ...e"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Forms,
                         SecretMaskingTest,
                         ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
