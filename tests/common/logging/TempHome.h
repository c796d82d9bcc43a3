#pragma once

#include "tests/support/environment/TemporaryHome.h"

// The logging suites' name for the shared temporary home.
using TempHome = testsupport::TemporaryHome;
