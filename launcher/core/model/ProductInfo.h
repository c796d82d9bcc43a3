#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/src/reflection/ReflectedField.h"
#include "common/src/reflection/ReflectedEnum.h"
#include "launcher/core/model/ModelData.h"

namespace model {

// The action a product's instance is in; the same values are the actions the controller
// requests. No state has the value 2.
QUILL_ENUM(ProductState,
           Idle = 0,
           UpdateProductInfo = 1,
           InstallProduct = 3,
           PauseInstall = 4,
           ResumeInstall = 5,
           CancelInstall = 6,
           LaunchProduct = 7,
           RepairProduct = 8,
           RemoveProduct = 9,
           RemoveProductAndSave = 10,
           ToggleUiUpdate = 11,
           NoAction = 12);

// How a product is delivered.
QUILL_ENUM(ProductType, Lanyte, Uwp, LanyteAndUwp);

// Storage estimate of a pending install, update or repair, in bytes.
struct ProductUpdate : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ProductUpdate);

  std::optional<uint64_t> storageUsedNow;
  QUILL_FIELD(storageUsedNow);
  bool isRepair = false;
  QUILL_FIELD(isRepair);
  std::optional<uint64_t> storageRequiredForAction;
  QUILL_FIELD(storageRequiredForAction);
  std::optional<uint64_t> downloadRequiredForAction;
  QUILL_FIELD(downloadRequiredForAction);
  std::optional<uint64_t> storageUsedAfter;
  QUILL_FIELD(storageUsedAfter);
  std::optional<int64_t> storageDelta;  // negative when the product shrinks
  QUILL_FIELD(storageDelta);
};

// One managed product besides the Java-based game's launch profiles.
struct Product : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Product);

  std::string productId;
  QUILL_FIELD(productId);
  bool hasPlatformSupport = false;
  QUILL_FIELD(hasPlatformSupport);
  // Platform names as the platform facts give them (their osName, "linux" on this build).
  std::vector<std::string> platformSupport;
  QUILL_FIELD(platformSupport);
  std::string productTitle;
  QUILL_FIELD(productTitle);
  bool isInstalled = false;
  QUILL_FIELD(isInstalled);
  std::optional<ProductUpdate> pendingUpdate;
  QUILL_FIELD(pendingUpdate);
  ProductState state = ProductState::Idle;
  QUILL_FIELD(state);
  ProductType productType = ProductType::Lanyte;
  QUILL_FIELD(productType);
};

// The model "productInfo": the managed products keyed by product id.
struct ProductInfo : reflection::ReflectedStruct, ModelData<ProductInfo> {
  QUILL_REFLECTED_STRUCT(ProductInfo);

  std::map<std::string, Product> products;
  QUILL_FIELD(products);
};

}  // namespace model
