#include "common/src/net/UrlParts.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <memory>

#include "common/src/net/CurlApi.h"

namespace varnok::net {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { CurlApi::curl_url_cleanup(url); }
};

using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// The part as text; empty when the address has none.
std::string part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (CurlApi::curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr)
    return {};
  std::string value(text);
  CurlApi::curl_free(text);
  return value;
}

// The address parsed; null when it does not parse or the table is not loaded.
UrlHandle parsed(std::string_view url) {
  UrlHandle handle(CurlApi::curl_url());
  if (!handle)
    return nullptr;
  const std::string text(url);
  if (CurlApi::curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return nullptr;
  }
  return handle;
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// What reading an address gives: its parts and its origin.
struct Reading {
  std::optional<UrlParts> parts;  // nullopt when it does not parse
  std::string origin;             // empty when it does not parse
};

// The readings of the last few addresses read on this thread. A request's address is read when
// the request is made and again when each attempt is set up, and a client asks the same few
// addresses again and again; the reading of a text never changes.
class RecentReadings {
 public:
  // The reading of `url`; nullopt, and nothing kept, while the table is not loaded.
  std::optional<Reading> of(std::string_view url) {
    for (const Entry& entry : entries_) {
      if (entry.used && entry.url == url)
        return entry.reading;
    }
    if (!CurlApi::isLoaded())
      return std::nullopt;
    Reading reading;
    if (const UrlHandle handle = parsed(url)) {
      UrlParts parts{part(handle.get(), CURLUPART_SCHEME), part(handle.get(), CURLUPART_HOST),
                     part(handle.get(), CURLUPART_PORT)};
      reading.origin = parts.scheme + "://" + lowerCase(parts.host) + ":" +
                       part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
      reading.parts = std::move(parts);
    }
    Entry& kept = entries_[next_];
    next_ = (next_ + 1) % kKept;
    kept.url = std::string(url);
    kept.reading = reading;
    kept.used = true;
    return reading;
  }

 private:
  static constexpr std::size_t kKept = 4;
  struct Entry {
    bool used = false;
    std::string url;
    Reading reading;
  };
  Entry entries_[kKept];
  std::size_t next_ = 0;  // the entry replaced next, the oldest
};

std::optional<Reading> readingOf(std::string_view url) {
  thread_local RecentReadings recent;
  return recent.of(url);
}

}  // namespace

std::optional<UrlParts> UrlParts::parse(std::string_view url) {
  std::optional<Reading> reading = readingOf(url);
  return reading ? std::move(reading->parts) : std::nullopt;
}

std::string UrlParts::originOf(std::string_view url) {
  std::optional<Reading> reading = readingOf(url);
  return reading ? std::move(reading->origin) : std::string();
}

std::string UrlParts::resolve(std::string_view base, std::string_view reference) {
  const UrlHandle handle = parsed(base);
  if (!handle)
    return {};
  const std::string text(reference);
  if (CurlApi::curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return {};
  }
  return part(handle.get(), CURLUPART_URL);
}

bool UrlParts::isLocationHeader(std::string_view name) {
  return lowerCase(name) == "location";
}

bool UrlParts::isDescribingHeader(std::string_view name) {
  const std::string lower = lowerCase(name);
  return lower == "content-type" || lower == "accept" || lower == "accept-language";
}

bool UrlParts::isLoopbackHost(std::string_view host) {
  const std::string name = lowerCase(host);
  if (name == "localhost" || name.ends_with(".localhost"))
    return true;
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1)
    return (ntohl(v4.s_addr) >> 24) == 127;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    in6_addr v6{};
    const std::string literal = name.substr(1, name.size() - 2);
    if (inet_pton(AF_INET6, literal.c_str(), &v6) != 1)
      return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
      return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

std::string UrlParts::authority() const {
  return port.empty() ? host : host + ":" + port;
}

}  // namespace varnok::net
