#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/SystemInfo.h"
#include "tests/launcher/core/controller/ControllerTestBase.h"

namespace controller {
namespace {

namespace fs = std::filesystem;

class ProductLibraryDirTest : public ControllerTestBase {
 protected:
  void SetUp() override {
    ControllerTestBase::SetUp();
    app_ = fs::path(root_) / "app";
    fs::create_directories(app_ / "bin");
    {
      model::SystemInfo::WriteAccess system;
      system.get().appDir = app_.string();
    }
    makeController();
  }

  // The error message, "" on success.
  std::string set(const std::string& dir) {
    const MethodAnswer answer = call("setProductLibraryDir", R"({"dir":")" + dir + "\"}");
    return answer.error ? answer.error->errorMessage : "";
  }
  static std::string library() {
    model::LauncherSettings::WriteAccess settings;
    return settings.peek().productLibraryDir;
  }

  fs::path app_;
};

TEST_F(ProductLibraryDirTest, RefusesAnEmptyRelativeOrApplicationFolder) {
  fs::create_symlink(app_, fs::path(root_) / "app-link");
  for (const std::string& refused : {app_.string(), (app_ / "bin").string(),
                                     (app_ / "new" / "lib").string(),
                                     (fs::path(root_) / "app-link" / "lib").string(),
                                     std::string("relative/lib")}) {
    EXPECT_EQ(set(refused), "The proposed path is not allowed") << refused;
  }
  EXPECT_EQ(set(""), "The path is empty");
  EXPECT_EQ(errorOf("setProductLibraryDir", R"({"dir":""})"), "FORBIDDEN_PATH");
  EXPECT_EQ(library(), "");
}

// The library is a root of the page's paths, so it can never be one that reaches past the
// user's own folders, however it is spelled.
TEST_F(ProductLibraryDirTest, RefusesTheRootTheHomeAndSystemFolders) {
  const fs::path links = fs::path(root_) / "links";
  fs::create_directories(links);
  fs::create_symlink("/", links / "root");
  fs::create_symlink(root_, links / "home");
  fs::create_symlink("/etc", links / "etc");
  for (const std::string& refused :
       {std::string("/"), std::string("/."), root_, root_ + "/", (links / "root").string(),
        (links / "home").string(), (links / "etc").string(), (links / "etc" / "new").string(),
        std::string("/etc"), std::string("/usr/local/games"), std::string("/var/lib/x"),
        std::string("/boot"), std::string("/proc"), std::string("/sys"), std::string("/dev"),
        std::string("/run"), std::string("/tmp"), std::string("/home"),
        (fs::path(root_) / "..").string()}) {
    EXPECT_EQ(set(refused), "The proposed path is not allowed") << refused;
    EXPECT_EQ(library(), "") << refused;
  }
  EXPECT_EQ(parse(readText(dir_ / "launcher_settings.json"))["productLibraryDir"].asString(), "");
}

TEST_F(ProductLibraryDirTest, StoresANewFolderBelowAWritableOneAsSent) {
  const std::string proposed = (fs::path(root_) / "games" / "." / "library").string() + "/";
  EXPECT_EQ(set(proposed), "");
  EXPECT_EQ(library(), proposed);
  EXPECT_EQ(parse(readText(dir_ / "launcher_settings.json"))["productLibraryDir"].asString(),
            proposed);
}

TEST_F(ProductLibraryDirTest, ANotWritableLocationLeavesTheSettings) {
  inject(varnok::filesystem::fs_operation::is_writable, std::errc::read_only_file_system);
  EXPECT_EQ(errorOf("setProductLibraryDir",
                    R"({"dir":")" + (fs::path(root_) / "readonly").string() + "\"}"),
            "CANNOT_WRITE_ON_INSTALL_LOCATION");
  EXPECT_EQ(library(), "");
}

}  // namespace
}  // namespace controller
