#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnok::filesystem {
class base_filesystem;
class path;
}  // namespace varnok::filesystem

// Outcome of sanitizeCrashLogFile.
enum class CrashLogSanitizeResult : uint8_t {
  Ok = 0,                // the file was rewritten
  InvalidExtension = 1,  // neither ".txt" nor ".log" (letter case counts); the file is untouched
  ReadFailed = 2,        // the file could not be read; it is untouched
  WriteFailed = 3,       // the cleaned text could not be written; the file is as it was
};

// Rewrites a game crash log so that no access token from the game's command line stays in it,
// before the log is shown or sent. The file is replaced in one step through a temporary file, so
// a failed write leaves it as it was. Failures are logged and reported as crash-report events.
// Stateless; callable from any thread.
CrashLogSanitizeResult sanitizeCrashLogFile(varnok::filesystem::base_filesystem& filesystem,
                                            const varnok::filesystem::path& file);

// The text with every access-token option removed: "--accessToken" or "-accessToken" in any
// letter case at the start of a word, with the rest of its word ("=value" included), its value
// (the next word, whatever characters it holds, "-" included; a quoted value whole with its
// quotes), the bare words after it that do not begin with "-", and the blanks (spaces and tabs)
// after all of them. An option inside quotes ("--accessToken=v" or "--accessToken" "v") goes
// with both of its quotes, so no quote is left unbalanced. The blank before the option and the
// line break after it stay. An option with nothing after it on its line takes the first word of
// the next line when that is no option (arguments logged one per line), the line break kept.
// The string value of a JSON member "accessToken" (any letter case) is emptied. A linear scan,
// so logs of any size are handled without deep recursion.
std::string removeAccessTokens(std::string_view text);
