/*
 * Drives the crash reporter through a recording transport and checks what an event would carry:
 * tags, extras, breadcrumbs, culprit and message, with registered secrets replaced by "...". The
 * reporter is one shared instance, so tests that use it destroy it and initialize it afresh,
 * either through the fixture or by themselves. They look at it from two sides: the record it
 * keeps, and the events handed to the transport. Extras are stored as JSON text inside a JSON
 * string, so reading one of their fields takes a second parse.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/src/reflection/ReflectedField.h"
#include "common/src/utils/SentryAPI.h"
#include "tests/support/environment/RecordedCrashEvents.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

namespace {

const SentryAPI::PlatformTags kPlatform{"Debian GNU/Linux 12", "6.1", "x86_64"};

// A parse error marks the test as failed but does not end it; the caller then goes on with
// whatever was parsed.
Json::Value parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value out;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &out, &errors)) << errors;
  return out;
}

// A tag is an array of key and value rather than an object member, which is what allows a key to
// repeat. The stored order is kept, and a record without tags gives an empty list.
std::vector<std::string> tagsOf(const Json::Value& record) {
  std::vector<std::string> out;
  for (const Json::Value& tag : record["tags"]) {
    out.push_back(tag[0].asString() + "=" + tag[1].asString());
  }
  return out;
}

// Sets the message only; the record then shows the level "info" and the type "default".
sentry::details::SentryBreadCrumb crumb(const std::string& message) {
  sentry::details::SentryBreadCrumb out;
  out.message = message;
  return out;
}

class SentryAPITest : public ::testing::Test {
 protected:
  void SetUp() override {
    // initialize() keeps an existing instance, so one left over from another test would bring its
    // own record and transport along.
    SentryAPI::destroyInstanceForTesting();
    SentryAPI::initialize("launcher-core@1.2.3", "crash.example", "42",
                          "0123456789abcdef0123456789abcdef", kPlatform,
                          testsupport::recordingCrashTransport());
    sentry_ = SentryAPI::instance();
    ASSERT_NE(sentry_, nullptr);
  }
  void TearDown() override { SentryAPI::destroyInstanceForTesting(); }

  Json::Value record() const { return sentry_->eventRecordForTesting(); }

  // Not owned. A test that destroys and initializes the reporter again must fetch this pointer
  // anew.
  SentryAPI* sentry_ = nullptr;
};

// The static calls work without an instance: a tag has nowhere to go, and the text functions hand
// back what they were given.
TEST(SentryAPIWithoutInstanceTest, OperationsDoNothingAndReturnTheirText) {
  SentryAPI::destroyInstanceForTesting();
  EXPECT_EQ(SentryAPI::instance(), nullptr);
  SentryAPI::setTag("key", "value");
  EXPECT_EQ(SentryAPI::addToLoggingBlacklist("secret-token"), "secret-token");
  EXPECT_EQ(SentryAPI::sanitize("a secret-token"), "a secret-token");
  // Secrets registered before the reporter exists are not remembered.
  SentryAPI::initialize("r", "h", "1", "k", kPlatform);
  EXPECT_EQ(SentryAPI::sanitize("a secret-token"), "a secret-token");
  SentryAPI::destroyInstanceForTesting();
}

TEST_F(SentryAPITest, InitializeKeepsTheFirstInstanceAndAppendsPlatformTagsEachTime) {
  // The second call changes neither the release nor the store address, but its three platform tags
  // are added behind the first three, which makes six.
  SentryAPI::initialize("other@9", "elsewhere", "7", "ffff", {"x", "y", "z"});
  EXPECT_EQ(SentryAPI::instance(), sentry_);
  EXPECT_EQ(sentry_->dsn().storeUrl, "https://crash.example/api/42/store/");
  EXPECT_EQ(record()["release"].asString(), "launcher-core@1.2.3");
  EXPECT_THAT(tagsOf(record()), ElementsAre("platform=Debian GNU/Linux 12", "platform_version=6.1",
                                            "platform_arch=x86_64", "platform=x",
                                            "platform_version=y", "platform_arch=z"));
}

TEST_F(SentryAPITest, TagsNeedKeyAndValueAndRepeatedKeysAreAllKept) {
  // The fixture's instance already holds three platform tags; the new one starts with none, so the
  // list below shows only what setTag() added.
  SentryAPI::destroyInstanceForTesting();
  SentryAPI::initialize("r", "h", "1", "k", {"", "", ""});  // empty facts add no tags
  sentry_ = SentryAPI::instance();
  SentryAPI::setTag("", "value");
  SentryAPI::setTag("key", "");
  SentryAPI::setTag("application_type", "QuillmereLauncher");
  SentryAPI::setTag("application_type", "QuillmereLauncher");
  EXPECT_THAT(tagsOf(record()), ElementsAre("application_type=QuillmereLauncher",
                                            "application_type=QuillmereLauncher"));
}

TEST_F(SentryAPITest, ScrubListNeedsFourBytesAndHoldsEachTextOnce) {
  EXPECT_EQ(SentryAPI::addToLoggingBlacklist("abc"), "abc");
  EXPECT_EQ(SentryAPI::addToLoggingBlacklist("abcd"), "abcd");
  EXPECT_EQ(SentryAPI::addToLoggingBlacklist("abcd"), "abcd");
  // "abc" is too short to be registered and stays. "abcdabcd" holds the secret twice, and each hit
  // gives three dots, hence six.
  EXPECT_EQ(SentryAPI::sanitize("abc abcd abcdabcd"), "abc ... ......");
}

TEST_F(SentryAPITest, BackslashTextIsAlsoScrubbedInItsJsonForm) {
  SentryAPI::addToLoggingBlacklist("C:\\Users\\name");
  // After C++ escaping this text has single backslashes, as the registered secret does.
  EXPECT_EQ(SentryAPI::sanitize("at C:\\Users\\name\\x"), "at ...\\x");
  // Here each backslash is doubled, as in JSON text. The pair before the x follows the secret and
  // is not part of it, so it stays.
  EXPECT_EQ(SentryAPI::sanitize("\"C:\\\\Users\\\\name\\\\x\""), "\"...\\\\x\"");
  Json::Value settings;
  settings["gameDir"] = "C:\\Users\\name\\games";
  sentry_->setExtra("settings", settings);
  // The extra is kept as JSON text, where the path appears with doubled backslashes; a search for
  // the plain form alone would miss it.
  EXPECT_EQ(record()["extra"]["settings"].asString().find("name"), std::string::npos);
}

TEST_F(SentryAPITest, NonAsciiAndQuotedTextsAreAlsoScrubbedInTheirJsonForm) {
  SentryAPI::addToLoggingBlacklist("/home/J\xc3\xbcrgen");
  SentryAPI::addToLoggingBlacklist("pass\"word");
  Json::Value settings;
  settings["gameDir"] = "/home/J\xc3\xbcrgen/games";
  settings["note"] = "pass\"word";
  sentry_->setExtra("settings", settings);
  // Parsing also shows that the replacement left valid JSON behind.
  const Json::Value extra = parse(record()["extra"]["settings"].asString());
  EXPECT_EQ(extra["gameDir"].asString(), ".../games");
  EXPECT_EQ(extra["note"].asString(), "...");
}

TEST_F(SentryAPITest, LongerSecretsAreScrubbedBeforeShorterOnesInsideThem) {
  SentryAPI::addToLoggingBlacklist("robin");
  // Registered after the shorter one, so that plain registration order would fail: replacing
  // "robin" first gives "token-of-...-1234", which the longer secret no longer matches.
  SentryAPI::addToLoggingBlacklist("token-of-robin-1234");
  EXPECT_EQ(SentryAPI::sanitize("robin has token-of-robin-1234"), "... has ...");
}

// The breadcrumb, the extra and the tag are all stored before their text is registered. Scrubbing
// at the time of storing cannot catch them, so the secret has to be removed from data already held
// before the event goes out.
TEST_F(SentryAPITest, SecretRegisteredLaterNeverLeavesWithAnEvent) {
  {
    auto held = sentry_->lockEvent();
    sentry_->addBreadcrumb(held, crumb("Signed in as gamer-robin-77"));
  }
  Json::Value facts;
  facts["user"] = "gamer-robin-77";
  sentry_->setExtra("system_info", facts);
  SentryAPI::setTag("player", "gamer-robin-77");
  SentryAPI::addToLoggingBlacklist("gamer-robin-77");
  sentry_->captureMessage(logging::Level::Error, "[Error: A.cpp(1)] failed");
  const auto events = testsupport::recordedCrashEvents();
  ASSERT_EQ(events.size(), 1u);
  // Searching the whole body covers the tag as well, which has no check of its own below.
  EXPECT_EQ(events[0].body.find("gamer-robin-77"), std::string::npos) << events[0].body;
  const Json::Value body = parse(events[0].body);
  EXPECT_EQ(body["breadcrumbs"]["values"][0]["message"].asString(), "Signed in as ...");
  EXPECT_EQ(parse(body["extra"]["system_info"].asString())["user"].asString(), "...");
}

TEST_F(SentryAPITest, ScrubbingDoesNotRescanInsertedDots) {
  SentryAPI::addToLoggingBlacklist("...c");
  EXPECT_EQ(SentryAPI::sanitize("a...cc"), "a...c");  // a rescan would make it "a..."
}

TEST_F(SentryAPITest, ExtrasAreScrubbedAndNeverReplaced) {
  SentryAPI::addToLoggingBlacklist("user-1234");
  Json::Value first;
  first["clientId"] = "user-1234";
  sentry_->setExtra("system_info", first);
  Json::Value second;
  second["clientId"] = "other";
  // The name is already taken, so this value is ignored; had it replaced the first, clientId would
  // read "other" below.
  sentry_->setExtra("system_info", second);
  const Json::Value extra = parse(record()["extra"]["system_info"].asString());
  EXPECT_EQ(extra["clientId"].asString(), "...");
}

// A reflected struct with one field that the test sets and one left at its default. Both must
// appear in the JSON text under their member names.
struct SystemFacts : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(SystemFacts);
  std::string workDir;
  QUILL_FIELD(workDir);
  std::string arch = "x86_64";
  QUILL_FIELD(arch);
};

TEST_F(SentryAPITest, ModelValuesAreStoredAsTheirJsonText) {
  SentryAPI::addToLoggingBlacklist("/home/user1");
  SystemFacts facts;
  facts.workDir = "/home/user1/.quillmere";
  sentry_->setExtra("system_info", facts);
  const Json::Value extra = parse(record()["extra"]["system_info"].asString());
  EXPECT_EQ(extra["workDir"].asString(), ".../.quillmere");
  EXPECT_EQ(extra["arch"].asString(), "x86_64");
}

TEST_F(SentryAPITest, AtMost300BreadcrumbsAreKeptOldestDroppedFirst) {
  {
    auto held = sentry_->lockEvent();
    // One more than the record keeps: message "0" drops out, so index 0 holds "1" and index 299
    // holds "300".
    for (int i = 0; i < 301; ++i)
      sentry_->addBreadcrumb(held, crumb(std::to_string(i)));
  }
  const Json::Value crumbs = record()["breadcrumbs"]["values"];
  ASSERT_EQ(crumbs.size(), 300u);
  EXPECT_EQ(crumbs[0]["message"].asString(), "1");
  EXPECT_EQ(crumbs[299]["message"].asString(), "300");
  EXPECT_EQ(crumbs[0]["level"].asString(), "info");
  EXPECT_EQ(crumbs[0]["type"].asString(), "default");
}

TEST_F(SentryAPITest, EventBodyHoldsEveryPartOfTheRecord) {
  sentry_->captureMessage(logging::Level::Error,
                          "[Error: 2021-01-02 03:04:05: Worker.cpp(12)] Disk full");
  const auto events = testsupport::recordedCrashEvents();
  ASSERT_EQ(events.size(), 1u);
  const Json::Value body = parse(events[0].body);
  EXPECT_EQ(body["release"].asString(), "launcher-core@1.2.3");
  // asString() gives "" for a null value too, so the type check is what tells an empty string from
  // a missing one.
  EXPECT_TRUE(body["platform"].isString());
  EXPECT_EQ(body["platform"].asString(), "");
  // Twelve digits, a 4 and nineteen more make 32; the 4 in thirteenth place is the version digit
  // of a random UUID.
  EXPECT_THAT(body["event_id"].asString(), MatchesRegex("[0-9a-f]{12}4[0-9a-f]{19}"));
  EXPECT_EQ(body["culprit"].asString(), "Worker.cpp(12)");
  EXPECT_EQ(body["level"].asString(), "error");
  EXPECT_EQ(body["message"].asString(), "Worker.cpp(12) Disk full");
  EXPECT_GT(body["timestamp"].asInt64(), 1600000000);
  // The size of a null value is 0 as well, so isObject() is needed to show that the empty part is
  // really there.
  EXPECT_TRUE(body["breadcrumbs"].isObject());
  EXPECT_EQ(body["breadcrumbs"].size(), 0u);
  EXPECT_TRUE(body["extra"].isObject());
  EXPECT_EQ(body["extra"].size(), 0u);
  // The three platform tags from SetUp().
  EXPECT_EQ(tagsOf(body).size(), 3u);
  EXPECT_NE(events[0].body.find('\t'), std::string::npos) << "the default writer indents with tabs";
}

TEST_F(SentryAPITest, EachEventHasItsOwnIdAndBreadcrumbsStay) {
  {
    auto held = sentry_->lockEvent();
    sentry_->addBreadcrumb(held, crumb("before"));
  }
  sentry_->captureMessage(logging::Level::Warning, "[Warning: A.cpp(1)] one");
  sentry_->captureMessage(logging::Level::Fatal, "[Fatal: A.cpp(2)] two");
  const auto events = testsupport::recordedCrashEvents();
  ASSERT_EQ(events.size(), 2u);
  const Json::Value first = parse(events[0].body), second = parse(events[1].body);
  EXPECT_NE(first["event_id"], second["event_id"]);
  EXPECT_EQ(second["level"].asString(), "fatal");
  EXPECT_EQ(second["breadcrumbs"]["values"].size(), 1u);
}

// One log text with the culprit and message expected from it. An empty culprit means that none was
// found.
struct MessageCase {
  const char* name;
  const char* text;
  const char* culprit;
  const char* message;
};

// Adds only the parameter interface to the fixture; TestWithParam would bring in ::testing::Test a
// second time.
class SentryMessageTest : public SentryAPITest,
                          public ::testing::WithParamInterface<MessageCase> {};

TEST_P(SentryMessageTest, CulpritAndMessageComeFromTheRecord) {
  // Registered for each row, though only the rows that contain it are changed by it.
  SentryAPI::addToLoggingBlacklist("hunter22");
  sentry_->captureMessage(logging::Level::Error, GetParam().text);
  const auto events = testsupport::recordedCrashEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].culprit, GetParam().culprit);
  EXPECT_EQ(events[0].message, GetParam().message);
}

// With a bracket, the culprit is what stands between the last colon before it and the bracket
// itself, so the colons of the time are passed over. The message is the culprit followed by the
// text behind the bracket: "Worker.cpp(12)" and " Disk full". If nothing follows the bracket, or
// there is none, the whole text is the message.
INSTANTIATE_TEST_SUITE_P(
    Texts,
    SentryMessageTest,
    ::testing::Values(MessageCase{"LoggedRecord",
                                  "[Error: 2021-01-02 03:04:05.1234567: Worker.cpp(12)] Disk full",
                                  "Worker.cpp(12)", "Worker.cpp(12) Disk full"},
                      MessageCase{"PrefixWithoutTime", "[Error: Worker.cpp(12)] Disk full",
                                  "Worker.cpp(12)", "Worker.cpp(12) Disk full"},
                      MessageCase{"NoBracket", "plain hunter22 text", "", "plain ... text"},
                      MessageCase{"BracketLast", "[Error: Worker.cpp(12)]", "Worker.cpp(12)",
                                  "[Error: Worker.cpp(12)]"},
                      MessageCase{"NoColonBeforeBracket", "[Worker.cpp(12)] text", "", " text"},
                      // The culprit is found in the text as received, then scrubbed too.
                      MessageCase{"SecretInCulprit", "[Error: hunter22.cpp(3)] x", "....cpp(3)",
                                  "....cpp(3) x"},
                      MessageCase{"SecretTwice", "[Error: A.cpp(1)] hunter22 and hunter22",
                                  "A.cpp(1)", "A.cpp(1) ... and ..."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SentryAPIInvalidSettingsTest, EventsAreDroppedButEverythingElseWorks) {
  SentryAPI::destroyInstanceForTesting();
  // The empty host is what makes the settings invalid; the project and the key are filled in.
  SentryAPI::initialize("r", "", "42", "key", kPlatform, testsupport::recordingCrashTransport());
  SentryAPI* sentry = SentryAPI::instance();
  EXPECT_FALSE(sentry->dsn().valid);
  sentry->captureMessage(logging::Level::Error, "[Error: A.cpp(1)] lost");
  EXPECT_THAT(testsupport::recordedCrashEvents(), IsEmpty());
  // The scrub list does not depend on valid settings, so secrets are still replaced in texts that
  // never become events.
  SentryAPI::addToLoggingBlacklist("secret");
  EXPECT_EQ(SentryAPI::sanitize("secret"), "...");
  SentryAPI::destroyInstanceForTesting();
}

TEST(SentryLevelNameTest, NamesEveryLevelAndUnknownOtherwise) {
  EXPECT_EQ(sentryLevelName(logging::Level::Debug), "debug");
  EXPECT_EQ(sentryLevelName(logging::Level::Info), "info");
  EXPECT_EQ(sentryLevelName(logging::Level::Warning), "warning");
  EXPECT_EQ(sentryLevelName(logging::Level::Error), "error");
  EXPECT_EQ(sentryLevelName(logging::Level::Fatal), "fatal");
  // Casts can produce numbers that name no level; the function must answer those too, on either
  // side of the range.
  EXPECT_EQ(sentryLevelName(static_cast<logging::Level>(5)), "unknown");
  EXPECT_EQ(sentryLevelName(static_cast<logging::Level>(-1)), "unknown");
}

}  // namespace
