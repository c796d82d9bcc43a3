#pragma once

#include <string>

// One argument written as a Windows command line would need it, for log text that shows a start
// command as one line: an argument that is empty, or has no blank, tab, line feed, vertical tab
// or double quote, is unchanged; any other is put in double quotes, where a run of k
// backslashes before a double quote becomes 2k+1 backslashes and the quote, and a run of k
// backslashes at the end becomes 2k.
[[nodiscard]] std::string quoteArgument(const std::string& argument);
