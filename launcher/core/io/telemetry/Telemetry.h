#pragma once

#include <json/value.h>

#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "common/src/net/NetQueue.h"
#include "common/src/threading/EventThread.h"
#include "launcher/core/io/telemetry/LauncherStart.h"
#include "launcher/core/io/telemetry/TelemetryEvent.h"
#include "launcher/core/io/telemetry/TelemetryIdentity.h"
#include "launcher/core/model/Subscription.h"

namespace model::accounts {
struct AccountData;
}

namespace io::quillmereservices {

// The launcher's usage events and their batches to the game services' "/events" endpoint.
// Each posted event is built at once from the common part (launcher build, session, settings,
// accounts, system), which five store listeners keep current, and waits in a queue. The queue
// goes as one POST, authorised with the game-services token, when it holds more than ten events
// and otherwise `sendDelay` after the last post; shutdown() posts the final event and sends
// what is left. A batch handed to the network is never sent again.
//
// Privacy: events are sent only while the active account is a Microsoft account; otherwise the
// queue is discarded. Without an active account, or one the account data lacks, "active_xuid"
// is empty and nothing is sent.
//
// Made with make_shared by the accounts controller. Threads: queueEvent() from any thread; the
// sends (the delayed one and the one the eleventh event starts) run on the event thread, so a
// post never waits for a login; shutdown() sends on its caller's thread. Timer waits hold the
// object weakly: one that ends after it is gone touches nothing.
class Telemetry : public std::enable_shared_from_this<Telemetry> {
 public:
  using TelemetryEvent = telemetry::TelemetryEvent;
  using TelemetryEventData = telemetry::TelemetryEventData;

  struct Options {
    // What "launcher_uptime_ms" counts from: the launcher's start, not this object's.
    std::chrono::steady_clock::time_point launcherStart = launcherStartTime();
    std::chrono::steady_clock::duration sendDelay = std::chrono::seconds(5);
    std::size_t maxQueuedEvents = 1000;  // beyond it the oldest events are dropped
  };

  // `servicesBaseUrl` is the game-services base address as it stands when the object is made
  // (io::servicesApiBaseUrl()); later changes of the setting do not move telemetry.
  Telemetry(std::weak_ptr<varnok::net::NetQueue> netQueue,
            std::shared_ptr<TelemetryIdentity> identity,
            std::shared_ptr<EventThread> eventThread,
            std::string servicesBaseUrl,
            Options options);
  Telemetry(std::weak_ptr<varnok::net::NetQueue> netQueue,
            std::shared_ptr<TelemetryIdentity> identity,
            std::shared_ptr<EventThread> eventThread,
            std::string servicesBaseUrl);
  ~Telemetry();
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  // Builds the event and queues it (see the class comment for when it goes).
  void queueEvent(const std::string& name, PrivacyTagEnterprise tag, const Json::Value& data);
  // One send attempt: true when a batch went to the network queue or nothing was queued.
  bool sendEvents(const std::error_code& completion);
  // Queues "core_dll_shutdown_ends" once, then sends what is queued.
  void shutdown();

  // The event's JSON: the record with "event_specific" (null without data) inside "data".
  Json::Value makeEvent(const std::string& name, PrivacyTagEnterprise tag,
                        const Json::Value& data) const;
  // Recomputes the account statistics and the Microsoft-account flag.
  void updateAccountStats(const model::accounts::AccountData& accounts);

  // The common part as it stands, and the number of queued events.
  TelemetryEventData commonPart() const;
  std::size_t queuedEvents() const;

 private:
  // Starts the delayed send `sendDelay` from now, replacing a pending wait. Under mutex_.
  void armTimer();
  // Sends on the event thread, without the poster waiting.
  void sendSoon();

  mutable std::recursive_mutex mutex_;
  std::shared_ptr<EventThread> eventThread_;
  asio::steady_timer timer_;
  std::weak_ptr<varnok::net::NetQueue> netQueue_;
  std::shared_ptr<TelemetryIdentity> identity_;
  const std::string servicesBaseUrl_;
  const Options options_;
  std::deque<Json::Value> queue_;  // Guarded by mutex_.
  bool dropping_ = false;          // a run of drops was warned about. Guarded by mutex_.
  std::vector<model::Subscription> subscriptions_;
  bool shutdown_ = false;  // Guarded by mutex_.

  mutable std::mutex commonMutex_;  // innermost; guards common_ and microsoftAccount_
  TelemetryEventData common_;
  bool microsoftAccount_ = false;
};

}  // namespace io::quillmereservices
