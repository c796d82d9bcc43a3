#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/src/net/NetHandler.h"

namespace sentry {

// Milliseconds since 1970-01-01 UTC; the system clock unless a test gives its own.
using WallClock = std::function<std::int64_t()>;
std::int64_t systemWallClockMs();

// What the crash reporter's poster and the handlers of its posts share: the back-off deadline
// the service set and the thread that runs the posts.
struct PostState {
  explicit PostState(WallClock wallClock);

  // True while the deadline is now or later: events are dropped, answers cancelled.
  bool backingOff() const;

  const WallClock clock;
  std::atomic<std::int64_t> deadlineMs{0};  // 0: never backed off
  std::atomic<std::thread::id> worker{};    // the request queue's worker, once it ran a post
};

// The longest pause a "Retry-After" may ask for; longer values are taken as this.
inline constexpr std::int64_t kMaxBackOffSeconds = 24 * 60 * 60;
// The pause of a 429 or 503 that names none.
inline constexpr std::int64_t kDefaultBackOffSeconds = 60;

// The back-off a "Retry-After" value asks for, in whole seconds: read as a decimal number from
// its start (0 when it starts with none), plus 0.5, truncated toward zero, within
// +-kMaxBackOffSeconds. A value that does not read as a finite number gives the default.
std::int64_t backOffSeconds(const std::string& retryAfter);

}  // namespace sentry

// The handler of one event post: collects the store's answer, cancels it when it arrives during
// a back-off, and gives the verdict (never a retry). It logs plain records only, which make no
// breadcrumbs or events.
class SentryHandler : public varnok::net::NetHandler {
 public:
  explicit SentryHandler(std::shared_ptr<sentry::PostState> state);

  FinishAction finalize(varnok::net::NetRequest* request) override;
  std::int32_t onData(varnok::net::NetRequest* request, const char* data, std::size_t length) override;
  void onAttemptStart(varnok::net::NetRequest* request) override;

 private:
  std::shared_ptr<sentry::PostState> state_;
  std::string body_;
};
