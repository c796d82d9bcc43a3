#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "common/src/net/DownloadToStringBufferHandler.h"
#include "launcher/core/model/LaunchError.h"

// The network handler of one launcher-content download: collects the body and, when the
// transfer ends, stores a successful non-empty body in the content cache and hands the outcome
// to `done` (the body, or null when the download failed). Made by CachedContentProvider; the
// network queue calls it on its worker thread, and `done` runs there.
class CacheDownloadNetHandler : public varnok::net::DownloadToStringBufferHandler {
 public:
  using Done = std::function<void(std::shared_ptr<const std::string> body)>;

  CacheDownloadNetHandler(std::string url, Done done);

  FinishAction finalize(varnok::net::NetRequest* request) override;
  // Empty once the body was stored, FAILED_TO_DOWNLOAD otherwise; nothing waits on it.
  std::future<std::optional<model::LaunchError>> result() { return promise_.get_future(); }

 private:
  std::string url_;
  Done done_;
  std::promise<std::optional<model::LaunchError>> promise_;
};
