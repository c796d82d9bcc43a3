/*
 * Names the state file; PersistentRecord supplies its version and JSON form.
 */
#include "launcher/core/model/PersistentProductStates.h"

namespace model {

std::string PersistentProductStates::fileName() const { return "launcher_product_state.json"; }

}  // namespace model
