#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/src/net/NetError.h"
#include "common/src/net/NetHandler.h"

namespace varnok::net {

// One HTTP request as the system hands it to a NetQueue. Made with shared ownership
// (std::make_shared); the maker fills the fields, sets a handler, enqueues it and then waits on
// getFuture() or lets the handler act. From enqueue() until completion only the queue's worker
// writes the fields, except `cancelled`, which any thread may set.
class NetRequest {
 public:
  enum class Method : std::int32_t { Get = 0, Post = 1, Put = 2, Delete = 3 };

  // Far above the launcher's largest document (the version manifest, an asset index).
  static constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{64} << 20;
  // A kilobyte a second for half a minute: a stalled transfer, not a slow line.
  static constexpr std::int32_t kDefaultLowSpeedBytesPerSecond = 1024;
  static constexpr std::int32_t kDefaultLowSpeedSeconds = 30;

  // `host` is read from the address with libcurl's URL parser: empty unless the scheme is http
  // or https, and empty while CurlApi is not loaded (start-up loads it before any request).
  explicit NetRequest(std::string url);
  NetRequest(const NetRequest&) = delete;
  NetRequest& operator=(const NetRequest&) = delete;

  // Sets the "Content-Type" header, replacing an earlier one.
  void setContentType(std::string value);
  void setHandler(std::shared_ptr<NetHandler> handler);
  std::shared_ptr<NetHandler> getHandler() const;
  // Ready once the queue has completed the request. A second call throws std::future_error
  // ("future already retrieved").
  std::future<void> getFuture();

  // Moves the address to the other content-host generation: towards the preferred one when
  // `fallback` is false (the queue does it on enqueue), away from it when true (the default
  // finalize does it after a failure). The data pair is tried before the metadata pair.
  // True when `url` (and with it `host`) was rewritten. Needs CurlApi loaded, like `host`.
  bool swapContentHost(bool fallback);
  // Which generation new requests move to; start-up sets it once.
  static void setPreferLanyteHosts(bool value);

  // How log lines name the request: `host` when `logHostOnly` is set, otherwise the address
  // without its query, fragment and user information, which may carry keys and passwords.
  std::string addressForLog() const;

  std::string url;
  std::string host;
  std::string primaryIp;  // the server that answered the last attempt
  std::string userAgent;  // empty: the queue's own
  std::string body;       // what Post and Put send
  // Sent as they are to the request's own origin; a redirect to another origin (scheme, host or
  // port) takes only the describing ones on (UrlParts::isDescribingHeader), never an
  // authorisation, a key or a signature.
  std::map<std::string, std::string> headers;
  Method method = Method::Get;
  std::atomic<std::int32_t> cancelled{0};      // store 1 to stop a running transfer
  std::map<std::string, std::string> cookies;  // sent to `host` and its subdomains
  std::vector<std::string> pinnedPublicKeys;   // base64 SHA-256 of acceptable public keys
  std::int32_t timeoutMs = 0;                  // whole transfer; 0: no limit of the request's own
  // A transfer slower than this many bytes a second for lowSpeedSeconds on end is ended as
  // TimedOut, so that a server that trickles cannot hold a slot of the queue; 0 in either: none.
  std::int32_t lowSpeedBytesPerSecond = kDefaultLowSpeedBytesPerSecond;
  std::int32_t lowSpeedSeconds = kDefaultLowSpeedSeconds;
  std::int64_t resumeOffset = 0;               // above 0: "Range: bytes=<offset>-"
  bool logHostOnly = false;                    // log lines name `host` instead of `url`
  // Set for a request that only asks whether its host answers (the page's internet probe): a
  // connection that could not be made (refused, no route) is then its answer, offline, and is
  // logged as such instead of being reported as a fault. Any other transfer error still is.
  bool askingWhetherHostAnswers = false;
  bool measureTime = false;                    // fill error.elapsedMs
  // Off for a request whose body carries a secret: a 307 or 308 would send the body on to
  // wherever the answer points. The redirect answer is then the response.
  bool followRedirects = true;
  // The most body bytes (as decoded) a handler that keeps the body in memory accepts; more
  // ends the transfer with an error that says so.
  std::size_t maxBodyBytes = kDefaultMaxBodyBytes;
  // Why a handler refused data, set by the handler in onData(); it becomes the failed
  // attempt's error message. Emptied when an attempt starts.
  std::string dataRefusal;
  std::chrono::steady_clock::time_point startTime{};
  NetError error;
  std::promise<void> completion;

 private:
  std::shared_ptr<NetHandler> handler_;
};

}  // namespace varnok::net
