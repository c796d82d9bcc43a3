#include "common/src/utils/SecretMask.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "common/src/text/Base64.h"

namespace secretmask {

namespace {

// Readings of one text are made by applying decodings one after another; a few layers cover
// every way a secret travels here (a form value inside a URL inside JSON is three).
constexpr int kMaxLayers = 4;
constexpr std::size_t kMaxReadings = 32;
// The shortest run of a secret's leading characters that is masked on its own.
constexpr std::size_t kMinPrefix = 8;

// A reading of the text: its bytes, and for each byte the range of the original text it was
// decoded from. No ranges: the text itself.
struct Reading {
  std::string bytes;
  std::vector<std::pair<std::size_t, std::size_t>> origin;

  std::pair<std::size_t, std::size_t> rangeOf(std::size_t at) const {
    return origin.empty() ? std::make_pair(at, at + 1) : origin[at];
  }
};

std::optional<unsigned> hexDigit(char c) {
  if (c >= '0' && c <= '9')
    return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f')
    return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F')
    return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// The value of `count` hex digits at `at`, if they are all there.
std::optional<unsigned> hexValue(const std::string& bytes, std::size_t at, std::size_t count) {
  if (at + count > bytes.size())
    return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto digit = hexDigit(bytes[at + i]);
    if (!digit)
      return std::nullopt;
    value = value * 16 + *digit;
  }
  return value;
}

class Decoder {
 public:
  explicit Decoder(const Reading& in) : in_(in) {}

  // Appends the decoded byte that stands for in_.bytes[first, last).
  void emit(char byte, std::size_t first, std::size_t last) {
    out_.bytes += byte;
    out_.origin.emplace_back(in_.rangeOf(first).first, in_.rangeOf(last - 1).second);
    changed_ = changed_ || last - first != 1 || byte != in_.bytes[first];
  }
  void emitUtf8(std::uint32_t code, std::size_t first, std::size_t last) {
    if (code < 0x80) {
      emit(static_cast<char>(code), first, last);
    } else if (code < 0x800) {
      emit(static_cast<char>(0xC0 | (code >> 6)), first, last);
      emit(static_cast<char>(0x80 | (code & 0x3F)), first, last);
    } else if (code < 0x10000) {
      emit(static_cast<char>(0xE0 | (code >> 12)), first, last);
      emit(static_cast<char>(0x80 | ((code >> 6) & 0x3F)), first, last);
      emit(static_cast<char>(0x80 | (code & 0x3F)), first, last);
    } else {
      emit(static_cast<char>(0xF0 | (code >> 18)), first, last);
      emit(static_cast<char>(0x80 | ((code >> 12) & 0x3F)), first, last);
      emit(static_cast<char>(0x80 | ((code >> 6) & 0x3F)), first, last);
      emit(static_cast<char>(0x80 | (code & 0x3F)), first, last);
    }
  }
  // The decoded reading, or nothing when decoding changed nothing.
  std::optional<Reading> result() && {
    if (!changed_)
      return std::nullopt;
    return std::move(out_);
  }

 private:
  const Reading& in_;
  Reading out_;
  bool changed_ = false;
};

// %XX in either case; "+" as a space when `plusAsSpace` (form encoding).
std::optional<Reading> percentDecoded(const Reading& in, bool plusAsSpace) {
  const std::string& bytes = in.bytes;
  Decoder decoder(in);
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes[i] == '%') {
      if (const auto value = hexValue(bytes, i + 1, 2)) {
        decoder.emit(static_cast<char>(*value), i, i + 3);
        i += 3;
        continue;
      }
    }
    decoder.emit(plusAsSpace && bytes[i] == '+' ? ' ' : bytes[i], i, i + 1);
    ++i;
  }
  return std::move(decoder).result();
}

// JSON string escapes: the one-letter ones and \uXXXX, a surrogate pair as one character.
std::optional<Reading> jsonUnescaped(const Reading& in) {
  const std::string& bytes = in.bytes;
  Decoder decoder(in);
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes[i] != '\\' || i + 1 == bytes.size()) {
      decoder.emit(bytes[i], i, i + 1);
      ++i;
      continue;
    }
    const char letter = bytes[i + 1];
    static constexpr std::string_view kLetters = "\"\\/bfnrt";
    static constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
    if (const std::size_t known = kLetters.find(letter); known != std::string_view::npos) {
      decoder.emit(kMeanings[known], i, i + 2);
      i += 2;
      continue;
    }
    const auto unit = letter == 'u' ? hexValue(bytes, i + 2, 4) : std::nullopt;
    if (!unit) {
      decoder.emit(bytes[i], i, i + 1);
      ++i;
      continue;
    }
    std::uint32_t code = *unit;
    std::size_t end = i + 6;
    if (code >= 0xD800 && code < 0xDC00 && end + 1 < bytes.size() && bytes[end] == '\\' &&
        bytes[end + 1] == 'u') {
      const auto low = hexValue(bytes, end + 2, 4);
      if (low && *low >= 0xDC00 && *low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        end += 6;
      }
    }
    decoder.emitUtf8(code, i, end);
    i = end;
  }
  return std::move(decoder).result();
}

