#pragma once

#include "common/src/reflection/ReflectedEnum.h"

namespace io::gamecore {

// Whether the launcher's store-app edition can be started on this machine.
QUILL_ENUM(GamecoreClientInstallState, NotSupported = 0, NotInstalled = 1, Installed = 2);

}  // namespace io::gamecore
