/*
 * Keeps one process-wide start time as an atomic tick count, which loading sets, the first mark
 * overwrites and the uptime reader turns back into a time point.
 */
#include "launcher/core/io/telemetry/LauncherStart.h"

#include <atomic>

namespace io::quillmereservices {
namespace {

using Clock = std::chrono::steady_clock;

struct LauncherStart {
  std::atomic<Clock::rep> ticks{Clock::now().time_since_epoch().count()};
  std::atomic<bool> marked{false};
};

// Made while the library loads, so that an unmarked process counts from then.
LauncherStart& record() {
  static LauncherStart start;
  return start;
}
[[maybe_unused]] const LauncherStart& loaded = record();

}  // namespace

void markLauncherStart() {
  // exchange() hands back the old flag, so of several racing callers just one sees false and
  // stores the time.
  if (!record().marked.exchange(true))
    record().ticks = Clock::now().time_since_epoch().count();
}

Clock::time_point launcherStartTime() {
  return Clock::time_point(Clock::duration(record().ticks.load()));
}

Clock::time_point setLauncherStartForTesting(Clock::time_point start) {
  return Clock::time_point(Clock::duration(record().ticks.exchange(start.time_since_epoch().count())));
}

}  // namespace io::quillmereservices
