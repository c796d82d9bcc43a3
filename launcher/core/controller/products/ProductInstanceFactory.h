#pragma once

#include <memory>

#include "common/src/filesystem/base_filesystem.h"
#include "launcher/core/controller/ProductManager.h"
#include "launcher/core/controller/products/TorvanelProductInstance.h"

namespace varnok::net {
class NetQueue;
}

namespace controller {

// The product manager's instances: for "torvanel" the composite over the delivered game (with
// the UI-update flag set, the selection the manager holds and the low 32 bits of its device
// value) and no store child, since this platform's store installer offers no store; no instance
// for the store edition, for the same reason. `xuid` gives the active account's XUID.
ProductManager::InstanceFactory makeProductInstanceFactory(
    varnok::filesystem::base_filesystem& filesystem, std::weak_ptr<varnok::net::NetQueue> netQueue,
    TorvanelProductInstance::XuidSource xuid);

}  // namespace controller
