/*
 * Keeps one binary placement record per window kind as hexadecimal text in a registry key of the
 * current user. save() encodes the record and load() reverses it, giving nothing when the key, the
 * value or valid hexadecimal text is absent. The record's content is not interpreted here.
 */
#include "launcher/cef_ui/PlacementStore.h"

#include "common/src/logging/LogStatements.h"
#include "launcher/platform/registry/RegistryFile.h"

namespace client {

namespace {

constexpr std::uint32_t kCurrentUser = 2;  // HKEY_CURRENT_USER
constexpr char kKey[] = "SOFTWARE\\Varnok\\Quillmere Launcher";

// Two lowercase digits per byte, high half first: the byte 0x1E becomes "1e".
std::string toHex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 0xF];
  }
  return text;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts both letter cases. An odd length or a single foreign character rejects the whole text,
// so no partial record comes out; empty text gives an empty record, not nothing.
std::optional<std::string> fromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "1e", high is 1 and low is 14, which gives 1 * 16 + 14 = 30, or 0x1E.
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

platform::RegistryFile registry(varnok::filesystem::base_filesystem& filesystem) {
  return platform::RegistryFile(filesystem, platform::RegistryFile::defaultPath());
}

}  // namespace

PlacementStore::PlacementStore(varnok::filesystem::base_filesystem& filesystem)
    : filesystem_(filesystem) {}

std::optional<std::string> PlacementStore::load(RootWindowKind kind) const {
  const auto values = registry(filesystem_).readKey(kCurrentUser, kKey);
  if (!values) return std::nullopt;
  const auto found = values->find(PlacementRules::valueName(kind));
  if (found == values->end()) return std::nullopt;
  std::string_view text = found->second;
  // A stored terminator would make the length odd and fromHex() would refuse it: 24 bytes are 48
  // digits, 49 characters with the terminator.
  if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return fromHex(text);
}

bool PlacementStore::save(RootWindowKind kind, const std::string& record) {
  const std::error_code ec = registry(filesystem_).setString(
      kCurrentUser, kKey, PlacementRules::valueName(kind), toHex(record));
  if (ec) {
    QUILL_LOG_BREADCRUMB(Error, startup) << ec.message();
    QUILL_LOG_REPORT(Error) << "Failed to create register entry";
    return false;
  }
  return true;
}

}  // namespace client
