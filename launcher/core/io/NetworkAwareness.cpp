/*
 * Tells whether the machine is online by asking the system on each call, unless a test has forced
 * an answer, which one atomic holds for all threads.
 */
#include "launcher/core/io/NetworkAwareness.h"

#include <atomic>

#include "common/src/net/NetworkInterfaces.h"

namespace {
enum class Forced { none, offline, online };
std::atomic<Forced> forcedAnswer{Forced::none};
}  // namespace

bool isNetworkAlive() {
  switch (forcedAnswer.load()) {
    case Forced::offline:
      return false;
    case Forced::online:
      return true;
    case Forced::none:
      break;
  }
  return varnok::net::systemNetworkAlive();
}

void setNetworkAliveForTesting(std::optional<bool> forced) {
  forcedAnswer.store(!forced ? Forced::none : *forced ? Forced::online : Forced::offline);
}
