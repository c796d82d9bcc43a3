/*
 * Turns a textual minimum launcher version into an integer in place, before the manifest's fields
 * are read.
 */
#include "launcher/core/model/quillmere_java/GameVersionManifest.h"

#include <charconv>

namespace model::quillmere_java {

void GameVersionManifestFile::readTextualMinimumLauncherVersion(Json::Value& file) {
  if (!file.isObject()) return;
  constexpr const char* kKey = "minimumLauncherVersion";
  if (!file.isMember(kKey) || !file[kKey].isString()) return;
  Json::Value& member = file[kKey];
  const std::string text = member.asString();
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin != end && (*begin == ' ' || (*begin >= '\t' && *begin <= '\r'))) ++begin;
  // from_chars accepts a minus but no plus, so the plus is skipped here; "+-5" would otherwise
  // pass as -5.
  if (begin != end && *begin == '+') {
    ++begin;
    if (begin != end && *begin == '-') return;  // one sign only
  }
  int32_t number = 0;
  // Trailing text is ignored: "21abc" gives 21, while "3000000000" is out of range and stays text.
  const auto [stop, error] = std::from_chars(begin, end, number);
  if (error != std::errc() || stop == begin) return;
  member = number;
}

}  // namespace model::quillmere_java
