/*
 * Gathers the operating system's facts from uname, the os-release files and the environment, using
 * parsing functions that work on plain text and so can be called without the real system. The
 * record lives in one function-local static: readers get a reference to it and tests exchange its
 * contents in place, so a reference taken earlier sees the new values.
 */
#include "launcher/platform/system/PlatformFacts.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

namespace platform {
namespace {

// A file that cannot be opened gives an empty text, which productNameFromOsRelease takes as naming
// nothing, so detect moves on to its next source.
std::string readWholeFile(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string();
}

// A shell-style value of os-release: unquoted, or in double quotes with backslash escapes, or
// in single quotes taken literally.
std::string unquote(std::string_view value) {
  if (value.empty() || (value.front() != '"' && value.front() != '\'')) {
    return std::string(value);
  }
  const char quote = value.front();
  std::string text;
  // Ends at the first unescaped closing quote and drops what follows it; when that quote is
  // missing, the rest of the text is taken.
  for (std::size_t i = 1; i < value.size() && value[i] != quote; ++i) {
    // Skips the backslash and takes the next character as it is, so an escaped double quote does
    // not end the value. A backslash that is the last character is kept.
    if (quote == '"' && value[i] == '\\' && i + 1 < value.size())
      ++i;
    text += value[i];
  }
  return text;
}

// Moves `at` past the digits it takes, so the caller can look at the character behind them.
// Without a digit `at` stays put and the result is "0".
std::string leadingDigits(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  // isdigit is undefined for negative values, which a plain char above 127 can have, hence the
  // cast.
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
    ++at;
  return at > start ? std::string(text.substr(start, at - start)) : std::string("0");
}

// The language runs this initialization once even when several threads arrive together; the others
// wait for it.
PlatformFacts& instance() {
  static PlatformFacts facts = PlatformFacts::detect();
  return facts;
}

}  // namespace

std::string architectureFromMachine(const std::string& machine) {
  if (machine == "aarch64" || machine == "arm64")
    return "arm64";
  if (machine == "x86_64")
    return "x86_64";
  return "x86";
}

std::string versionFromRelease(const std::string& release) {
  std::size_t at = 0;
  std::string version = leadingDigits(release, at) + ".";
  // For "6.1.0-18-amd64" the first number stops at the dot, the second is "1", and everything
  // after it is ignored.
  if (at < release.size() && release[at] == '.') {
    ++at;
    return version + leadingDigits(release, at);
  }
  return version + "0";
}

std::string productNameFromOsRelease(const std::string& osRelease) {
  std::string name;
  std::istringstream lines(osRelease);
  for (std::string line; std::getline(lines, line);) {
    const std::string_view text(line);
    if (text.starts_with("PRETTY_NAME="))
      return unquote(text.substr(12));
    // Only remembered, because a PRETTY_NAME on a later line still wins.
    if (text.starts_with("NAME="))
      name = unquote(text.substr(5));
  }
  return name;
}

PlatformFacts PlatformFacts::detect() {
  // The version and architecture given here remain when uname fails.
  PlatformFacts facts{.osName = "linux",
                      .productName = "",
                      .osVersion = "0.0",
                      .architecture = "x86",
                      .javaExecutable = "bin/java",
                      .classPathSeparator = ":",
                      .kernel = "",
                      .programFilesDirectory = ""};
  for (const char* variable : {"PROGRAMFILES(x86)", "PROGRAMFILES"}) {
    if (const char* value = std::getenv(variable)) {
      facts.programFilesDirectory = value;
      break;
    }
  }
  utsname system{};
  if (uname(&system) == 0) {
    facts.osVersion = versionFromRelease(system.release);
    facts.architecture = architectureFromMachine(system.machine);
    facts.kernel = std::string(system.sysname) + " " + system.release;
  }
  facts.productName = productNameFromOsRelease(readWholeFile("/etc/os-release"));
  if (facts.productName.empty()) {
    facts.productName = productNameFromOsRelease(readWholeFile("/usr/lib/os-release"));
  }
  if (facts.productName.empty())
    facts.productName = kUnknownProductName;
  return facts;
}

PlatformFacts PlatformFacts::windowsPreset() {
  return PlatformFacts{.osName = "windows",
                       .productName = "Windows 10 Pro",
                       .osVersion = "10.0",
                       .architecture = "x86_64",
                       .javaExecutable = "bin/javaw.exe",
                       .classPathSeparator = ";",
                       .kernel = "",
                       .programFilesDirectory = "C:\\Program Files (x86)"};
}

const PlatformFacts& platformFacts() {
  return instance();
}

PlatformFacts setPlatformFactsForTesting(PlatformFacts facts) {
  return std::exchange(instance(), std::move(facts));
}

}  // namespace platform
