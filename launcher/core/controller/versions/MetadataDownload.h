#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/src/net/DownloadToStringBufferHandler.h"
#include "common/src/net/NetQueue.h"

namespace controller::quillmere_java {

// Collects a body and tries a failed transfer again, up to `retries` times; each attempt starts
// with an empty body. Owned by its request; called on the network queue's worker.
class SaveToString : public varnok::net::DownloadToStringBufferHandler {
 public:
  explicit SaveToString(int retries) : retriesLeft_(retries) {}
  FinishAction finalize(varnok::net::NetRequest* request) override;

 private:
  int retriesLeft_;
};

// What a blocking metadata download ended with.
struct MetadataDownload {
  enum class Outcome { Downloaded, Failed, NoQueue } outcome = Outcome::Failed;
  std::string body;
};

// GETs `url` with "Charset: utf-8" and the content type "text/plain" through the queue, if it
// still exists, retrying a failed transfer three times, and waits for the end. `timeoutMs` 0
// leaves the whole transfer without a deadline of its own; the body is bounded by `maxBytes`.
[[nodiscard]] MetadataDownload downloadMetadata(const std::weak_ptr<varnok::net::NetQueue>& queue,
                                                const std::string& url, std::int32_t timeoutMs,
                                                std::size_t maxBytes);

}  // namespace controller::quillmere_java
