#include "launcher/application/ProcessState.h"

#include <gtest/gtest.h>

#include "launcher/application/HeadlessUI.h"

namespace {

TEST(ApplicationTypeTest, OnlyTheTwoLauncherNamesAreAccepted) {
  const struct {
    const char* type;
    bool accepted;
  } cases[] = {{"quillmere", true}, {"unified", true}, {"Quillmere", false},
               {"", false},         {"quillmere ", false}, {"game", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(setApplicationType(c.type), c.accepted) << c.type;
    EXPECT_EQ(applicationType(), 0);
  }
}

TEST(UpdateManifestUrlTest, EmptyOrNullClears) {
  EXPECT_FALSE(getUpdateManifestUrl().has_value());
  setUpdateManifestUrl("https://launcher.invalid/manifest.json");
  EXPECT_EQ(getUpdateManifestUrl(), "https://launcher.invalid/manifest.json");
  setUpdateManifestUrl("");
  EXPECT_FALSE(getUpdateManifestUrl().has_value());
  setUpdateManifestUrl("https://other.invalid/");
  setUpdateManifestUrl(nullptr);
  EXPECT_FALSE(getUpdateManifestUrl().has_value());
}

TEST(CurrentUITest, KeepsTheUIOnlyWhileItsOwnerDoes) {
  auto ui = std::make_shared<ui::HeadlessUI>(std::vector<std::string>{});
  setCurrentUI(ui);
  EXPECT_EQ(lockCurrentUI(), ui);
  ui.reset();
  EXPECT_EQ(lockCurrentUI(), nullptr);
}

TEST(LauncherStartTest, SetOnceAtTheFirstCall) {
  markLauncherStart();
  const auto first = launcherStartTime();
  markLauncherStart();
  EXPECT_EQ(launcherStartTime(), first);
  EXPECT_LE(first, std::chrono::steady_clock::now());
}

}  // namespace
