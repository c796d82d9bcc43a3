/*
 * Compares the leading number of a Java version text with a required major version, after dropping
 * an initial "1.".
 */
#include "launcher/core/game/starter/JavaVersionMatch.h"

#include <cctype>

namespace quillmere_java {

JavaVersionMatch matchJavaVersion(const std::string& version, std::int32_t required) {
  JavaVersionMatch result;
  result.shownVersion = version.compare(0, 2, "1.") == 0 ? version.substr(2) : version;
  std::size_t digits = 0;
  while (digits < result.shownVersion.size() &&
         std::isdigit(static_cast<unsigned char>(result.shownVersion[digits])))
    ++digits;
  // Compared as text, so "08" does not match 8; an empty text has no digits and fails.
  result.matches = digits > 0 && result.shownVersion.substr(0, digits) == std::to_string(required);
  return result;
}

}  // namespace quillmere_java
