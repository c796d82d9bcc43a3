#pragma once

#include <optional>

namespace platform {

// Whether a network interface other than loopback is up and running (getifaddrs); nothing when
// the interfaces cannot be listed. Callable from any thread.
std::optional<bool> nonLoopbackInterfaceUp();

}  // namespace platform
