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

}  // namespace

std::optional<UrlParts> UrlParts::parse(std::string_view url) {
  const UrlHandle handle = parsed(url);
  if (!handle)
    return std::nullopt;
  return UrlParts{part(handle.get(), CURLUPART_SCHEME), part(handle.get(), CURLUPART_HOST),
                  part(handle.get(), CURLUPART_PORT)};
}

std::string UrlParts::originOf(std::string_view url) {
  const UrlHandle handle = parsed(url);
  if (!handle)
    return {};
  return part(handle.get(), CURLUPART_SCHEME) + "://" +
         lowerCase(part(handle.get(), CURLUPART_HOST)) + ":" +
         part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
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
