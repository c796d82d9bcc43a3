#pragma once

#include <vector>

#include "common/src/utils/SentryAPI.h"

namespace testsupport {

// A crash-report transport that keeps every event it is handed, in memory, for tests that look
// at what would have been posted without a store to post to.
SentryAPI::TransportFactory recordingCrashTransport();

// The events the instance's recording transport was handed, oldest first; empty without an
// instance or with another transport.
std::vector<SentryAPI::CapturedEvent> recordedCrashEvents();

}  // namespace testsupport
