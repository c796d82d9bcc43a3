#pragma once

#include "tests/support/environment/TemporaryHome.h"

// The platform suites' name for the shared temporary home: HOME is root()/"home",
// XDG_CONFIG_HOME root()/"config", and so on; set() and unset() change variables until it goes.
using ScopedEnvironment = testsupport::TemporaryHome;
