#pragma once

#include <cstdint>
#include <string>

namespace quillmere_java {

// A Java version text against the major version a game needs. A leading "1." is dropped (so
// "1.8.0_51" reads as "8.0_51"); then the digits up to the first other character must be the
// required major version as a number, so 1 does not accept 17 nor 2 accept 21.
struct JavaVersionMatch {
  bool matches = false;
  std::string shownVersion;  // the text after the "1." rule
};
JavaVersionMatch matchJavaVersion(const std::string& version, std::int32_t required);

}  // namespace quillmere_java
