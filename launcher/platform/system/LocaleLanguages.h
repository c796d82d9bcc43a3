#pragma once

#include <string>
#include <vector>

namespace platform {

// The user's preferred UI languages as language tags ("en-US"), most preferred first, from the
// locale variables: the colon-separated list of $LANGUAGE, else the first of $LC_ALL,
// $LC_MESSAGES and $LANG that is set. The codeset and modifier are dropped, "_" becomes "-", the
// C and POSIX locales name no language, and a tag is listed once. Empty when none is named.
// Reads the environment: not while another thread changes it.
std::vector<std::string> preferredLanguagesFromLocale();

}  // namespace platform
