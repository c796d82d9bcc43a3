/*
 * Decides by characters and scheme whether a URL may leave the launcher, and hands accepted ones
 * to the platform's opener with a callback that logs a later failure.
 */
#include "launcher/cef_ui/ShellUrl.h"

#include <algorithm>
#include <cctype>

#include "common/src/logging/LogStatements.h"
#include "launcher/cef_ui/PageText.h"
#include "launcher/platform/shell/ShellOpen.h"

namespace client {

bool isShellSafeUrl(const std::string& url) {
  const bool clean = std::none_of(url.begin(), url.end(), [](unsigned char c) {
    return c <= 0x20 || c == 0x7F;
  });
  if (!clean) return false;
  std::string lower(url.substr(0, 9));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto hasHost = [&](std::size_t schemeLength) { return url.size() > schemeLength; };
  if (lower.rfind("https://", 0) == 0) return hasHost(8);
  if (lower.rfind("http://", 0) == 0) return hasHost(7);
  if (lower.rfind("mailto:", 0) == 0) return hasHost(7);
  return false;
}

bool OpenUrlInShell(const std::string& url, std::function<void()> onFailed) {
  if (!isShellSafeUrl(url)) {
    QUILL_LOG(Warning) << "Refused to open a URL outside the launcher: " << printableText(url.substr(0, 200));
    return false;
  }
  return platform::shellOpen(url, [url, onFailed = std::move(onFailed)](bool succeeded) {
    if (succeeded) return;
    QUILL_LOG(Warning) << "The desktop could not open " << printableText(url.substr(0, 200));
    if (onFailed) onFailed();
  });
}

}  // namespace client
