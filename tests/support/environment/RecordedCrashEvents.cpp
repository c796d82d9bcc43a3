/*
 * Keeps crash events in memory in place of sending them. The factory makes a new transport on each
 * call, and recordedCrashEvents finds that transport again through the current SentryAPI instance,
 * so the events go out of reach with the instance.
 */
#include "tests/support/environment/RecordedCrashEvents.h"

#include <mutex>

namespace testsupport {

namespace {

class RecordingTransport : public SentryAPI::Transport {
 public:
  bool accepting() override { return true; }
  bool isOwnThread() const override { return false; }
  void post(const SentryAPI::Dsn&, SentryAPI::CapturedEvent event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<SentryAPI::CapturedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SentryAPI::CapturedEvent> events_;  // Guarded by mutex_.
};

}  // namespace

SentryAPI::TransportFactory recordingCrashTransport() {
  return [](const SentryAPI::Dsn&) { return std::make_unique<RecordingTransport>(); };
}

std::vector<SentryAPI::CapturedEvent> recordedCrashEvents() {
  SentryAPI* sentry = SentryAPI::instance();
  // The cast gives null for any other transport, which then reads as no events.
  auto* recording = sentry ? dynamic_cast<RecordingTransport*>(sentry->transport()) : nullptr;
  return recording ? recording->events() : std::vector<SentryAPI::CapturedEvent>{};
}

}  // namespace testsupport
