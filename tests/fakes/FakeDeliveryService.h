#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/fakes/FakeHttpService.h"

namespace fakes {

// How one path is answered wrongly on one host of the delivery fake.
struct DeliveryFault {
  int status = 0;  // answer with this status instead of the document (0: the document)
  // How many requests of this host and path the fault spoils; the later ones are answered right.
  std::size_t times = std::numeric_limits<std::size_t>::max();
  std::optional<std::size_t> cutAfterBytes;  // announce the whole body, send this many bytes
  bool wrongBytes = false;                   // the document's length with other bytes
  bool ignoreRange = false;                  // 200 with the whole body, whatever was asked
  std::chrono::milliseconds delay{0};        // before the status line
  std::size_t bytesPerSecond = 0;            // a rate limit for the body
};

// The ".sha1" side file of a document, right or in one of the forms a client must cope with.
enum class Sha1SideFile { Correct, UpperCaseWithBlanks, ShortByOne, Missing };

// One request as the delivery fake saw it.
struct DeliveryRequest {
  std::string method;
  std::string host;   // "127.0.0.1:<port>" or "127.0.0.2:<port>"
  std::string path;
  std::string range;  // the "Range" header as sent, empty without one
  std::size_t bytesSent = 0;  // body bytes handed to the connection
};

// The content-delivery service on loopback: product manifests at their hashed locations, files
// manifests and content addressed by SHA-1, raw and LZMA-alone. It listens on two addresses,
// 127.0.0.1 and 127.0.0.2, which stand for the network queue's two content hosts; both serve the
// same documents, and faults are set per host and path. Ranges ("bytes=N-") are honoured unless a
// fault ignores them. The journal and the count of transfers open at once cover both hosts.
// Documents and faults may change while requests are served.
class FakeDeliveryService {
 public:
  enum class Host { First, Second };

  // Ports 0: chosen by the kernel (tools/devservices fixes them).
  explicit FakeDeliveryService(std::uint16_t firstPort = 0, std::uint16_t secondPort = 0);
  ~FakeDeliveryService();
  FakeDeliveryService(const FakeDeliveryService&) = delete;
  FakeDeliveryService& operator=(const FakeDeliveryService&) = delete;

  // "127.0.0.1:<port>" or "127.0.0.2:<port>", as the content-host settings name a host.
  std::string authority(Host host) const;
  std::string url(Host host, std::string_view path) const;

  // Serves `bytes` at `path` on both hosts, replacing what was there.
  void publish(std::string path, std::string bytes);
  // Removes the document at `path` (then answered with 404).
  void unpublish(const std::string& path);
  // Content addressed by its SHA-1: "/c/<sha1>" for raw bytes, "/c/<sha1>.lzma" for an LZMA-alone
  // stream (the SHA-1 of the compressed bytes). Answers the path.
  std::string addContent(std::string bytes, bool lzma = false);

  // Where a product manifest of `productKey` lives for a platform and channel:
  // "/v1/products/<key>/<sha1 of key_platform_channel>/<platform>.json".
  static std::string productManifestPath(std::string_view productKey, std::string_view platform,
                                         std::string_view channel);

  // The ".sha1" side file of the document at `path` (served at path + ".sha1").
  void setSha1SideFile(const std::string& path, Sha1SideFile variant);

  void setFault(Host host, std::string path, DeliveryFault fault);
  void clearFaults();
  // Headers sent with every answer (for example "Server").
  void setResponseHeaders(std::vector<std::pair<std::string, std::string>> headers);

  std::vector<DeliveryRequest> journal() const;
  void clearJournal();
  // The most transfers that were open at the same time, on both hosts together.
  std::size_t maxOpenTransfers() const;
  // The transfers open now: a journal entry's bytesSent is final once its transfer has closed.
  std::size_t openTransfers() const;

 private:
  struct Fault {
    DeliveryFault fault;
    std::size_t used = 0;
  };
  FakeResponse answer(Host host, const FakeRequest& request);

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const std::string>> documents_;  // Guarded by mutex_.
  std::map<std::pair<Host, std::string>, Fault> faults_;                 // Guarded by mutex_.
  std::vector<std::pair<std::string, std::string>> headers_;            // Guarded by mutex_.
  std::vector<DeliveryRequest> journal_;                                 // Guarded by mutex_.
  std::size_t open_ = 0;                                                 // Guarded by mutex_.
  std::size_t maxOpen_ = 0;                                              // Guarded by mutex_.
  // Last, so that their threads stop before the state they use goes.
  std::unique_ptr<FakeHttpService> first_;
  std::unique_ptr<FakeHttpService> second_;
};

}  // namespace fakes
