/*
 * Lets eight threads use one shared reporter at once and checks that no captured event is lost and
 * that the record stays readable. Each thread registers its own secret before using it in
 * breadcrumbs and in a message. The results are read only after all threads have been joined.
 */
#include <gtest/gtest.h>
#include <json/value.h>

#include <string>
#include <thread>
#include <vector>

#include "common/src/utils/SentryAPI.h"
#include "tests/support/environment/RecordedCrashEvents.h"

namespace {

// Threads that register secrets, add breadcrumbs and capture events at once: the record stays
// consistent and each capture is kept.
TEST(SentryAPIConcurrencyTest, ThreadsRecordAndCaptureAtOnce) {
  SentryAPI::destroyInstanceForTesting();
  SentryAPI::initialize("r", "h", "1", "k", {"linux", "6.1", "x86_64"},
                        testsupport::recordingCrashTransport());
  SentryAPI* sentry = SentryAPI::instance();
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([sentry, t] {
      const std::string secret = "secret-of-thread-" + std::to_string(t);
      SentryAPI::addToLoggingBlacklist(secret);
      for (int i = 0; i < 50; ++i) {
        sentry::details::SentryBreadCrumb crumb;
        crumb.message = sentry->scrub(secret);
        {
          // addBreadcrumb() takes the held lock as an argument; the block releases it before
          // setTag() is called.
          auto held = sentry->lockEvent();
          sentry->addBreadcrumb(held, std::move(crumb));
        }
        SentryAPI::setTag("thread", std::to_string(t));
      }
      sentry->captureMessage(logging::Level::Error, "[Error: T.cpp(1)] " + secret);
    });
  }
  for (auto& thread : threads)
    thread.join();
  const auto events = testsupport::recordedCrashEvents();
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads));
  // The secrets differ by thread, but scrubbing turns each into "...", so all events carry the
  // same message.
  for (const auto& event : events)
    EXPECT_EQ(event.message, "T.cpp(1) ...");
  const Json::Value crumbs = sentry->eventRecordForTesting()["breadcrumbs"]["values"];
  // Eight threads add 50 breadcrumbs each, 400 in all, of which the record keeps 300.
  EXPECT_EQ(crumbs.size(), 300u);
  for (const Json::Value& crumb : crumbs)
    EXPECT_EQ(crumb["message"].asString(), "...");
  SentryAPI::destroyInstanceForTesting();
}

}  // namespace
