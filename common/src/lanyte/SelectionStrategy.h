#pragma once

#include <cstdint>

#include "common/src/reflection/ReflectedEnum.h"

namespace lanyte {

// How a release is picked from a release list: STABLE_VERSIONS the first fully rolled-out
// release, SNAPSHOTS the first release, CONTROLLED_EXPERIMENT the first release whose rollout
// covers the device value.
QUILL_ENUM(SelectionStrategy, STABLE_VERSIONS, SNAPSHOTS, CONTROLLED_EXPERIMENT);

}  // namespace lanyte
