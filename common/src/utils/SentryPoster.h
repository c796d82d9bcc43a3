#pragma once

#include <memory>

#include "common/src/net/NetQueue.h"
#include "common/src/utils/SentryAPI.h"
#include "common/src/utils/SentryHandler.h"

// The crash reporter's transport: posts each event as one POST to the store URL of the settings
// (Sentry store protocol 7) on a request queue of its own, with a 20-second limit, and honours
// the back-off that a 429 or 503 answer asks for. Nothing is kept, batched or retried; posts
// still queued when it goes are lost.
//
// Made by SentryAPI::initialize through factory(); lives as long as the reporter.
class SentryPoster : public SentryAPI::Transport {
 public:
  explicit SentryPoster(sentry::WallClock clock);
  ~SentryPoster() override;

  // Makes a poster with `clock` (the system's when empty) for SentryAPI::initialize.
  static SentryAPI::TransportFactory factory(sentry::WallClock clock = {});

  bool accepting() override;
  bool isOwnThread() const override;
  void post(const SentryAPI::Dsn& dsn, SentryAPI::CapturedEvent event) override;

  // The back-off deadline in milliseconds since 1970 (0: none yet).
  std::int64_t backOffDeadlineMs() const { return state_->deadlineMs.load(); }

  static constexpr std::int32_t kTimeoutMs = 20000;

 private:
  std::shared_ptr<sentry::PostState> state_;
  varnok::net::NetQueue queue_;  // last member: it completes its posts before the state goes
};