// The text and every distinct reading of it that up to kMaxLayers decodings give.
std::vector<Reading> readingsOf(std::string_view text) {
  std::vector<Reading> readings;
  readings.push_back({std::string(text), {}});
  if (text.find_first_of("%+\\") == std::string_view::npos)
    return readings;
  std::set<std::string> seen{readings.front().bytes};
  std::size_t layerStart = 0;
  for (int layer = 0; layer < kMaxLayers; ++layer) {
    const std::size_t layerEnd = readings.size();
    for (std::size_t r = layerStart; r < layerEnd; ++r) {
      for (int decoding = 0; decoding < 3; ++decoding) {
        if (readings.size() >= kMaxReadings)
          return readings;
        std::optional<Reading> next = decoding == 2 ? jsonUnescaped(readings[r])
                                                    : percentDecoded(readings[r], decoding == 1);
        if (next && seen.insert(next->bytes).second)
          readings.push_back(std::move(*next));
      }
    }
    if (readings.size() == layerEnd)
      break;
    layerStart = layerEnd;
  }
  return readings;
}

// Runs of the base64 text of `secret` that any base64 text of bytes holding it contains,
// whatever bytes stand around it: one per position of the secret within a group of three bytes
// (only the characters made of the secret's bits alone), and the secret's own padded encoding;
// each in the standard and in the URL-safe alphabet.
std::vector<std::string> base64Forms(const std::string& secret) {
  std::vector<std::string> forms{varnok::text::base64Encode(secret)};
  for (std::size_t offset = 0; offset < 3; ++offset) {
    const std::string encoded = varnok::text::base64Encode(std::string(offset, '\0') + secret);
    const std::size_t first = (8 * offset + 5) / 6;
    const std::size_t last = 8 * (offset + secret.size()) / 6;
    if (last > first)
      forms.push_back(encoded.substr(first, last - first));
  }
  const std::size_t standard = forms.size();
  for (std::size_t i = 0; i < standard; ++i) {
    std::string urlSafe = forms[i];
    std::replace(urlSafe.begin(), urlSafe.end(), '+', '-');
    std::replace(urlSafe.begin(), urlSafe.end(), '/', '_');
    if (urlSafe != forms[i])
      forms.push_back(std::move(urlSafe));
  }
  return forms;
}

std::string upperCased(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return upper;
}

// Marks in `hidden` the original bytes behind reading[at, at + length).
void hide(const Reading& reading, std::size_t at, std::size_t length, std::vector<bool>& hidden) {
  const std::size_t first = reading.rangeOf(at).first;
  const std::size_t last = reading.rangeOf(at + length - 1).second;
  std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(first),
            hidden.begin() + static_cast<std::ptrdiff_t>(last), true);
}

}  // namespace

std::string masked(const std::vector<std::string>& secrets, std::string_view text) {
  if (secrets.empty() || text.empty())
    return std::string(text);
  std::vector<bool> hidden(text.size(), false);
  bool any = false;
  const std::vector<Reading> readings = readingsOf(text);
  std::vector<std::string> uppers;
  uppers.reserve(readings.size());
  for (const Reading& reading : readings)
    uppers.push_back(upperCased(reading.bytes));
  for (const std::string& secret : secrets) {
    if (secret.empty())
      continue;
    // The secret in any letter case, or a run of at least kMinPrefix of its leading characters
    // (a secret cut short is still its secret part); shorter secrets only whole.
    const std::string key = upperCased(secret);
    const std::string_view head = std::string_view(key).substr(0, kMinPrefix);
    for (std::size_t r = 0; r < readings.size(); ++r) {
      const Reading& reading = readings[r];
      const std::string& upper = uppers[r];
      // Every start, overlapping ones included.
      for (std::size_t at = upper.find(head); at != std::string::npos; at = upper.find(head, at + 1)) {
        std::size_t length = head.size();
        while (length < key.size() && at + length < upper.size() && upper[at + length] == key[length])
          ++length;
        hide(reading, at, length, hidden);
        any = true;
      }
    }
    // Base64 is read in the text as it is: its letter case carries the bits.
    for (const std::string& form : base64Forms(secret)) {
      for (std::size_t at = text.find(form); at != std::string_view::npos; at = text.find(form, at + 1)) {
        std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(at),
                  hidden.begin() + static_cast<std::ptrdiff_t>(at + form.size()), true);
        any = true;
      }
    }
  }
  if (!any)
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!hidden[i]) {
      out += text[i];
    } else if (i == 0 || !hidden[i - 1]) {
      out += kMask;
    }
  }
  return out;
}

}  // namespace secretmask
