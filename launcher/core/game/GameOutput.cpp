// The game's output cut into log entries: plain lines, or log4j XML events.
#include <tinyxml2.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "common/src/text/StringUtils.h"
#include "launcher/core/game/GameCallbacks.h"

namespace quillmere_java {

namespace {

// The closing tag serves as the record's end and stays part of the record, because the parser
// needs the whole element.
constexpr std::string_view kXmlDelimiter = "</log4j:Event>";
constexpr std::string_view kSessionPrefix = "(Session ID is token:";
// One millisecond is 10,000 entry ticks of 100 nanoseconds, so a timestamp of 1500 becomes
// 15,000,000.
constexpr std::int64_t kTicksPerMillisecond = 10000;

// The level named by a log4j event, ignoring case; none for another name.
std::optional<LogEntry::Level> levelNamed(const char* name) {
  static constexpr std::array<std::pair<std::string_view, LogEntry::Level>, 5> levels = {{
      {"Fatal", LogEntry::Level::Fatal},
      {"Error", LogEntry::Level::Error},
      {"Warn", LogEntry::Level::Warn},
      {"Info", LogEntry::Level::Info},
      {"Debug", LogEntry::Level::Debug},
  }};
  if (name == nullptr)
    return std::nullopt;
  for (const auto& [text, level] : levels)
    if (varnok::text::iequals(name, text))
      return level;
  return std::nullopt;
}

// The event's "timestamp" (milliseconds since 1970) as entry ticks: 0 when missing or not a
// number, saturated at the ends of the range.
std::int64_t eventTime(const char* timestamp) {
  if (timestamp == nullptr)
    return 0;
  const std::string_view text(timestamp);
  std::int64_t milliseconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
  // The parse stops at the first character that is not a digit, so "12x" leaves `end` short of the
  // text's end and gives 0. A number that does not fit 64 bits sets `error` and gives 0 too.
  if (error != std::errc() || end != text.data() + text.size())
    return 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Compared before multiplying, since signed overflow is undefined: 922337203685477 milliseconds
  // still fit, one more gives kMax.
  if (milliseconds > kMax / kTicksPerMillisecond)
    return kMax;
  if (milliseconds < kMin / kTicksPerMillisecond)
    return kMin;
  return milliseconds * kTicksPerMillisecond;
}

// A missing child and a child without text both yield a null pointer, from which a std::string
// must not be built; both become an empty string.
std::string childText(const tinyxml2::XMLElement& parent, const char* name) {
  const tinyxml2::XMLElement* child = parent.FirstChildElement(name);
  const char* text = child != nullptr ? child->GetText() : nullptr;
  return text != nullptr ? text : "";
}

std::string attribute(const tinyxml2::XMLElement& element, const char* name) {
  const char* value = element.Attribute(name);
  return value != nullptr ? value : "";
}

}  // namespace

void GameCallbacks::EnableXmlLogEvents() {
  std::lock_guard lock(mutex_);
  xmlMode_ = true;
}

std::string GameCallbacks::MaskSessionId(const std::string& text) {
  // The length test also keeps the subtraction below from wrapping around. "(Session ID is
  // token:abc)" has 25 characters: 21 stay, 3 become "#" and the last is written as ")".
  if (text.size() <= kSessionPrefix.size() || !varnok::text::startsWith(text, kSessionPrefix))
    return text;
  std::string masked(kSessionPrefix);
  masked.append(text.size() - kSessionPrefix.size() - 1, '#');
  masked += ')';
  return masked;
}

// A chunk may end in the middle of a record, so it is appended to what earlier chunks left over.
// The finished entries are gathered under the lock and added after it, in output order.
void GameCallbacks::OnOutput(const std::string& chunk) {
  std::vector<LogEntry> entries;
  {
    std::unique_lock lock(mutex_);
    partialOutput_ += chunk;
    takeRecords(lock, entries);
  }
  // AddLogEntry takes the mutex itself.
  for (LogEntry& entry : entries)
    AddLogEntry(std::move(entry));
}

void GameCallbacks::takeRecords(const std::unique_lock<std::mutex>& held,
                                std::vector<LogEntry>& entries) {
  const std::string_view delimiter = xmlMode_ ? kXmlDelimiter : std::string_view("\n");
  // An event without a known level takes the level of the one before it in this chunk.
  LogEntry::Level lastLevel = LogEntry::Level::Fatal;
  std::size_t offset = 0;
  while (true) {
    const std::size_t found = partialOutput_.find(delimiter, offset);
    std::size_t end = 0;
    // A delimiter ends the record; without one, waiting output longer than kMaxRecordBytes is cut
    // at that size, and anything shorter waits for the next chunk. In line mode "a", "b" and an
    // unfinished "c" give two records, and "c" stays in partialOutput_.
    if (found != std::string::npos)
      end = found + delimiter.size();
    else if (partialOutput_.size() - offset > kMaxRecordBytes)
      end = offset + kMaxRecordBytes;
    else
      break;
    const std::string record =
        varnok::text::trim(std::string_view(partialOutput_).substr(offset, end - offset));
    offset = end;

    if (!xmlMode_) {
      std::string line = MaskSessionId(record);
      // The line is kept in its masked form, and copied before it is moved into the entry.
      keepOutputLine(held, line);
      entries.emplace_back(LogEntry::Source::Game, LogEntry::Level::Info, "game", "",
                           std::move(line), LogEntry::now());
      continue;
    }
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    // Output that does not parse is still shown as it came, followed by the launcher's entry with
    // the parser's error name; both carry the same time.
    if (document.Parse(record.data(), record.size()) != tinyxml2::XML_SUCCESS) {
      const std::int64_t now = LogEntry::now();
      entries.emplace_back(LogEntry::Source::Game, LogEntry::Level::Error, "game", "", record, now);
      entries.emplace_back(LogEntry::Source::Launcher, LogEntry::Level::Error, "monitor",
                           "Process Monitor", document.ErrorName(), now);
      continue;
    }
    // tinyxml2 does not resolve namespaces, so "log4j:" is simply part of the element's name and
    // needs no declaration in the record. A parsed record without such an element is dropped.
    const tinyxml2::XMLElement* event = document.FirstChildElement("log4j:Event");
    if (event == nullptr)
      continue;
    std::string message = MaskSessionId(childText(*event, "log4j:Message"));
    const std::string throwable = childText(*event, "log4j:Throwable");
    if (!throwable.empty())
      message += "\n" + throwable;
    lastLevel = levelNamed(event->Attribute("level")).value_or(lastLevel);
    keepOutputLine(held, message);
    entries.emplace_back(LogEntry::Source::Game, lastLevel, attribute(*event, "logger"),
                         attribute(*event, "thread"), std::move(message),
                         eventTime(event->Attribute("timestamp")));
  }
  // Erased once, after the loop, so `offset` stays valid while records are cut and the remaining
  // text is moved only once.
  partialOutput_.erase(0, offset);
}

void GameCallbacks::keepOutputLine(const std::unique_lock<std::mutex>& /*held*/, std::string line) {
  outputLines_.push_back(std::move(line));
  // The crash markers come at the end of a game's output.
  if (outputLines_.size() > kKeptOutputLines)
    outputLines_.pop_front();
}

}  // namespace quillmere_java
