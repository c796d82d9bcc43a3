/*
 * Quotes one argument in a single pass, holding back each run of backslashes until the next
 * character shows how many to write.
 */
#include "launcher/core/game/process/QuoteArgument.h"

std::string quoteArgument(const std::string& argument) {
  if (argument.empty() || argument.find_first_of(" \t\n\v\"") == std::string::npos)
    return argument;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count double only when a quote follows them.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote comes next, so one trailing backslash is written as two.
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}
