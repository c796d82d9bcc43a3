/*
 * Checks how the client finds an installed store application by its package family name and how it
 * launches it. The fixture writes class keys into a registry file under a temporary home, sets a
 * system version and installs a factory that hands out a recording activation manager. A test
 * registers its classes, calls initialize, and then asks for the install state or launches; the
 * activations end up in the recorder. Version and factory outlive a test, so the destructor resets
 * both.
 */
#include "launcher/core/io/gamecore/GamecoreClientApi.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/platform/activation/ActivationManager.h"
#include "launcher/platform/registry/RegistryFile.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/support/environment/TemporaryHome.h"

namespace io::gamecore {
namespace {

constexpr std::uint32_t kCurrentUser = 2;
constexpr const char* kFamily = "Test.Launcher_abc123";

// Records every activation and answers the status the test chose.
class RecordingActivationManager : public platform::ActivationManager {
 public:
  std::int32_t activate(const std::u16string& id, const std::u16string& arguments,
                        std::uint32_t& processId) override {
    calls.emplace_back(id, arguments);
    // The id is filled in even when status is a failure; the launch test looks for it in the log
    // after a successful activation.
    processId = 4242;
    return status;
  }
  std::vector<std::pair<std::u16string, std::u16string>> calls;
  std::int32_t status = 0;
};

class GamecoreClientApiTest : public ::testing::Test {
 protected:
  GamecoreClientApiTest() {
    setVersion("10.0.19045");
    // The lambda keeps a pointer to the fixture and reads manager_ at each call, so it must not
    // stay installed after the fixture is gone.
    platform::ActivationManager::setFactoryForTesting([this](std::int32_t& status) {
      status = 0;
      // The recorder is shared, so its calls can still be read through manager_ whatever the
      // client does with its own reference.
      return std::shared_ptr<platform::ActivationManager>(manager_);
    });
  }
  ~GamecoreClientApiTest() override {
    platform::ActivationManager::setFactoryForTesting({});
    setVersion("");
  }

  static void setVersion(const std::string& version) {
    model::SystemInfo::WriteAccess system;
    system.get().version = version;
  }
  // Without withApplication the id is written on the class key itself instead of its Application
  // subkey, where the client is expected not to look.
  void addClass(const std::string& name, const std::string& id, bool withApplication = true) {
    const std::string key = "SOFTWARE\\Classes\\" + name + (withApplication ? "\\Application" : "");
    // The result converts to true on an error. In a helper like this one a failed ASSERT only
    // leaves the helper; the calling test goes on.
    ASSERT_FALSE(registry_.setString(kCurrentUser, key, "AppUserModelID", id));
  }

