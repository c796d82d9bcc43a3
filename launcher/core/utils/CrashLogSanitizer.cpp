#include "launcher/core/utils/CrashLogSanitizer.h"

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "common/src/logging/LogStatements.h"
#include "launcher/core/utils/CoreFileUtils.h"

namespace {

constexpr std::string_view kAccessTokenOption = "--accessToken";

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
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

// The end of the access-token option that starts at `at`.
size_t endOfAccessToken(std::string_view text, size_t at) {
  const size_t optionEnd = skipWord(text, at + kAccessTokenOption.size());
  const bool inlineValue = optionEnd > at + kAccessTokenOption.size();
  size_t end = optionEnd;
  size_t next = skipBlanks(text, end);
  if (!inlineValue && next > end && next < text.size() && !isSpace(text[next])) {
    // The value, taken whole: tokens may begin with or hold "-".
    end = skipWord(text, next);
    next = skipBlanks(text, end);
  }
  while (next > end && next < text.size() && !isSpace(text[next]) && text[next] != '-') {
    end = skipWord(text, next);
    next = skipBlanks(text, end);
  }
  return next;
}

}  // namespace

std::string removeAccessTokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t found = text.find(kAccessTokenOption); found != std::string_view::npos;
       found = text.find(kAccessTokenOption, copied)) {
    out.append(text.substr(copied, found - copied));
    copied = endOfAccessToken(text, found);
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
