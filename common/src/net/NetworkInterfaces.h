#pragma once

#include <optional>

namespace varnok::net {

// Whether a network interface other than loopback is up and running (getifaddrs); nothing when
// the interfaces cannot be listed. Callable from any thread.
std::optional<bool> nonLoopbackInterfaceUp();

// The system's answer to "is there a network?", the network queue's default check: an
// interface other than loopback is up, or the interfaces cannot be listed (which cannot rule
// a connection out).
bool systemNetworkAlive();

}  // namespace varnok::net
