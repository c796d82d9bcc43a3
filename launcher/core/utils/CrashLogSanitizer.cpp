#include "launcher/core/utils/CrashLogSanitizer.h"

#include <algorithm>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "common/src/logging/LogStatements.h"
#include "launcher/core/utils/CoreFileUtils.h"

namespace {

constexpr std::string_view kAccessTokenName = "accesstoken";

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isQuote(char c) {
  return c == '"' || c == '\'';
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

size_t skipBlanks(std::string_view text, size_t at) {
  while (at < text.size() && isBlank(text[at]))
    ++at;
  return at;
}
size_t skipWord(std::string_view text, size_t at) {
  while (at < text.size() && !isSpace(text[at]))
    ++at;
  return at;
}
// Past the quote that closes the one at `at`, on the same line; npos when it is not closed.
size_t pastClosingQuote(std::string_view text, size_t at) {
  for (size_t i = at + 1; i < text.size() && text[i] != '\n'; ++i) {
    if (text[i] == text[at])
      return i + 1;
  }
  return std::string_view::npos;
}
// Past one value: a quoted one whole with its quotes (and a comma after it, as in a list of
// arguments), else the word.
size_t skipValue(std::string_view text, size_t at) {
  if (at < text.size() && isQuote(text[at])) {
    const size_t closed = pastClosingQuote(text, at);
    if (closed != std::string_view::npos)
      return closed < text.size() && text[closed] == ',' ? closed + 1 : closed;
  }
  return skipWord(text, at);
}
// Whether the word at `at` is an option, quoted or not.
bool isOptionWord(std::string_view text, size_t at) {
  if (text[at] == '-')
    return true;
  return isQuote(text[at]) && at + 1 < text.size() && text[at + 1] == '-';
}

// An access-token option: "-" or "--" and the name in any letter case, at the start of a word
// (or just inside a quote). Returns where its dashes begin, or npos.
size_t findOption(std::string_view text, size_t from) {
  for (size_t at = from; at + kAccessTokenName.size() <= text.size(); ++at) {
    bool same = true;
    for (size_t i = 0; i < kAccessTokenName.size() && same; ++i)
      same = lower(text[at + i]) == kAccessTokenName[i];
    if (!same || at == 0 || text[at - 1] != '-')
      continue;
    const size_t dashes = at >= 2 && text[at - 2] == '-' ? at - 2 : at - 1;
    if (dashes == 0 || isSpace(text[dashes - 1]) || isQuote(text[dashes - 1]))
      return dashes;
  }
  return std::string_view::npos;
}

// Where the removal of the option whose dashes begin at `at` ends (the blanks after it
// included), and in `begin` where it starts: at the dashes, or at a quote that opens right
// before them, which then goes with its closing quote. `valueTaken` tells whether a value
// went with it.
size_t endOfAccessToken(std::string_view text, size_t at, size_t& begin, bool& valueTaken) {
  size_t nameEnd = at;
  while (text[nameEnd] == '-')
    ++nameEnd;
  nameEnd += kAccessTokenName.size();
  begin = at;
  size_t end = skipWord(text, nameEnd);  // the rest of the word: "=value" and the like
  valueTaken = end > nameEnd;
  if (at > 0 && isQuote(text[at - 1])) {
    const size_t closed = pastClosingQuote(text, at - 1);
    if (closed != std::string_view::npos) {
      begin = at - 1;
      // "--accessToken=v" and "--accessToken v" inside the quotes carry their value.
      valueTaken = skipBlanks(text, nameEnd) + 1 < closed;
      end = closed < text.size() && text[closed] == ',' ? closed + 1 : closed;
    }
  } else if (valueTaken && text[nameEnd] == '=' && nameEnd + 1 < text.size() &&
             isQuote(text[nameEnd + 1])) {
    end = skipValue(text, nameEnd + 1);
  }
  size_t next = skipBlanks(text, end);
  if (!valueTaken && next > end && next < text.size() && !isSpace(text[next])) {
    // The value, taken whole: tokens may begin with or hold "-".
    end = skipValue(text, next);
    next = skipBlanks(text, end);
    valueTaken = true;
  }
  while (next > end && next < text.size() && !isSpace(text[next]) && !isOptionWord(text, next)) {
    end = skipValue(text, next);
    next = skipBlanks(text, end);
  }
  return next;
}

// An option left without a value on its line (`at`: where its removal ended) may have it at the
// start of the next line, as in a list of arguments one per line: that word, when it is no
// option, is the token. Its place in `valueBegin`; npos when there is none.
size_t valueOnTheNextLine(std::string_view text, size_t at, size_t& valueBegin) {
  size_t lineEnd = at;
  if (lineEnd < text.size() && text[lineEnd] == '\r')
    ++lineEnd;
  if (lineEnd >= text.size() || text[lineEnd] != '\n')
    return std::string_view::npos;
  valueBegin = skipBlanks(text, lineEnd + 1);
  if (valueBegin >= text.size() || isSpace(text[valueBegin]) || isOptionWord(text, valueBegin))
    return std::string_view::npos;
  return skipBlanks(text, skipValue(text, valueBegin));
}

// The text with the string value of every "accessToken" member of JSON text (the name in any
// letter case) emptied: "accessToken": "" stays, so the text still reads as JSON.
std::string withoutJsonTokenValues(std::string_view text) {
  static constexpr std::string_view kQuotedName = "\"accesstoken\"";
  std::string out;
  size_t copied = 0;
  for (size_t at = 0; at + kQuotedName.size() <= text.size(); ++at) {
    bool same = true;
    for (size_t i = 0; i < kQuotedName.size() && same; ++i)
      same = lower(text[at + i]) == kQuotedName[i];
    if (!same)
      continue;
    size_t next = at + kQuotedName.size();
    while (next < text.size() && isSpace(text[next]))
      ++next;
    if (next >= text.size() || text[next] != ':')
      continue;
    ++next;
    while (next < text.size() && isSpace(text[next]))
      ++next;
    if (next >= text.size() || text[next] != '"')
      continue;
    size_t close = next + 1;
    while (close < text.size() && text[close] != '"')
      close += text[close] == '\\' ? 2 : 1;
    if (close >= text.size())
      close = text.size();  // cut short: everything after the quote may be the token
    out.append(text.substr(copied, next + 1 - copied));
    copied = close;
    at = close;
  }
  out.append(text.substr(std::min(copied, text.size())));
  return out;
}

}  // namespace

std::string removeAccessTokens(std::string_view input) {
  const std::string json = withoutJsonTokenValues(input);
  const std::string_view text = json;
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t found = findOption(text, copied); found != std::string_view::npos;
       found = findOption(text, copied)) {
    size_t begin = found;
    bool valueTaken = false;
    const size_t end = endOfAccessToken(text, found, begin, valueTaken);
    begin = std::max(begin, copied);  // an opening quote already taken stays taken
    out.append(text.substr(copied, begin - copied));
    copied = end;
    size_t valueBegin = 0;
    const size_t valueEnd = valueTaken ? std::string_view::npos
                                       : valueOnTheNextLine(text, end, valueBegin);
    if (valueEnd != std::string_view::npos) {
      const size_t lineBreakEnd = text.find('\n', end) + 1;
      out.append(text.substr(end, lineBreakEnd - end));  // the line break stays
      copied = valueEnd;
    }
  }
  out.append(text.substr(copied));
  return out;
}

CrashLogSanitizeResult sanitizeCrashLogFile(varnok::filesystem::base_filesystem& filesystem,
                                            const varnok::filesystem::path& file) {
  const std::string extension = file.extension();
  if (extension != ".txt" && extension != ".log") {
    QUILL_LOG_REPORT(Warning) << "Invalid extension for log crash: " << extension;
    return CrashLogSanitizeResult::InvalidExtension;
  }
  const std::optional<std::string> text = readFile(filesystem, file);
  if (!text) {
    QUILL_LOG_REPORT(Warning) << "Cannot read contents of " << file.string();
    return CrashLogSanitizeResult::ReadFailed;
  }
  if (!writeFile(removeAccessTokens(*text), filesystem, file)) {
    QUILL_LOG_REPORT(Warning) << "Cannot write contents of " << file.string();
    return CrashLogSanitizeResult::WriteFailed;
  }
  return CrashLogSanitizeResult::Ok;
}
