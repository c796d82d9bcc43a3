/*
 * Each call takes a fresh interface list and keeps nothing afterwards, stopping at the first entry
 * that qualifies.
 */
#include "common/src/net/NetworkInterfaces.h"

#include <ifaddrs.h>
#include <net/if.h>

namespace varnok::net {

std::optional<bool> nonLoopbackInterfaceUp() {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0)
    return std::nullopt;
  bool up = false;
  for (const ifaddrs* entry = interfaces; entry != nullptr && !up; entry = entry->ifa_next) {
    const unsigned flags = entry->ifa_flags;
    // IFF_UP only says the interface is enabled; IFF_RUNNING is needed to rule out an unplugged
    // one.
    up = (flags & IFF_LOOPBACK) == 0 && (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
  }
  freeifaddrs(interfaces);
  return up;
}

bool systemNetworkAlive() {
  return nonLoopbackInterfaceUp().value_or(true);
}

}  // namespace varnok::net
