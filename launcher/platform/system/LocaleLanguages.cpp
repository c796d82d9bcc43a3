/*
 * Turns the locale environment variables into an ordered list of language tags. A single variable
 * supplies the whole list; its text is split at colons, each piece is reduced to a tag, and empty
 * or repeated tags are dropped.
 */
#include "launcher/platform/system/LocaleLanguages.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string_view>

namespace platform {
namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// "de_AT.UTF-8@euro" -> "de-AT"; "" for the C and POSIX locales.
std::string languageTag(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale == "C" || locale == "POSIX")
    return {};
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

}  // namespace

std::vector<std::string> preferredLanguagesFromLocale() {
  std::string list = variable("LANGUAGE");
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (!list.empty())
      break;
    // A variable set to an empty text counts as unset, so the search goes on to the next name.
    list = variable(name);
  }
  std::vector<std::string> languages;
  std::istringstream entries(list);
  for (std::string entry; std::getline(entries, entry, ':');) {
    std::string tag = languageTag(entry);
    // "de_AT.UTF-8:de_AT:en" gives "de-AT" and "en": the first occurrence keeps its place.
    if (!tag.empty() && std::find(languages.begin(), languages.end(), tag) == languages.end()) {
      languages.push_back(std::move(tag));
    }
  }
  return languages;
}

}  // namespace platform
