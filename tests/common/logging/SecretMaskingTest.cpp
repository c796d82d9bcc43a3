// A registered secret, in any of the forms it takes on its way through URLs, forms and JSON
// text, never reaches the log file or a crash event: not through a log record, a breadcrumb or
// a report.

#include <gmock/gmock.h>
#include <json/writer.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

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
  EXPECT_THAT(log, Not(HasSubstr("zq7")));
  const std::string events = eventsText();
  EXPECT_THAT(events, HasSubstr("event "));
  EXPECT_THAT(events, Not(HasSubstr("zq7")));
}

INSTANTIATE_TEST_SUITE_P(Forms,
                         SecretMaskingTest,
                         ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
