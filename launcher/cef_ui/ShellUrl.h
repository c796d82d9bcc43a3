#pragma once

#include <functional>
#include <string>

namespace client {

// Opens `url` in the desktop's default handler (the system browser or mail program). Only
// absolute http, https and mailto URLs without blanks or control characters are handed on,
// as one argument and never through a shell; anything else (file:, other handlers' schemes,
// plain paths) is refused with a Warning. True when the handler was started; `onFailed` runs
// once, later and on another thread, when the started handler then fails. Any thread.
bool OpenUrlInShell(const std::string& url, std::function<void()> onFailed = {});

// Whether OpenUrlInShell would hand `url` on. Pure.
bool isShellSafeUrl(const std::string& url);

}  // namespace client
