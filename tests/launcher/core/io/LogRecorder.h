#pragma once

#include "tests/support/environment/LogCapture.h"

// The io suites' name for the shared log capture.
using LogRecorder = testsupport::LogCapture;
