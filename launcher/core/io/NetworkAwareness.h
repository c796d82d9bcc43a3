#pragma once

#include <optional>

// Whether the machine has a network connection, asked before transfers. True when a network
// interface other than loopback is up and running, and also when the interfaces cannot be listed
// (the check then cannot rule a connection out). Callable from any thread.
bool isNetworkAlive();

// Makes isNetworkAlive answer `forced` (false: offline, true: online) until called again with
// nothing, which restores the real check. Callable from any thread.
void setNetworkAliveForTesting(std::optional<bool> forced);
