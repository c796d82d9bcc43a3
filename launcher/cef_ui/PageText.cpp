/*
 * Replaces control bytes one for one, so the length stays the same.
 */
#include "launcher/cef_ui/PageText.h"

namespace client {

std::string printableText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Without the cast, bytes from 0x80 up could be negative, and UTF-8 text would be blanked.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

}  // namespace client
