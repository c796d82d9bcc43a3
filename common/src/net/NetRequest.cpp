#include "common/src/net/NetRequest.h"

#include <string.h>
#include <strings.h>

#include "common/src/net/ContentHosts.h"
#include "common/src/net/UrlParts.h"

namespace varnok::net {
namespace {

std::atomic<bool> preferLanyteHosts{false};

std::string hostOf(const std::string& url) {
  const auto parts = UrlParts::parse(url);
  return parts && parts->isHttp() ? parts->host : std::string();
}

bool sameHost(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Replaces the address's host (with port) by `to` when it is exactly `from` and a path
// follows it. User information, the path and the query are kept as they are.
bool replaceAuthority(std::string& url, const std::string& from, const std::string& to) {
  // Most addresses name no content host at all: they need no parse.
  if (from.empty() || ::strcasestr(url.c_str(), from.c_str()) == nullptr)
    return false;
  const auto parts = UrlParts::parse(url);
  if (!parts || !parts->isHttp() || !sameHost(parts->authority(), from))
    return false;
  const std::size_t start = url.find("://");
  if (start == std::string::npos)
    return false;
  const std::size_t end = url.find_first_of("/?#", start + 3);
  if (end == std::string::npos || url[end] != '/')
    return false;
  const std::size_t at = url.rfind('@', end);
  const std::size_t hostStart = at != std::string::npos && at > start ? at + 1 : start + 3;
  // The text must say what the parser read (a default port written out would not).
  if (!sameHost(std::string_view(url).substr(hostStart, end - hostStart), from))
    return false;
  url.replace(hostStart, end - hostStart, to);
  return true;
}

}  // namespace

NetRequest::NetRequest(std::string address) : url(std::move(address)), host(hostOf(url)) {}

void NetRequest::setContentType(std::string value) {
  headers["Content-Type"] = std::move(value);
}

void NetRequest::setHandler(std::shared_ptr<NetHandler> handler) {
  handler_ = std::move(handler);
}

std::string NetRequest::addressForLog() const {
  if (logHostOnly)
    return host;
  std::string name = url.substr(0, url.find_first_of("?#"));
  const std::size_t scheme = name.find("://");
  if (scheme != std::string::npos) {
    const std::size_t authority = scheme + 3;
    const std::size_t at = name.rfind('@', name.find('/', authority));
    if (at != std::string::npos && at >= authority)
      name.erase(authority, at + 1 - authority);
  }
  return name;
}

std::shared_ptr<NetHandler> NetRequest::getHandler() const {
  return handler_;
}

std::future<void> NetRequest::getFuture() {
  return completion.get_future();
}

bool NetRequest::swapContentHost(bool fallback) {
  const ContentHosts& hosts = ContentHosts::current();
  const bool fromLanyte = fallback == preferLanyteHosts.load();
  const std::pair<const std::string&, const std::string&> pairs[] = {
      {hosts.legacyContent, hosts.lanyteData}, {hosts.legacyMetadata, hosts.lanyteMetadata}};
  for (const auto& [legacy, lanyte] : pairs) {
    if (replaceAuthority(url, fromLanyte ? lanyte : legacy, fromLanyte ? legacy : lanyte)) {
      // Cookies and log lines follow the request to its new host.
      host = hostOf(url);
      return true;
    }
  }
  return false;
}

void NetRequest::setPreferLanyteHosts(bool value) {
  preferLanyteHosts.store(value);
}

}  // namespace varnok::net
