/*
 * Turns each captured event into a POST on the poster's own queue, with a SentryHandler to judge
 * the answer. Poster and handlers share one PostState, so a back-off set by an answer makes
 * accepting() false. post() does not check this itself; the caller has to ask first.
 */
#include "common/src/utils/SentryPoster.h"

#include "common/src/build/Constants.h"

SentryPoster::SentryPoster(sentry::WallClock clock)
    : state_(std::make_shared<sentry::PostState>(std::move(clock))),
      queue_(std::string(crashReportClientName)) {}

SentryPoster::~SentryPoster() = default;

SentryAPI::TransportFactory SentryPoster::factory(sentry::WallClock clock) {
  return [clock = std::move(clock)](const SentryAPI::Dsn&) {
    // Copied, not moved, so the factory can be called again.
    return std::make_unique<SentryPoster>(clock);
  };
}

bool SentryPoster::accepting() {
  return !state_->backingOff();
}

bool SentryPoster::isOwnThread() const {
  // A default thread id matches no running thread, so this is false until a first attempt starts.
  return state_->worker.load() == std::this_thread::get_id();
}

void SentryPoster::post(const SentryAPI::Dsn& dsn, SentryAPI::CapturedEvent event) {
  const std::string client(crashReportClientName);
  auto request = std::make_shared<varnok::net::NetRequest>(dsn.storeUrl);
  request->method = varnok::net::NetRequest::Method::Post;
  request->setContentType("application/json");
  request->timeoutMs = kTimeoutMs;
  request->userAgent = client;
  request->headers["X-Sentry-Auth"] =
      "Sentry sentry_version=7, sentry_key=" + dsn.publicKey + ", sentry_client=" + client;
  request->body = std::move(event.body);
  request->setHandler(std::make_shared<SentryHandler>(state_));
  queue_.enqueue(std::move(request));
}
