#pragma once

#include <chrono>

// When the launcher started, which telemetry counts the launcher's uptime from. Process-wide;
// any thread.
namespace io::quillmereservices {

// Start-up calls it first thing; only the first call sets the time.
void markLauncherStart();
// The time the first markLauncherStart() took; until then, when this library was loaded.
std::chrono::steady_clock::time_point launcherStartTime();
// Replaces the start time (tests of the uptime); returns the one it replaces.
std::chrono::steady_clock::time_point setLauncherStartForTesting(
    std::chrono::steady_clock::time_point start);

}  // namespace io::quillmereservices
