#include "launcher/application/ProcessState.h"

#include <gtest/gtest.h>

#include "launcher/application/HeadlessUI.h"

namespace {

TEST(CurrentUITest, KeepsTheUIOnlyWhileItsOwnerDoes) {
  auto ui = std::make_shared<ui::HeadlessUI>(std::vector<std::string>{});
  setCurrentUI(ui);
  EXPECT_EQ(lockCurrentUI(), ui);
  ui.reset();
  EXPECT_EQ(lockCurrentUI(), nullptr);
}

}  // namespace
