/*
 * Checks the method table that the UI host derives from the controller, from which the page's
 * script wrappers are generated. One part compares the table with a real controller's registered
 * methods. The other builds a single entry from a hand-made method whose parameter type has a
 * reflected base.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/cef_ui/ControllerInterface.h"
#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/controller/Controller.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/controller/MethodInfo.h"
#include "tests/common/logging/TempHome.h"
#include "tests/launcher/cef_ui/bridge/TestController.h"

namespace {

struct KeyedParameter : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(KeyedParameter);
  std::string key;
  QUILL_FIELD(key);
};

// The base is named in the macro as well as in the C++ declaration, and the last test expects its
// key field in the parameter list.
struct KeyedValueParameter : KeyedParameter {
  QUILL_REFLECTED_STRUCT(KeyedValueParameter, KeyedParameter);
  std::string value;
  QUILL_FIELD(value);
  int32_t count = 0;
  QUILL_FIELD(count);
};

// The UI host's door to a real controller in a temporary work directory.
class ControllerInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controller_ = makeTestController(fs_, home_.dir());
  }
  void TearDown() override { controller_->shutdown(); }

  TempHome home_;
  varnok::filesystem::posix_filesystem fs_;
  // Declared last and so destroyed first, before the file system and the directory it was made
  // with.
  std::shared_ptr<controller::LauncherController> controller_;
};

TEST_F(ControllerInterfaceTest, TheTableDescribesEveryRegisteredMethod) {
  client::ControllerInterface methods(controller_);
  const auto table = methods.methodTable();
  EXPECT_EQ(table.size(), controller_->getMethods().size());
  // Equal sizes alone say nothing of the content, so one method with a parameter and one without
  // are looked at closely.
  const auto setChannel = std::find_if(table.begin(), table.end(),
                                       [](const auto& m) { return m.name == "setChannel"; });
  ASSERT_NE(setChannel, table.end());
  EXPECT_TRUE(setChannel->hasParameters);
  EXPECT_EQ(setChannel->parameters, std::vector<std::string>{"value"});
  const auto closeMainWindow = std::find_if(table.begin(), table.end(),
                                     [](const auto& m) { return m.name == "closeMainWindow"; });
  ASSERT_NE(closeMainWindow, table.end());
  EXPECT_FALSE(closeMainWindow->hasParameters);
  // The table's parameter name turns up again as the argument name in the generated script.
  EXPECT_NE(methods.buildJavascriptBindings("RODedurova").find("RODedurova.setChannel = function(value) {"),
            std::string::npos);
}

// The runner reads a reflected base's fields as well, so the wrapper takes them too: the base's
// first, as a plain struct's in memory order.
TEST(ControllerInterfaceTableTest, ParameterListsHoldTheFieldsOfReflectedBases) {
  const controller::MethodInfo method("setPair", controller::detail::describedType<void>(),
                                      controller::detail::describedType<KeyedValueParameter>(), {},
                                      false);
  const ui::BridgeMethod entry = client::ControllerInterface::buildParameterAssignments(method);
  EXPECT_TRUE(entry.hasParameters);
  // The order matters because wrappers assign arguments by position: setPair('k', 'v', 2) has to
  // fill key, value and count in turn.
  EXPECT_EQ(entry.parameters, (std::vector<std::string>{"key", "value", "count"}));
}

}  // namespace
