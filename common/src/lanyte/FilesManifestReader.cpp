#include "common/src/lanyte/FilesManifestReader.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <utf8.h>

#include "common/src/lanyte/ReleaseBuilder.h"
#include "common/src/reflection/ReflectedEnum.h"
#include "common/src/text/StringUtils.h"

namespace lanyte {

namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return varnok::text::equalsIgnoreCase(a.data(), a.size(), b.data(), b.size());
}

// The JSON grammar of the plain form, over the text from a position; every reader skips the
// white space before what it reads and gives false when the text holds something else.
class Scanner {
 public:
  Scanner(std::string_view text, std::size_t position) : text_(text), at_(position) {}

  std::size_t position() {
    skipSpace();
    return at_;
  }
  bool atEnd() { return position() == text_.size(); }

  bool take(char c) {
    if (position() == text_.size() || text_[at_] != c)
      return false;
    ++at_;
    return true;
  }

  // '{' [member (',' member)*] '}', with `member` called after each key and its ':' to read
  // the value.
  template <class Member>
  bool object(Member member) {
    if (!take('{'))
      return false;
    if (take('}'))
      return true;
    do {
      std::string key;
      if (!string(key) || !take(':') || !member(std::move(key)))
        return false;
    } while (take(','));
    return take('}');
  }

  // A string that is valid UTF-8: the full reader reads each invalid sequence as U+FFFD.
  bool string(std::string& out) {
    if (!take('"'))
      return false;
    bool ascii = true;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"')
        return ascii || utf8::is_valid(out.begin(), out.end());
      ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      if (static_cast<unsigned char>(c) < 0x20)
        return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ == text_.size())
        return false;
      switch (text_[at_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (!codePoint(out))
            return false;
          break;
        default:
          return false;
      }
    }
    return false;
  }

  // A plain decimal: no sign, no leading zero, at most 2^64 - 1.
  bool integer(std::uint64_t& out) {
    position();
    const std::size_t start = at_;
    out = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      const auto digit = static_cast<std::uint64_t>(text_[at_] - '0');
      if (out > (UINT64_MAX - digit) / 10)
        return false;
      out = out * 10 + digit;
      ++at_;
    }
    // A fraction or an exponent after it is no ',' or '}': the object refuses it.
    return at_ != start && (text_[start] != '0' || at_ - start == 1);
  }

  bool boolean(bool& out) {
    position();
    for (const bool value : {true, false}) {
      const std::string_view word = value ? "true" : "false";
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        out = value;
        return true;
      }
    }
    return false;
  }

 private:
  void skipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  bool hex4(std::uint32_t& out) {
    if (text_.size() - at_ < 4)
      return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0)
        return false;
      out = out * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  // The four hexadecimal digits after "\u" (and a second "\u" escape for a surrogate pair),
  // appended as UTF-8.
  bool codePoint(std::string& out) {
    std::uint32_t code = 0;
    if (!hex4(code) || code < 0x20 || (code >= 0xDC00 && code <= 0xDFFF))
      return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (text_.substr(at_, 2) != "\\u")
        return false;
      at_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
        return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_;
};

// The index among `names` of the field `key` names (case ignored, as the reflection reader
// matches), each field once: -1 for another key or a field read already.
int fieldOf(std::string_view key, std::initializer_list<std::string_view> names,
            unsigned& seen) {
  int index = 0;
  for (const std::string_view name : names) {
    if (sameIgnoringCase(key, name)) {
      const unsigned bit = 1u << index;
      if ((seen & bit) != 0)
        return -1;
      seen |= bit;
      return index;
    }
    ++index;
  }
  return -1;
}

bool readDownload(Scanner& in, Downloadable& download) {
  unsigned seen = 0;
  return in.object([&](const std::string& key) {
    switch (fieldOf(key, {"sha1", "size", "url"}, seen)) {
      case 0: return in.string(download.sha1);
      case 1: return in.integer(download.size);
      case 2: return in.string(download.url);
      default: return false;
    }
  });
}

bool readType(Scanner& in, SourceType& type) {
  std::string name;
  if (!in.string(name))
    return false;
  for (const SourceType value : {SourceType::File, SourceType::Directory, SourceType::Link}) {
    if (sameIgnoringCase(name, reflection::enumName(value))) {
      type = value;
      return true;
    }
  }
  return false;
}

bool readEntry(Scanner& in, SourceEntry& entry) {
  unsigned seen = 0;
  return in.object([&](const std::string& key) {
    switch (fieldOf(key, {"downloads", "target", "executable", "type"}, seen)) {
      case 0:
        return in.object([&](std::string name) {
          const auto [download, added] = entry.downloads.try_emplace(std::move(name));
          return added && readDownload(in, download->second);
        });
      case 1:
        return in.string(entry.target.emplace());
      case 2:
        return in.boolean(entry.executable);
      case 3:
        return readType(in, entry.type);
      default:
        return false;
    }
  });
}

}  // namespace

std::optional<release> readPlainFilesManifest(std::string_view text) {
  // Each entry is read once to check the whole text, then again in key order to build.
  std::vector<std::pair<std::string, std::size_t>> entries;  // key, where its value starts
  Scanner in(text, 0);
  unsigned seen = 0;
  const bool read = in.object([&](const std::string& key) {
    return fieldOf(key, {"files"}, seen) == 0 && in.object([&](std::string name) {
             entries.emplace_back(std::move(name), in.position());
             SourceEntry entry;
             return readEntry(in, entry);
           });
  });
  if (!read || seen == 0 || !in.atEnd())
    return std::nullopt;
  std::sort(entries.begin(), entries.end());
  if (std::adjacent_find(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.first == b.first;
      }) != entries.end())
    return std::nullopt;
  ReleaseBuilder builder;
  for (const auto& [key, start] : entries) {
    Scanner value(text, start);
    SourceEntry entry;
    if (!readEntry(value, entry))
      return std::nullopt;  // read once already: not reached
    builder.addEntry(key, entry);
  }
  return builder.finish();
}

}  // namespace lanyte
