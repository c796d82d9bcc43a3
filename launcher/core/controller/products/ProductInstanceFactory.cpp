#include "launcher/core/controller/products/ProductInstanceFactory.h"

#include <utility>

#include "launcher/core/controller/products/TorvanelCompositeInstance.h"

namespace controller {

ProductManager::InstanceFactory makeProductInstanceFactory(
    varnok::filesystem::base_filesystem& filesystem, std::weak_ptr<varnok::net::NetQueue> netQueue,
    TorvanelProductInstance::XuidSource xuid) {
  return [&filesystem, netQueue = std::move(netQueue), xuid = std::move(xuid)](
             const std::string& productId,
             const ProductManager::ReleaseSelection& selection) -> std::shared_ptr<ProductInstance> {
    if (productId != "torvanel")
      return nullptr;
    auto delivered = std::make_shared<TorvanelProductInstance>(
        true, filesystem, netQueue, static_cast<std::int32_t>(selection.strategy),
        static_cast<std::uint32_t>(selection.deviceId & 0xFFFFFFFFu), xuid);
    return std::make_shared<TorvanelCompositeInstance>(productId, std::move(delivered), nullptr);
  };
}

}  // namespace controller
