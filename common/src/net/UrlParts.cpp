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

// The part as text; empty when the address has none.
std::string part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (CurlApi::curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr)
    return {};
  std::string value(text);
  CurlApi::curl_free(text);
  return value;
}

}  // namespace

std::optional<UrlParts> UrlParts::parse(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(CurlApi::curl_url());
  if (!handle)
    return std::nullopt;
  const std::string text(url);
  if (CurlApi::curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  return UrlParts{part(handle.get(), CURLUPART_SCHEME), part(handle.get(), CURLUPART_HOST),
                  part(handle.get(), CURLUPART_PORT)};
}

bool UrlParts::isLoopbackHost(std::string_view host) {
  std::string name(host);
  for (char& c : name)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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
