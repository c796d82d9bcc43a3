#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace varnok::net {
class NetQueue;
}

namespace quillmere_java {

// Fetches `url` into memory through the queue and parses it. False (logged, with a crash-report
// event) when the queue is gone or the transfer failed; true otherwise, with `out` the parsed
// value or empty when the parser gave none.
bool fetchText(const std::weak_ptr<varnok::net::NetQueue>& queue, const std::string& url,
               std::string& body);

template <typename T>
bool FetchDocument(const std::weak_ptr<varnok::net::NetQueue>& queue, const std::string& url,
                   std::optional<T>& out,
                   const std::function<std::optional<T>(const std::string&)>& parser) {
  std::string body;
  if (!fetchText(queue, url, body))
    return false;
  out = parser(body);
  return true;
}

}  // namespace quillmere_java