  testsupport::TemporaryHome home_;
  testsupport::LogCapture log_;
  varnok::filesystem::posix_filesystem fs_;
  // Declared after home_ and fs_, so the default path is worked out with the temporary home in
  // place and the file system it uses already exists.
  platform::RegistryFile registry_{fs_, platform::RegistryFile::defaultPath()};
  std::shared_ptr<RecordingActivationManager> manager_ =
      std::make_shared<RecordingActivationManager>();
};

TEST_F(GamecoreClientApiTest, FindsTheStoreEditionByItsPackageFamilyName) {
  const std::string longName(200, 'z');
  // The family name has to stand at the very start of the id, so an id with "Other" in front does
  // not match. In the last case AppX2 is registered first and yet AppX1 wins, so the order of the
  // key names decides and not the order of registration.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> classes;  // class name, AppUserModelID
    GamecoreClientInstallState state;
    std::string found;
  } cases[] = {
      {"nothing registered", {}, GamecoreClientInstallState::NotInstalled, ""},
      {"the family at the start", {{"AppX1", std::string(kFamily) + "!App"}},
       GamecoreClientInstallState::Installed, std::string(kFamily) + "!App"},
      {"the family later in the id", {{"AppX1", std::string("Other") + kFamily + "!App"}},
       GamecoreClientInstallState::NotInstalled, ""},
      {"the longest name is read", {{longName, std::string(kFamily) + "!Long"}},
       GamecoreClientInstallState::Installed, std::string(kFamily) + "!Long"},
      {"the first matching class",
       {{"AppX2", std::string(kFamily) + "!Second"}, {"AppX1", std::string(kFamily) + "!First"}},
       GamecoreClientInstallState::Installed, std::string(kFamily) + "!First"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the classes of the round before. It also runs in the first round, so removing a key
    // that is not there must not count as an error.
    ASSERT_FALSE(registry_.removeKey(kCurrentUser, "SOFTWARE"));
    for (const auto& [name, id] : c.classes)
      addClass(name, id);
    GamecoreClientApiWin32 client(kFamily);
    client.initialize();
    EXPECT_EQ(client.getInstallState(), c.state);
    // The log keeps the lines of earlier rounds, so this check proves something only because the
    // expected ids differ from case to case.
    if (!c.found.empty()) {
      EXPECT_TRUE(log_.contains("Found matching amuid : " + c.found));
    }
  }
}

TEST_F(GamecoreClientApiTest, AClassWithoutApplicationIsSkipped) {
  // AppX0 comes before AppX1, so it would be picked if the id on the class key itself were
  // accepted.
  addClass("AppX0", std::string(kFamily) + "!NoApplication", false);
  addClass("AppX1", std::string(kFamily) + "!App");
  GamecoreClientApiWin32 client(kFamily);
  client.initialize();
  client.launch();
  ASSERT_EQ(manager_->calls.size(), 1u);
  EXPECT_EQ(manager_->calls[0].first, u"Test.Launcher_abc123!App");
}

TEST_F(GamecoreClientApiTest, LaunchActivatesWithTheRetryArgumentAndRemembersTheId) {
  addClass("AppX1", std::string(kFamily) + "!App");
  GamecoreClientApiWin32 client(kFamily);
  client.initialize();
  client.launch();
  EXPECT_TRUE(log_.contains("Launching Windows Store Launcher with Pid : 4242"));
  // A second launch uses the id found before, even once the registry no longer has it.
  ASSERT_FALSE(registry_.removeKey(kCurrentUser, "SOFTWARE"));
  // As a signed 32-bit number 0x80070005 is 2147942405 - 4294967296 = -2147024891, the form in
  // which the log line below shows it.
  manager_->status = static_cast<std::int32_t>(0x80070005);
  client.launch();
  // The recorder notes a call before it answers, so the failed second launch counts too.
  ASSERT_EQ(manager_->calls.size(), 2u);
  for (const auto& [id, arguments] : manager_->calls) {
    EXPECT_EQ(id, u"Test.Launcher_abc123!App");
    EXPECT_EQ(arguments, u"--qmlAllowProcessLockRetries");
  }
  EXPECT_TRUE(log_.contains("Failed to launch Windows Store Launcher (-2147024891)"));
}

TEST_F(GamecoreClientApiTest, WithoutAManagerOrAnOldSystemItIsNotSupported) {
  // A matching class is registered, so a missing one cannot be the reason for the states below.
  addClass("AppX1", std::string(kFamily) + "!App");
  {
    GamecoreClientApiWin32 client(kFamily);  // initialize never called
    EXPECT_EQ(client.getInstallState(), GamecoreClientInstallState::NotSupported);
  }
  {
    // This platform's manager cannot be created.
    platform::ActivationManager::setFactoryForTesting({});
    GamecoreClientApiWin32 client(kFamily);
    client.initialize();
    EXPECT_TRUE(log_.contains("Failed to init ApplicationActivationManager (-2147221164)"));
    EXPECT_EQ(client.getInstallState(), GamecoreClientInstallState::NotSupported);
    // Launching in this state only writes a log line; the recorder stays empty.
    client.launch();
    EXPECT_TRUE(log_.contains(
        "The current platform does not support the g Windows Store Launcher launcher"));
  }
  EXPECT_TRUE(manager_->calls.empty());
}

TEST(GamecoreClientVersionTest, VersionTenOrLaterIsSupported) {
  const struct {
    const char* version;
    bool supported;
  } cases[] = {{"10.0.19045", true}, {"11.0", true}, {"10", true}, {"6.3.9600", false},
               {"9.99", false},      {"", false},    {"linux 10", false}, {".10", false}};
  // The leading number is compared as a number: as text, "9.99" would sort above "10". A version
  // that does not begin with digits, such as "linux 10", ".10" or the empty one, is not supported.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(GamecoreClientApiWin32::isSupportedVersion(c.version), c.supported);
  }
}

TEST_F(GamecoreClientApiTest, AnOldSystemIsNotSupported) {
  addClass("AppX1", std::string(kFamily) + "!App");
  // Replaces the fixture's version before the client is initialized. The class above matches, so
  // the version alone decides the result.
  setVersion("6.3.9600");
  GamecoreClientApiWin32 client(kFamily);
  client.initialize();
  EXPECT_EQ(client.getInstallState(), GamecoreClientInstallState::NotSupported);
}

}  // namespace
}  // namespace io::gamecore
