#pragma once

#include <gtest/gtest.h>

#include "tests/launcher/core/io/xal/XalFlowsRig.h"

// The sign-in flows rig as a test fixture of its own.
class XalFlowsFixture : public ::testing::Test, public XalFlowsRig {};
