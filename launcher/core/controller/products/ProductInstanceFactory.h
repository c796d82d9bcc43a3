#pragma once

#include <memory>

#include "common/src/filesystem/base_filesystem.h"
#include "launcher/core/controller/ProductManager.h"
#include "launcher/core/controller/products/TorvanelProductInstance.h"
#include "launcher/core/controller/products/UwpProductInstance.h"

namespace varnok::net {
class NetQueue;
}

namespace controller {

// The store edition's package and store ids (build settings) and the download and storage
// figures it shows before the store knows better.
UwpProductInstance::Settings storeEditionSettings();

// The product manager's instances: for "torvanel" the composite over the delivered game (with
// the UI-update flag set, the selection the manager holds and the low 32 bits of its device
// value) and no store child; for "corvane" the store-app instance, only when the manager's store
// installer reports the store as supported (this platform's empty one never does). `xuid` gives
// the active account's XUID.
ProductManager::InstanceFactory makeProductInstanceFactory(
    varnok::filesystem::base_filesystem& filesystem, std::weak_ptr<varnok::net::NetQueue> netQueue,
    TorvanelProductInstance::XuidSource xuid);

}  // namespace controller
