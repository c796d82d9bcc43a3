/*
 * Feeds scripted output through the game callbacks and checks the log entries that come out. Start
 * gives the scripted process its output callback, each emit pushes one chunk into the parser, and
 * FlushLogEntries hands the finished entries to the recording window, where they are compared
 * field by field. Further tables call the session masking and the text form of an entry directly,
 * without a process. The tables are declared at namespace scope and share the sample lines and
 * builders defined first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/core/game/GameCallbacks.h"
#include "launcher/core/game/LogEntry.h"
#include "tests/launcher/core/game/callbacks/GameCallbacksTestSupport.h"

namespace {

using Level = LogEntry::Level;
using Source = LogEntry::Source;

// One entry as the window should receive it. A time is given only where the input carries or
// implies one, since the moment of parsing can't be known in advance.
struct Expected {
  Source source;
  Level level;
  std::string logger;
  std::string thread;
  std::string message;
  std::optional<std::int64_t> time;  // none: the time of the parse
};

// Each string in chunks becomes one call of the output callback, so the borders between the
// strings are part of the test. A record may be cut anywhere, even inside a tag name.
struct OutputCase {
  const char* name;
  bool xml;
  std::vector<std::string> chunks;
  std::vector<Expected> entries;
};

// GoogleTest finds this overload through the namespace of OutputCase, so it must stay beside the
// type. Without it a failing case is printed as raw bytes.
void PrintTo(const OutputCase& c, std::ostream* out) {
  *out << c.name;
}

// The trailing line feed lies outside the element, so it must not turn into an entry of its own.
std::string event(const std::string& attributes, const std::string& body) {
  return "<log4j:Event " + attributes + ">" + body + "</log4j:Event>\n";
}

// CDATA lets the text hold line breaks and markup characters without escaping.
std::string message(const std::string& text) {
  return "<log4j:Message><![CDATA[" + text + "]]></log4j:Message>";
}

// The prefix has 21 characters and 30 follow, 51 in all. The masked form has 21 + 29 + 1, also 51:
// the last character becomes the closing parenthesis.
const std::string kSessionLine = "(Session ID is token:" + std::string(30, 'k');
const std::string kMaskedSessionLine = "(Session ID is token:" + std::string(29, '#') + ")";
// The end tag of the event closes the still open message element. The record therefore looks
// complete to the cutter, but the XML parser rejects it.
const std::string kMalformed = "<log4j:Event level=\"INFO\"><log4j:Message>x</log4j:Event>";

// A plain line carries no level, logger or thread, so these are the fixed values it gets, and its
// time is left to the parse.
Expected plain(const std::string& text) {
  return {Source::Game, Level::Info, "game", "", text, std::nullopt};
}

// The time is the event's timestamp in milliseconds multiplied by 10000: timestamp 5 gives 50000.
Expected game(Level level, const std::string& text, std::int64_t time) {
  return {Source::Game, level, "q.client", "Render thread", text, time};
}

class GameOutputTest : public testsupport::GameCallbacksTestBase,
                       public ::testing::WithParamInterface<OutputCase> {};

TEST_P(GameOutputTest, CutsTheOutputIntoEntries) {
  auto callbacks = makeCallbacks(filesystem_);
  if (GetParam().xml)
    callbacks->EnableXmlLogEvents();
  // The process has no thread of its own, so chunks are handled on the test's thread in the order
  // of the loop.
  auto process = std::make_shared<testsupport::ScriptedProcess>();
  // This must come before the first emit, which calls the output callback that the process
  // receives here.
  callbacks->Start(process, end_.callback());
  auto consumer = std::make_shared<testsupport::RecordingConsumer>();
  callbacks->SetLogConsumer(consumer);
  // Taken before any chunk is handed over, so an entry stamped during the parse can't be older.
  const std::int64_t before = LogEntry::now();
  for (const std::string& chunk : GetParam().chunks)
    process->emit(chunk);
  // The entries are read right after this call without waiting, so the test depends on the flush
  // having delivered all finished records. An unfinished line stays behind.
  callbacks->FlushLogEntries();
  const std::vector<LogEntry> got = consumer->entries();
  // Stops on a mismatch, because the loop indexes the expected entries by the position of the
  // received ones.
  ASSERT_EQ(got.size(), GetParam().entries.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const Expected& want = GetParam().entries[i];
    EXPECT_EQ(got[i].source, want.source);
    EXPECT_EQ(got[i].level, want.level);
    EXPECT_EQ(got[i].logger, want.logger);
    EXPECT_EQ(got[i].thread, want.thread);
    EXPECT_EQ(got[i].message, want.message);
    if (want.time)
      EXPECT_EQ(got[i].time, *want.time);
    else
      EXPECT_GE(got[i].time, before);
  }
}

// Plain cases: an unfinished line such as "thr" gives no entry even on a flush, an empty line
// does, and the session phrase is masked only at the start of a line. XML cases: an unknown level
// repeats the previous event's level within the same chunk, otherwise it is Fatal, as is a missing
// one. A missing or non-numeric timestamp gives 0, so "12ab" is not read as 12. 922337203685477580
// times 10000 doesn't fit 64 bits and becomes the maximum. The throwable joins the message after
// masking and stays readable.
INSTANTIATE_TEST_SUITE_P(
    Output,
    GameOutputTest,
    ::testing::Values(
        OutputCase{"PlainLineSplitMidWordWithCrLf",
                   false,
                   {"Loading wor", "ld\r\n"},
                   {plain("Loading world")}},
        OutputCase{"PlainTwoLinesAndTheStartOfAThird",
                   false,
                   {"one\ntwo\nthr"},
                   {plain("one"), plain("two")}},
        OutputCase{"PlainBlanksTrimmedAndEmptyLineKept",
                   false,
                   {"  spaced\t\n\n"},
                   {plain("spaced"), plain("")}},
        OutputCase{"PlainSessionLineMasked",
                   false,
                   {kSessionLine + "\n", "x " + kSessionLine + "\n"},
                   {plain(kMaskedSessionLine), plain("x " + kSessionLine)}},
        OutputCase{"XmlEventOverThreeChunks",
                   true,
                   {"<log4j:Event logger=\"q.client\" timestamp=\"1700000000123\" level=\"INFO\" "
                    "thread=\"Render thread\"><log4j:Mes",
                    "sage><![CDATA[Hello]]></log4j:Message></log4j:", "Event>\n"},
                   {game(Level::Info, "Hello", 17000000001230000)}},
        OutputCase{"XmlLevelInCapitals",
                   true,
                   {event("logger=\"q.client\" thread=\"Render thread\" timestamp=\"5\" "
                          "level=\"WARN\"",
                          message("careful"))},
                   {game(Level::Warn, "careful", 50000)}},
        OutputCase{"XmlUnknownLevelTakesThePreviousOne",
                   true,
                   {event("logger=\"q.client\" thread=\"Render thread\" timestamp=\"1\" "
                          "level=\"INFO\"",
                          message("a")) +
                    event("logger=\"q.client\" thread=\"Render thread\" timestamp=\"2\" "
                          "level=\"TRACE\"",
                          message("b"))},
                   {game(Level::Info, "a", 10000), game(Level::Info, "b", 20000)}},
        OutputCase{"XmlUnknownLevelFirstInItsChunkIsFatal",
                   true,
                   {event("logger=\"q.client\" thread=\"Render thread\" timestamp=\"1\" "
                          "level=\"INFO\"",
                          message("a")),
                    event("logger=\"q.client\" thread=\"Render thread\" timestamp=\"2\" "
                          "level=\"TRACE\"",
                          message("b"))},
                   {game(Level::Info, "a", 10000), game(Level::Fatal, "b", 20000)}},
        OutputCase{"XmlThrowableFollowsTheMaskedMessage",
                   true,
                   {event("logger=\"q.client\" thread=\"Render thread\" timestamp=\"3\" "
                          "level=\"error\"",
                          message(kSessionLine) +
                              "<log4j:Throwable><![CDATA[java.lang.IllegalStateException: x\n"
                              "\tat q.Main.run(Main.java:1)]]></log4j:Throwable>")},
                   {game(Level::Error,
                         kMaskedSessionLine +
                             "\njava.lang.IllegalStateException: x\n\tat q.Main.run(Main.java:1)",
                         30000)}},
        OutputCase{"XmlMalformedRecordGivesTwoErrors",
                   true,
                   {kMalformed + "\n"},
                   {{Source::Game, Level::Error, "game", "", kMalformed, std::nullopt},
                    {Source::Launcher, Level::Error, "monitor", "Process Monitor",
                     "XML_ERROR_MISMATCHED_ELEMENT", std::nullopt}}},
        OutputCase{"XmlMissingAttributesAndMessage",
                   true,
                   {"<log4j:Event></log4j:Event>"},
                   {{Source::Game, Level::Fatal, "", "", "", 0}}},
        OutputCase{"XmlTimestampNotANumberIsZero",
                   true,
                   {event("level=\"DEBUG\" timestamp=\"12ab\"", message("m"))},
                   {{Source::Game, Level::Debug, "", "", "m", 0}}},
        OutputCase{
            "XmlTimestampOutOfRangeSaturates",
            true,
            {event("level=\"info\" timestamp=\"922337203685477580\"", message("m"))},
            {{Source::Game, Level::Info, "", "", "m", std::numeric_limits<std::int64_t>::max()}}}),
    [](const auto& info) { return std::string(info.param.name); });

using GameOutputBoundTest = testsupport::GameCallbacksTestBase;

// No chunk holds a line feed, so only the size limit can end the record.
TEST_F(GameOutputBoundTest, EndlessRecordIsCutSoThePartialOutputStaysBounded) {
  auto callbacks = makeCallbacks(filesystem_);
  auto process = std::make_shared<testsupport::ScriptedProcess>();
  callbacks->Start(process, end_.callback());
  auto consumer = std::make_shared<testsupport::RecordingConsumer>();
  callbacks->SetLogConsumer(consumer);
  const std::string block(4096, 'z');
  // The division rounds down, so two more blocks bring the total to over 4096 and at most 8192
  // bytes past the limit. That forces one cut, and the remainder stays pending.
  const std::size_t blocks = quillmere_java::GameCallbacks::kMaxRecordBytes / block.size() + 2;
  for (std::size_t i = 0; i < blocks; ++i)
    process->emit(block);
  callbacks->FlushLogEntries();
  const std::vector<LogEntry> got = consumer->entries();
  // Only the cut piece is an entry. The remainder has no line end, so the flush leaves it alone.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message.size(), quillmere_java::GameCallbacks::kMaxRecordBytes);
}

// A direct input and output pair for the masking function, with no parser in between.
struct MaskCase {
  const char* name;
  std::string text;
  std::string masked;
};

void PrintTo(const MaskCase& c, std::ostream* out) {
  *out << c.name;
}

class MaskSessionIdTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskSessionIdTest, HidesWhatFollowsThePrefix) {
  const std::string masked = quillmere_java::GameCallbacks::MaskSessionId(GetParam().text);
  EXPECT_EQ(masked, GetParam().masked);
  // Masking overwrites characters and neither adds nor removes any.
  EXPECT_EQ(masked.size(), GetParam().text.size());
}

// With n characters after the prefix, n - 1 become number signs and the last becomes the
// parenthesis: 30 give 29 and one, 1 gives only the parenthesis, and 0 leaves the text as it is. A
// phrase further into the line is not touched.
INSTANTIATE_TEST_SUITE_P(
    Texts,
    MaskSessionIdTest,
    ::testing::Values(MaskCase{"ThirtyMoreCharacters", kSessionLine, kMaskedSessionLine},
                      MaskCase{"OneMoreCharacter", "(Session ID is token:x",
                               "(Session ID is token:)"},
                      MaskCase{"PrefixAlone", "(Session ID is token:", "(Session ID is token:"},
                      MaskCase{"PhraseLaterInTheLine", "[main] (Session ID is token:abc)",
                               "[main] (Session ID is token:abc)"},
                      MaskCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds a finished entry, so the text form is tested apart from any parsing.
struct EntryTextCase {
  const char* name;
  LogEntry entry;
  std::string text;
};

void PrintTo(const EntryTextCase& c, std::ostream* out) {
  *out << c.name;
}

class LogEntryTextTest : public ::testing::TestWithParam<EntryTextCase> {};

// The form is source/logger (thread) level message, with single spaces between the parts.
TEST_P(LogEntryTextTest, NamesSourceLoggerThreadAndLevel) {
  EXPECT_EQ(GetParam().entry.toString(), GetParam().text);
}

// The constructor with only a level and a text fills in Launcher, launcher and main. Line breaks
// in a message are kept as they are. Enum values outside the known ones, here 5 and 9, print as
// INVALID.
INSTANTIATE_TEST_SUITE_P(
    Entries,
    LogEntryTextTest,
    ::testing::Values(
        EntryTextCase{"MonitorCrashLine",
                      LogEntry(Source::Launcher,
                               Level::Fatal,
                               "monitor",
                               "Process Monitor",
                               "Process crashed with exit code 1",
                               0),
                      "Launcher/monitor (Process Monitor) Fatal Process crashed with exit code 1"},
        EntryTextCase{"LauncherLine", LogEntry(Level::Warn, "Starting!"),
                      "Launcher/launcher (main) Warn Starting!"},
        EntryTextCase{"SeveralLinesStayOneEntry",
                      LogEntry(Source::Game, Level::Debug, "q", "t", "a\nb", 0),
                      "Game/q (t) Debug a\nb"},
        EntryTextCase{"UnknownSourceAndLevel",
                      LogEntry(static_cast<Source>(5), static_cast<Level>(9), "l", "t", "m", 0),
                      "INVALID/l (t) INVALID m"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
