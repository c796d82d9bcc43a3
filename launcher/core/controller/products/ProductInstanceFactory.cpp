/*
 * Builds the callable that turns a product id into a product instance, choosing the concrete class
 * by the id. The callable keeps its own copies of the weak queue pointer and the XUID source but
 * only a reference to the filesystem, which must therefore outlive it. A null result means that
 * there is no instance for the id, either because it is unknown or because the store cannot be
 * used.
 */
#include "launcher/core/controller/products/ProductInstanceFactory.h"

#include <utility>

#include "launcher/core/controller/products/TorvanelCompositeInstance.h"
#include "launcher/core/controller/products/UwpProductInstance.h"

namespace controller {

UwpProductInstance::Settings storeEditionSettings() {
  UwpProductInstance::Settings settings;
  settings.packageFamilyName = QUILL_STORE_EDITION_PACKAGE_FAMILY;
  settings.storeId = QUILL_STORE_EDITION_STORE_ID;
  settings.secondStoreId = QUILL_STORE_EDITION_SECOND_STORE_ID;
  settings.skuId = QUILL_STORE_EDITION_SKU_ID;
  settings.downloadSizeEstimate = 597'898'035;
  settings.installSizeEstimate = 854'589'440;
  return settings;
}

ProductManager::InstanceFactory makeProductInstanceFactory(
    varnok::filesystem::base_filesystem& filesystem, std::weak_ptr<varnok::net::NetQueue> netQueue,
    TorvanelProductInstance::XuidSource xuid) {
  return [&filesystem, netQueue = std::move(netQueue), xuid = std::move(xuid)](
             const std::string& productId, const ProductManager::ReleaseSelection& selection,
             const std::shared_ptr<lanyte::IWinStoreInstaller>& storeInstaller)
             -> std::shared_ptr<ProductInstance> {
    if (productId == "corvane") {
      if (!storeInstaller || !storeInstaller->isSupported())
        return nullptr;
      return UwpProductInstance::create(storeInstaller, storeEditionSettings(), productId, true);
    }
    if (productId != "torvanel")
      return nullptr;
    // The mask keeps the low 32 bits of the device value: 0x123456789 becomes 0x23456789.
    auto delivered = std::make_shared<TorvanelProductInstance>(
        true, filesystem, netQueue, static_cast<std::int32_t>(selection.strategy),
        static_cast<std::uint32_t>(selection.deviceId & 0xFFFFFFFFu), xuid);
    return std::make_shared<TorvanelCompositeInstance>(productId, std::move(delivered), nullptr);
  };
}

}  // namespace controller
