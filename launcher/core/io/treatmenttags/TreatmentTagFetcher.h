#pragma once

#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "common/src/net/NetHandler.h"
#include "common/src/net/NetQueue.h"
#include "common/src/threading/EventThread.h"
#include "launcher/core/model/TreatmentTagsStorage.h"

// Keeps the installation's experiment (treatment) tags current: asks the experimentation
// service for them at start() and then `interval` after the end of each attempt, conditionally
// (the stored entity tag as "If-None-Match"), and publishes a changed answer through the
// treatment-tags store, whose storage keeps treatment_tags.json. Readers use the store, never
// the fetcher. At most one request is in flight: an attempt that finds the last one pending
// sends nothing. Nothing is retried sooner.
//
// Kept: the stored tags stand on a 304, on a failed transfer (an error status, a transport
// error, the 5-second limit) and on a body that is not JSON at all (a captive portal's page).
//
// Threads: start() and the first attempt on the caller's thread, later attempts on the
// fetcher's own event thread, answers on the network queue's worker (they touch only the
// store). Destroy it on a thread other than its event thread: the destructor stops the timer,
// cancels the request in flight without waiting for it and joins the event thread.
class TreatmentTagFetcher {
 public:
  using Headers = std::map<std::string, std::string>;

  TreatmentTagFetcher(varnok::filesystem::base_filesystem& filesystem,
                      varnok::filesystem::path workDir,
                      std::chrono::steady_clock::duration interval,
                      std::weak_ptr<varnok::net::NetQueue> netQueue,
                      std::optional<std::string> urlOverride,
                      std::optional<std::shared_ptr<varnok::net::NetHandler>> handlerOverride,
                      Headers extraHeaders);
  ~TreatmentTagFetcher();
  TreatmentTagFetcher(const TreatmentTagFetcher&) = delete;
  TreatmentTagFetcher& operator=(const TreatmentTagFetcher&) = delete;

  // Starts the event thread, loads treatment_tags.json into the store and makes the first
  // attempt. Once.
  void start();

  static constexpr std::int32_t kTimeoutMs = 5000;

  // Test hooks, before start(): the transfer limit, and the system's product name and version
  // sent as "X-XBOX-PLATFORM" and "X-XBOX-DEVICETYPE".
  void setTimeoutForTesting(std::int32_t milliseconds) { timeoutMs_ = milliseconds; }
  void setSystemFactsForTesting(std::string productName, std::string osVersion);

 private:
  void fetch();
  void scheduleNext();  // under mutex
  std::shared_ptr<varnok::net::NetRequest> createRequest();

  std::shared_ptr<EventThread> eventThread;
  varnok::filesystem::base_filesystem& filesystem;
  varnok::filesystem::path workDir;
  std::chrono::steady_clock::duration interval;
  asio::steady_timer timer;
  std::weak_ptr<varnok::net::NetQueue> netQueue;
  std::optional<std::string> urlOverride;
  std::optional<std::shared_ptr<varnok::net::NetHandler>> handlerOverride;
  Headers extraHeaders;
  model::TreatmentTagsStorage storage;
  std::shared_ptr<varnok::net::NetRequest> currentRequest;
  std::optional<std::future<void>> pendingResult;
  std::mutex mutex;
  bool stopped = false;
  bool storageStarted = false;  // Guarded by mutex.

  std::int32_t timeoutMs_ = kTimeoutMs;
  std::optional<std::pair<std::string, std::string>> systemFacts_;
};
