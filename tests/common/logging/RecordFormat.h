#pragma once

#include <regex.h>

#include <string>

// One log record split into its parts: "[Level: YYYY-MM-DD hh:mm:ss.fffffff: File(line)] message".
struct Record {
  std::string level, date, time, file, message;
  int line = 0;
};

// False when `text` is not a record of a level that is written (Debug never is).
inline bool parseRecord(const std::string& text, Record& out) {
  static const char kPattern[] =
      "^\\[(Info|Warning|Error|Fatal): ([0-9]{4}-[0-9]{2}-[0-9]{2}) "
      "([0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{7}): ([^ ()]+)\\(([0-9]+)\\)\\] (.*)$";
  struct Compiled {
    regex_t regex;
    Compiled() { regcomp(&regex, kPattern, REG_EXTENDED); }
    ~Compiled() { regfree(&regex); }
  };
  static const Compiled compiled;
  regmatch_t match[7];
  if (regexec(&compiled.regex, text.c_str(), 7, match, 0) != 0)
    return false;
  auto part = [&](int i) { return text.substr(match[i].rm_so, match[i].rm_eo - match[i].rm_so); };
  out = {part(1), part(2), part(3), part(4), part(6), std::stoi(part(5))};
  return true;
}
