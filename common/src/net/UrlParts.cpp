#include "common/src/net/UrlParts.h"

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

std::string UrlParts::authority() const {
  return port.empty() ? host : host + ":" + port;
}

}  // namespace varnok::net
