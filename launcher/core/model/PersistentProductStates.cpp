#include "launcher/core/model/PersistentProductStates.h"

#include "common/src/reflection/JsonConversion.h"

namespace model {

std::string PersistentProductStates::fileName() const { return "launcher_product_state.json"; }

Json::Value PersistentProductStates::toJson() const { return reflection::toJson(*this); }

}  // namespace model
