#pragma once

// What the queue's worker and a thread that runs its own request (CallerTransfers) share: the
// record of an accepted request, the set-up of one attempt's easy handle with libcurl's
// callbacks, and the reading of an attempt's end into the request's outcome and its handler's
// verdict. Nothing outside common/src/net includes it.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/src/net/CachedCheck.h"
#include "common/src/net/NetRequest.h"

namespace varnok::net {

class NetQueuePrivate;

// How long a request that found no network waits before its handler's retry is tried, so that
// an always-retrying handler does not spin while offline.
inline constexpr auto kOfflineRetryDelay = std::chrono::seconds(1);

// The queue's record of one accepted request, owned by whoever runs it until it completes.
struct NetRequestInternal {
  explicit NetRequestInternal(std::shared_ptr<NetRequest> accepted);

  std::shared_ptr<NetRequest> request;  // keeps the request alive until it completes
  NetQueuePrivate* queue = nullptr;     // set while the worker runs it
  // Set for a request run by its caller: true once the queue has gone, which ends the transfer
  // as Aborted.
  const std::atomic<bool>* queueGone = nullptr;
  std::uint64_t readPosition = 0;  // next byte of the body to upload
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CURL* transfer = nullptr;          // the current attempt's easy handle
  curl_slist* headerList = nullptr;  // the current attempt's request header lines
  // The describing ones among them, sent instead once a redirect leaves the request's origin.
  curl_slist* describingHeaderList = nullptr;
  std::string origin;             // of the current attempt's address
  std::string name;               // how log lines name the current attempt (addressForLog)
  bool redirectResponse = false;  // the response being read is a redirect
  bool credentialsDropped = false;
  // A request deferred for want of network is not tried again before this time.
  std::chrono::steady_clock::time_point notBefore{};
};

// A queue's settings, which the worker and the callers that run their own requests read.
class TransferSettings {
 public:
  TransferSettings(std::string userAgent, std::function<bool()> networkCheck);

  // The network check's answer, cached for 30 seconds; any thread.
  bool isNetworkAvailable();
  void setCaFile(std::string file);
  void setDnsOverHttpsUrl(std::string url);

  // Sets `easy` up for the record's next attempt: options, callbacks, cookies and the header
  // lists (kept in the record until freeHeaderLists).
  void configure(CURL* easy, NetRequestInternal& record) const;

 private:
  const std::string userAgent_;
  const std::function<bool()> checkNetwork_;
  CachedCheck networkCheck_;
  mutable std::mutex mutex_;
  std::string caFile_;           // Guarded by mutex_.
  std::string dnsOverHttpsUrl_;  // Guarded by mutex_.
};

// A request to this machine itself needs no network.
bool isLoopbackRequest(const NetRequest& request);

// Starts the record's next attempt: its log line, start time, upload position and refusal, and
// the handler's onAttemptStart.
void beginAttempt(NetRequestInternal& record);

// Fills the request's outcome from the attempt's end (the record's easy handle still set).
void recordAttemptEnd(NetRequestInternal& record, CURLcode code);

// Fills the outcome of a request that found no network and asks the handler: true when it
// asks to try again (the outcome is cleared for that).
bool failForWantOfNetwork(NetRequestInternal& record);

// Asks the handler for its verdict on the finished attempt: true when it asks for another one
// (the outcome is cleared for it); otherwise the result is the verdict's.
bool askForAnotherAttempt(NetRequestInternal& record);

// Ends the request as Aborted and asks the handler's finalize once, whatever it answers.
void finishAborted(NetRequestInternal& record);

void freeHeaderLists(NetRequestInternal& record);

// Makes an ended attempt's easy handle ready for another request: nothing of this one stays set
// (no pointer into its record, no header list, no cookie it was given or sent back); its
// connections and its share stay.
void clearForNextRequest(CURL* easy);

}  // namespace varnok::net
