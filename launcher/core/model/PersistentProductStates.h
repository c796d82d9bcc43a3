#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/ModelData.h"
#include "launcher/core/model/PersistentRecord.h"

namespace model {

// Persisted state of one product instance.
struct PersistentProductState : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(PersistentProductState);

  std::optional<int64_t> lastEpochTimeUpdateCheck;
  QUILL_FIELD(lastEpochTimeUpdateCheck);
};

// "launcher_product_state.json": the persisted state per product id. Its store is not mirrored
// into the page. Version 0, no upgrade steps.
struct PersistentProductStates : PersistentRecord<PersistentProductStates>,
                                 ModelData<PersistentProductStates> {
  QUILL_REFLECTED_STRUCT(PersistentProductStates);

  std::string fileName() const override;

  std::map<std::string, PersistentProductState> products;
  QUILL_FIELD(products);
};

}  // namespace model
