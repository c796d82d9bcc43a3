/*
 * These tests send the product methods by name with JSON parameters, as a page would, and compare
 * the answers with the models and with what a fake instance recorded. The first fixture covers
 * setProductLibraryDir: which folders it refuses, and what it stores when it accepts one. The
 * second puts a fake instance behind "torvanel" and follows actions and download controls to it,
 * including the ids that lead nowhere. Both fixtures build the controller in SetUp, so whatever
 * must be in place before it exists has to be set there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/JointWriteAccess.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/SystemInfo.h"
#include "tests/launcher/core/controller/ControllerTestBase.h"
#include "tests/launcher/core/controller/FakeProductInstance.h"

namespace controller {
namespace {

namespace fs = std::filesystem;

class ProductLibraryDirTest : public ControllerTestBase {
 protected:
  void SetUp() override {
    ControllerTestBase::SetUp();
    // The application folder lies inside the test's root, so the tests can refuse it and its
    // subfolders without depending on a real installation.
    app_ = fs::path(root_) / "app";
    fs::create_directories(app_ / "bin");
    {
      // The block ends this access before the controller is built, and the controller starts with
      // the folder already known.
      model::SystemInfo::WriteAccess system;
      system.get().appDir = app_.string();
    }
    makeController();
  }

  // The error message, "" on success.
  std::string set(const std::string& dir) {
    // The folder is pasted into the JSON text without escaping, so a test path must not contain
    // quotes or backslashes.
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
  // The link gives the application folder a second name outside app_. Refusing "app-link/lib"
  // therefore needs the link resolved, since comparing the path's text would let it through.
  // "new/lib" does not exist, so the check also has to work for folders that are yet to be made.
  fs::create_symlink(app_, fs::path(root_) / "app-link");
  for (const std::string& refused : {app_.string(), (app_ / "bin").string(),
                                     (app_ / "new" / "lib").string(),
                                     (fs::path(root_) / "app-link" / "lib").string(),
                                     std::string("relative/lib")}) {
    EXPECT_EQ(set(refused), "The proposed path is not allowed") << refused;
  }
  // An empty path has a message of its own but shares the FORBIDDEN_PATH code. The stored value is
  // checked last, after all the refusals.
  EXPECT_EQ(set(""), "The path is empty");
  EXPECT_EQ(errorOf("setProductLibraryDir", R"({"dir":""})"), "FORBIDDEN_PATH");
  EXPECT_EQ(library(), "");
}

// The library is a root of the page's paths, so it can never be one that reaches past the
// user's own folders, however it is spelled.
TEST_F(ProductLibraryDirTest, RefusesTheRootTheHomeAndSystemFolders) {
  // The links sit in a plain subfolder that is not itself under test, so each refusal comes from
  // the link's target.
  const fs::path links = fs::path(root_) / "links";
  fs::create_directories(links);
  fs::create_symlink("/", links / "root");
  fs::create_symlink(root_, links / "home");
  fs::create_symlink("/etc", links / "etc");
  // The list mixes direct names, other spellings such as "/." and a trailing slash, links, and a
  // missing folder behind a link ("links/etc/new"). The last entry climbs from the root with "..",
  // so it has to be resolved before it is compared.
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
  // The settings file is checked as well as the model, so a refused folder cannot come back at the
  // next start.
  EXPECT_EQ(parse(readText(dir_ / "launcher_settings.json"))["productLibraryDir"].asString(), "");
}

TEST_F(ProductLibraryDirTest, StoresANewFolderBelowAWritableOneAsSent) {
  // The "." in the middle and the slash at the end are deliberate. The path may be normalised for
  // the checks, but the text that is stored and saved has to equal the text that was sent.
  const std::string proposed = (fs::path(root_) / "games" / "." / "library").string() + "/";
  EXPECT_EQ(set(proposed), "");
  EXPECT_EQ(library(), proposed);
  EXPECT_EQ(parse(readText(dir_ / "launcher_settings.json"))["productLibraryDir"].asString(),
            proposed);
}

TEST_F(ProductLibraryDirTest, ANotWritableLocationLeavesTheSettings) {
  // The failure is injected into the writability check, so the test does not depend on real
  // permissions, which would not stop a root user. The folder name alone has no effect.
  inject(varnok::filesystem::fs_operation::is_writable, std::errc::read_only_file_system);
  EXPECT_EQ(errorOf("setProductLibraryDir",
                    R"({"dir":")" + (fs::path(root_) / "readonly").string() + "\"}"),
            "CANNOT_WRITE_ON_INSTALL_LOCATION");
  EXPECT_EQ(library(), "");
}

}  // namespace
}  // namespace controller

namespace controller {
namespace {

// The product actions and download controls, over a fake instance for "torvanel".
class ProductActionsTest : public ControllerTestBase {
 protected:
  // Only "torvanel" gets an instance, so "corvane" can stand for a product that cannot act.
  void SetUp() override {
    ControllerTestBase::SetUp();
    makeController([this](const std::string& productId, const ProductManager::ReleaseSelection&,
               const std::shared_ptr<lanyte::IWinStoreInstaller>&) {
      return productId == "torvanel" ? instance_ : nullptr;
    });
  }

  // "<code> <message>" of the answer, "" on success.
  std::string answer(const std::string& method, const std::string& parameters) {
    // Code and message are joined with one space, so a single comparison covers both. An empty
    // string means the answer carried no error.
    const MethodAnswer result = call(method, parameters);
    return result.error ? std::string(result.error->errorCodeName()) + " " + result.error->errorMessage
                        : "";
  }

  std::shared_ptr<FakeProductInstance> instance_ = std::make_shared<FakeProductInstance>();
};

TEST_F(ProductActionsTest, AProductWithoutAnInstanceIsRefusedPerMethod) {
  struct Case {
    const char* method;
    const char* expected;
  };
  // The cause is the same in each row, but every method reports it with its own message.
  // removeProduct and updateProductInfo also have codes of their own, while install and repair
  // share one.
  for (const Case& c : {Case{"launchProduct", "FAILED_TO_LAUNCH_APPLICATION Failed to launch product"},
                        Case{"installProduct", "FAILED_TO_INSTALL_PRODUCT Failed to install product"},
                        Case{"removeProduct", "OPERATION_FAILED Failed to remove product"},
                        Case{"repairProduct", "FAILED_TO_INSTALL_PRODUCT Failed to repair product"},
                        Case{"updateProductInfo",
                             "FAILED_TO_FIND_INSTALLED_PRODUCT Failed to update product info"}}) {
    EXPECT_EQ(answer(c.method, R"({"productId":"corvane"})"), c.expected) << c.method;
  }
  // None of the five requests may fall through to the one instance that does exist.
  EXPECT_TRUE(instance_->requested().empty());
}

TEST_F(ProductActionsTest, ActionsReachTheInstanceAndAnswerWithItsResult) {
  using model::ProductState;
  // `answeredAtOnce` marks a method that reports success without passing on the error the fake
  // gives as its result. The request must still arrive at the instance.
  struct Case {
    const char* method;
    const char* parameters;
    ProductState requested;
    bool answeredAtOnce;
  };
  // The two removeProduct rows differ only in "removeSaveData", which turns the requested state
  // from RemoveProduct into RemoveProductAndSave. Without the flag, the save data is not part of
  // the request.
  for (const Case& c :
       {Case{"launchProduct", R"({"productId":"torvanel"})", ProductState::LaunchProduct, false},
        Case{"installProduct", R"({"productId":"torvanel"})", ProductState::InstallProduct, false},
        Case{"removeProduct", R"({"productId":"torvanel"})", ProductState::RemoveProduct, false},
        Case{"removeProduct", R"({"productId":"torvanel","removeSaveData":true})",
             ProductState::RemoveProductAndSave, false},
        Case{"repairProduct", R"({"productId":"torvanel"})", ProductState::RepairProduct, false},
        Case{"updateProductInfo", R"({"productId":"torvanel"})", ProductState::UpdateProductInfo,
             true}}) {
    // The fake's list grows over the whole loop, so each case compares with the size before it.
    // The exact count shows that one call makes one request, and it guards the call to back().
    const std::size_t before = instance_->requested().size();
    EXPECT_EQ(answer(c.method, c.parameters),
              c.answeredAtOnce ? "" : "FAILED_TO_CHANGE_STATE_NOW from the instance")
        << c.method;
    ASSERT_EQ(instance_->requested().size(), before + 1) << c.method;
    EXPECT_EQ(instance_->requested().back(), c.requested) << c.method << " " << c.parameters;
  }
}

TEST_F(ProductActionsTest, DownloadControlsFindTheProductThroughTheEntry) {
  struct Case {
    const char* method;
    const char* unknown;
    const char* known;
  };
  {
    // Both models are opened together because the entry and the game refer to each other: the game
    // holds the download id, and the pool entry holds the game's id. The controls follow that
    // chain from entry to game to product id to instance.
    model::JointWriteAccess<model::DownloadQueue, model::GameInstances> models;
    models.get<model::GameInstances>().createInstance("torvanel");
    auto* game = models.get<model::GameInstances>().findByProductId("torvanel");
    game->downloadId = "download-lanyte-torvanel";
    models.get<model::DownloadQueue>().pool["download-lanyte-torvanel"].gameInstanceId = game->id;
  }
  // Pausing a known download succeeds, whereas resuming and cancelling hand back the instance's
  // own error. An unknown entry is refused before an instance can be found.
  for (const Case& c :
       {Case{"pauseDownload", "OPERATION_FAILED Failed to pause product download", ""},
        Case{"resumeDownload", "OPERATION_FAILED Failed to resume product download",
             "FAILED_TO_CHANGE_STATE_NOW from the instance"},
        Case{"cancelDownload", "OPERATION_FAILED Failed to cancel product download",
             "FAILED_TO_CHANGE_STATE_NOW from the instance"}}) {
    EXPECT_EQ(answer(c.method, R"({"downloadEntryId":"download-none"})"), c.unknown) << c.method;
    EXPECT_EQ(answer(c.method, R"({"downloadEntryId":"download-lanyte-torvanel"})"), c.known)
        << c.method;
  }
  EXPECT_TRUE(logged("Failed to lookup product for download download-none, so can't resume it"));
  // Six calls leave three requests in call order, so the unknown entries added none.
  EXPECT_EQ(instance_->requested(),
            (std::vector{model::ProductState::PauseInstall, model::ProductState::ResumeInstall,
                         model::ProductState::CancelInstall}));
}

}  // namespace
}  // namespace controller
