/*
 * Calls the controller's general methods by name, from opening folders and cleaning crash files to
 * settings, volumes and windows, and compares the answer with what happened to files, stores and
 * callbacks. The fixture starts a controller before each test, so a test changes models under a
 * running one. Refusals are told apart by error code through errorOf() or by text through
 * messageOf(). Opened paths go to a recording opener, which tests wait for before they read what
 * it received. The last test restarts the controller with a replaced activation manager.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/io/gamecore/GamecoreClientApi.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/platform/activation/ActivationManager.h"
#include "launcher/platform/registry/RegistryFile.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/ProductInfo.h"
#include "launcher/core/model/Volumes.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "tests/launcher/core/controller/ControllerTestBase.h"
#include "launcher/platform/shell/ShellOpen.h"
#include "tests/launcher/platform/shell/RecordingOpener.h"

namespace controller {
namespace {

namespace fs = std::filesystem;

class GeneralMethodsTest : public ControllerTestBase {
 protected:
  void SetUp() override {
    ControllerTestBase::SetUp();
    makeController();
    work_ = dir_.string();
    // A real directory that no setting names yet. Paths below it are refused until a test enters
    // one of them in the models as a library or game directory.
    outside_ = fs::path(root_) / "outside";
    fs::create_directories(outside_);
  }

  // The path is put into the JSON as it is, without escaping, so it must hold no quotes or
  // backslashes.
  static std::string pathJson(const fs::path& p, bool create = false) {
    return std::string(R"({"path":")") + p.string() + R"(","createDirectoryIfNonExistent":)" +
           (create ? "true" : "false") + "}";
  }
  // Replaces earlier content and needs the parent directory to exist, because opening the stream
  // does not create it.
  static void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
  }
  static std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string messageOf(const std::string& name, const std::string& parameters) {
    const MethodAnswer answer = call(name, parameters);
    return answer.error ? answer.error->errorMessage : "";
  }

  fs::path work_;
  fs::path outside_;
  RecordingOpener opener_{fs::path(root_)};
};

TEST_F(GeneralMethodsTest, OpenDirectoryOpensCreatesOrRefuses) {
  // Two levels are missing, so the call that may create directories has to make both.
  const fs::path missing = work_ / "a" / "b";
  EXPECT_EQ(messageOf("openDirectory", pathJson(missing)), "DIRECTORY_DOES_NOT_EXIST");
  EXPECT_FALSE(opener_.ran());

  EXPECT_TRUE(call("openDirectory", pathJson(missing, true)).success);
  EXPECT_TRUE(fs::is_directory(missing));
  // The call can succeed while the opener is still at work, so the test waits for it before it
  // reads the recorded arguments.
  ASSERT_TRUE(platform::waitForShellOpenersForTesting(std::chrono::seconds(20)));
  EXPECT_EQ(opener_.arguments(), std::vector<std::string>{missing.string()})
      << "the path goes to the opener as its one argument";

  // The path exists but is no directory, which gives a different message from a missing one.
  writeFile(work_ / "file.txt", "x");
  EXPECT_EQ(messageOf("openDirectory", pathJson(work_ / "file.txt")), "UNABLE_TO_OPEN_DIRECTORY");

  // The opener's outcome is the call's: one that fails, or cannot start, fails the call, so
  // that the page names the folder to open by hand; one that stays (a handler that shows the
  // folder in the foreground) has opened it.
  opener_.exitWith(1);
  EXPECT_EQ(messageOf("openDirectory", pathJson(missing)), "UNABLE_TO_OPEN_DIRECTORY");
  opener_.holdUntilReleased();
  EXPECT_EQ(messageOf("openDirectory", pathJson(missing)), "");
  // A held opener has to be let go, or the wait below would run into its time limit.
  opener_.release();
  ASSERT_TRUE(platform::waitForShellOpenersForTesting(std::chrono::seconds(20)));
  // Covers the case where the opener cannot be started at all, as distinct from one that starts
  // and exits with 1.
  platform::setShellOpenProgramForTesting((fs::path(root_) / "no-such-opener").string());
  EXPECT_EQ(messageOf("openDirectory", pathJson(missing)), "UNABLE_TO_OPEN_DIRECTORY");
}

TEST_F(GeneralMethodsTest, PagePathsOutsideTheLauncherDirectoriesAreRefused) {
  // The link lies in the work directory but leads out of it, so a check of the path's text alone
  // would let it through.
  fs::create_symlink(outside_, work_ / "link");
  writeFile(outside_ / "crash.txt", "--accessToken secret");
  // A game directory whose crash reports are a link out of it, and one the page may open but
  // not make folders in (as "~/.config" would be).
  const fs::path game = work_ / "game";
  const fs::path keys = outside_ / "ssh" / "authorized_keys.txt";
  fs::create_directories(keys.parent_path());
  fs::create_directories(game);
  writeFile(keys, "--accessToken secret");
  fs::create_symlink(keys.parent_path(), game / "crash-reports");
  const fs::path config = outside_ / "config";
  fs::create_directories(config);
  {
    model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
    // Both directories become roots by being named in a profile. The refusals below are therefore
    // about where a path leads or what would be created there, not about an unknown root.
    profiles.get().profiles["linked"].gameDir = game.string();
    profiles.get().profiles["config"].gameDir = config.string();
  }
  // The cases reach outside in different ways: through a link at or below a root, through "..", as
  // a relative path, or plainly. The folder below config is refused although config itself is a
  // root, because creating something counts as a write.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"sanitizeCrashFile", pathJson(game / "crash-reports" / "authorized_keys.txt")},
      {"openFile", pathJson(game / "crash-reports" / "authorized_keys.txt")},
      {"openDirectory", pathJson(game / "crash-reports" / "new", true)},
      {"openDirectory", pathJson(config / "autostart" / "new", true)},
      {"openDirectory", pathJson(outside_)},
      {"openDirectory", pathJson(outside_ / "new", true)},
      {"openDirectory", pathJson(work_ / "link")},
      {"openDirectory", pathJson(work_ / ".." / "outside")},
      {"openDirectory", pathJson("relative/dir")},
      {"openFile", pathJson(outside_ / "crash.txt")},
      {"sanitizeCrashFile", pathJson(outside_ / "crash.txt")},
      {"sanitizeCrashFile", pathJson(work_ / "link" / "crash.txt")},
      {"extractFile",
       std::string(R"({"path":"launcher/a.png","destination":")") + (outside_ / "a.png").string() +
           "\"}"},
  };
  for (const auto& [method, parameters] : refused)
    EXPECT_EQ(errorOf(method, parameters), "FORBIDDEN_PATH") << method << " " << parameters;
  // A refusal must come before any effect: no folder was made, both files kept their tokens and
  // nothing was opened.
  EXPECT_FALSE(fs::exists(outside_ / "new"));
  EXPECT_FALSE(fs::exists(keys.parent_path() / "new"));
  EXPECT_FALSE(fs::exists(config / "autostart"));
  EXPECT_EQ(readFile(outside_ / "crash.txt"), "--accessToken secret");
  EXPECT_EQ(readFile(keys), "--accessToken secret");
  EXPECT_FALSE(opener_.ran());
}

TEST_F(GeneralMethodsTest, ALaunchProfilesGameDirectoryIsALauncherDirectory) {
  const fs::path game = outside_ / "game";
  fs::create_directories(game / "crash-reports");
  writeFile(game / "crash-reports" / "crash.txt", "java --accessToken abc --other\n");
  // The same call is made before and after the profile names the directory, so the profile alone
  // accounts for the different answer.
  EXPECT_EQ(errorOf("sanitizeCrashFile", pathJson(game / "crash-reports" / "crash.txt")),
            "FORBIDDEN_PATH");
  {
    model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
    profiles.get().profiles["p"].gameDir = game.string();
  }
  // No restart lies between the two calls, so the roots are taken from the models as they are when
  // the method is called.
  EXPECT_EQ(errorOf("sanitizeCrashFile", pathJson(game / "crash-reports" / "crash.txt")), "");
  EXPECT_EQ(readFile(game / "crash-reports" / "crash.txt").find("abc"), std::string::npos);
}

// Each folder the page can set is a root of what it may open; only the crash reports below a
// game directory and an installed product's folder are roots of what it may write.
TEST_F(GeneralMethodsTest, WritesAreConfinedMoreNarrowlyThanOpens) {
  const fs::path library = outside_ / "library";
  const fs::path game = outside_ / "game";
  for (const fs::path& dir : {library / "torvanel", library / "other", game / "crash-reports"})
    fs::create_directories(dir);
  for (const fs::path& file : {library / "a.log", library / "torvanel" / "a.log",
                               library / "other" / "a.log", game / "a.log",
                               game / "crash-reports" / "a.log"})
    writeFile(file, "--accessToken secret\n");
  {
    // Three stores are changed in one block, and access to them ends with it, before the calls
    // below need them.
    model::LauncherSettings::WriteAccess settings;
    settings.get().productLibraryDir = library.string();
    model::ProductInfo::WriteAccess products;
    products.get().products["torvanel"].isInstalled = true;
    products.get().products["other"].isInstalled = false;
    model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
    profiles.get().profiles["p"].gameDir = game.string();
  }
  struct Case {
    fs::path file;
    bool opens;
    bool writes;
  };
  // Traced for library/other/a.log: it opens because it lies below the library, but must not be
  // written because "other" is not installed. game/a.log opens too, yet it lies beside
  // crash-reports and not in it, so writing is refused. outside/a.log lies below none of these
  // roots and is refused both ways.
  for (const Case& c : {Case{library / "a.log", true, false},
                        Case{library / "torvanel" / "a.log", true, true},
                        Case{library / "other" / "a.log", true, false},
                        Case{game / "a.log", true, false},
                        Case{game / "crash-reports" / "a.log", true, true},
                        Case{outside_ / "a.log", false, false}}) {
    // Written again for each case, so the comparison below starts from a file with its token in
    // place. It also creates the last case's file, which the loop above did not.
    writeFile(c.file, "--accessToken secret\n");
    EXPECT_EQ(errorOf("openFile", pathJson(c.file)), c.opens ? "" : "FORBIDDEN_PATH") << c.file;
    EXPECT_EQ(errorOf("sanitizeCrashFile", pathJson(c.file)), c.writes ? "" : "FORBIDDEN_PATH")
        << c.file;
    // The content is unchanged exactly when writing is refused, so the answer and the effect on
    // the file are checked against each other.
    EXPECT_EQ(readFile(c.file) == "--accessToken secret\n", !c.writes) << c.file;
    EXPECT_EQ(errorOf("extractFile", std::string(R"({"path":"launcher/a.png","destination":")") +
                                         c.file.string() + "\"}"),
              c.writes ? "OPERATION_FAILED" : "FORBIDDEN_PATH")
        << c.file << ": past the check, the missing extraction callback answers";
  }
  // Several cases started an opener; waiting keeps them from running on while the test's
  // directories are taken down.
  ASSERT_TRUE(platform::waitForShellOpenersForTesting(std::chrono::seconds(20)));
}

// A library or game directory set in the files by hand is no root when it would reach "/",
// the home folder or a system folder.
TEST_F(GeneralMethodsTest, ARefusedFolderInTheSettingsWidensNothing) {
  // The links give the folders harmless names, so they are recognised just if the check looks at
  // where a link leads.
  fs::create_symlink("/", outside_ / "to-root");
  fs::create_symlink(root_, outside_ / "to-home");
  fs::create_symlink("/etc", outside_ / "to-etc");
  // Lies directly in the home folder. It would become reachable if "/", the home folder or a link
  // to either were accepted as a root.
  const fs::path probe = fs::path(root_) / "probe.log";
  writeFile(probe, "--accessToken secret\n");
  for (const fs::path& folder : {fs::path("/"), fs::path(root_), outside_ / "to-root",
                                 outside_ / "to-home", outside_ / "to-etc", fs::path("/etc"),
                                 fs::path("/var/log")}) {
    {
      // The same folder is set as library and as game directory, so each round tests both settings
      // at once.
      model::LauncherSettings::WriteAccess settings;
      settings.get().productLibraryDir = folder.string();
      model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
      profiles.get().profiles["p"].gameDir = folder.string();
    }
    EXPECT_EQ(errorOf("openFile", pathJson(probe)), "FORBIDDEN_PATH") << folder;
    // The name ends in .log, which openFile accepts, so the refusal is about the folder and not
    // about the file type.
    EXPECT_EQ(errorOf("openFile", pathJson("/etc/hostname.log")), "FORBIDDEN_PATH") << folder;
    EXPECT_EQ(errorOf("openDirectory", pathJson("/etc/quill-probe", true)), "FORBIDDEN_PATH")
        << folder;
    EXPECT_EQ(errorOf("sanitizeCrashFile", pathJson(probe)), "FORBIDDEN_PATH") << folder;
  }
  // Looks at the real system folder, because a wrongly accepted request would have created
  // something there.
  EXPECT_FALSE(fs::exists("/etc/quill-probe"));
  EXPECT_EQ(readFile(probe), "--accessToken secret\n");
  EXPECT_FALSE(opener_.ran());
}

TEST_F(GeneralMethodsTest, OpenFileTakesOnlyTextAndLogFiles) {
  struct Case {
    const char* file;
    const char* message;
  };
  // None of these files exist, so the first four answers show that the extension is checked before
  // the file. The comparison respects case, so .TXT is refused. A name such as ".log" has no
  // extension by the rules of std::filesystem, hence the empty parentheses. "missing.log" passes
  // that check and fails at the file itself.
  for (const Case& c : {Case{"a.TXT", "INVALID_FILE_EXTENSION(.TXT)"},
                        Case{"noextension", "INVALID_FILE_EXTENSION()"},
                        Case{".log", "INVALID_FILE_EXTENSION()"},
                        Case{"game.exe", "INVALID_FILE_EXTENSION(.exe)"},
                        Case{"missing.log", "UNABLE_TO_OPEN_FILE"}}) {
    EXPECT_EQ(messageOf("openFile", pathJson(work_ / c.file)), c.message) << c.file;
  }
  writeFile(work_ / "latest.log", "log");
  EXPECT_TRUE(call("openFile", pathJson(work_ / "latest.log")).success);
  ASSERT_TRUE(platform::waitForShellOpenersForTesting(std::chrono::seconds(20)));
  EXPECT_EQ(opener_.arguments(), std::vector<std::string>{(work_ / "latest.log").string()});
}

TEST_F(GeneralMethodsTest, SanitizeCrashFileRemovesTokensOrSaysWhy) {
  // The token contains a dot, so a removal that stopped at punctuation would leave ".def" behind.
  // The second line has to survive.
  writeFile(work_ / "crash.log", "run --accessToken abc.def\nnext line\n");
  EXPECT_TRUE(call("sanitizeCrashFile", pathJson(work_ / "crash.log")).success);
  EXPECT_EQ(readFile(work_ / "crash.log").find("abc.def"), std::string::npos);
  EXPECT_NE(readFile(work_ / "crash.log").find("next line"), std::string::npos);

  // This file does not exist either, so the extension is judged before any reading. The next call
  // has an allowed extension and gets as far as the failed read.
  EXPECT_EQ(messageOf("sanitizeCrashFile", pathJson(work_ / "crash.dmp")),
            "INVALID_FILE_EXTENSION");
  EXPECT_EQ(messageOf("sanitizeCrashFile", pathJson(work_ / "gone.txt")),
            "Cannot read contents of " + (work_ / "gone.txt").string());
}

TEST_F(GeneralMethodsTest, ExtractFileGoesThroughTheUiHostsCallback) {
  const std::string inside =
      std::string(R"({"path":"launcher/a.png","destination":")") + (work_ / "a.png").string() +
      "\"}";
  EXPECT_EQ(messageOf("extractFile", inside), "No extraction method set");
  std::string entry;
  std::string destination;
  // An empty optional means success, and a string is the error text. The callback writes to the
  // test's locals by reference, so it must not be called after they are gone.
  launcher_->setExtractFileCallback(
      [&](const std::string& e, const varnok::filesystem::path& d) -> std::optional<std::string> {
        entry = e;
        destination = d.string();
        return std::nullopt;
      });
  EXPECT_TRUE(call("extractFile", inside).success);
  EXPECT_EQ(entry, "launcher/a.png");
  EXPECT_EQ(destination, (work_ / "a.png").string());
  launcher_->setExtractFileCallback(
      [](const std::string&, const varnok::filesystem::path&) -> std::optional<std::string> {
        return "CANT_ACCESS_FILE";
      });
  // The error code is the same for whatever the callback reports; its own text comes through as
  // the message.
  EXPECT_EQ(errorOf("extractFile", inside), "OPERATION_FAILED");
  EXPECT_EQ(messageOf("extractFile", inside), "CANT_ACCESS_FILE");
}

TEST_F(GeneralMethodsTest, AvailableSpaceIsThatOfTheNearestExistingDirectory) {
  writeFile(work_ / "file.txt", "x");
  // The directory itself, a path whose last two parts are missing, and a file. The latter two have
  // to be answered from a directory above them.
  for (const fs::path& p : {work_, work_ / "not" / "there", work_ / "file.txt"}) {
    const MethodAnswer answer = call("getAvailableSpace", pathJson(p));
    ASSERT_TRUE(answer.success) << p;
    EXPECT_NE(answer.result.find("\"value\":"), std::string::npos);
    // With the closing brace the search matches a value of exactly 0, not a number that merely
    // starts with that digit.
    EXPECT_EQ(answer.result.find("\"value\":0}"), std::string::npos) << p;
  }
}

TEST_F(GeneralMethodsTest, OnlyAFailedOrCrashedInstanceIsCleared) {
  {
    model::GameInstances::WriteAccess games;
    for (const auto state : {model::GameInstanceState::Running, model::GameInstanceState::Crashed,
                             model::GameInstanceState::LaunchFailed}) {
      model::GameInstance instance;
      // Counting from the list's size gives Running the id 1, Crashed 2 and LaunchFailed 3, which
      // the calls below rely on.
      instance.id = static_cast<uint32_t>(games.peek().instances.size() + 1);
      instance.state = state;
      games.get().instances.push_back(instance);
    }
  }
  EXPECT_EQ(messageOf("clearInstance", R"({"id":1})"),
            "Removing instances is only allowed if it has failed to launch, update or install or "
            "if it has crashed");
  EXPECT_TRUE(call("clearInstance", R"({"id":2})").success);
  EXPECT_TRUE(call("clearInstance", R"({"id":3})").success);
  // The id was cleared one line earlier, so a second attempt finds nothing and reports that, not
  // the rule about states.
  EXPECT_EQ(messageOf("clearInstance", R"({"id":3})"), "Instance does not exist");
  model::GameInstances::WriteAccess games;
  ASSERT_EQ(games.peek().instances.size(), 1u);
  EXPECT_EQ(games.peek().instances[0].id, 1u);
}

TEST_F(GeneralMethodsTest, TheSettersWriteTheSettingsFileEvenWithAnyValue) {
  EXPECT_TRUE(call("setChannel", R"({"value":"listed-nowhere"})").success);
  EXPECT_TRUE(call("setLocale", R"({"value":"fr-FR"})").success);
  EXPECT_TRUE(call("setDisableGPU", R"({"value":true})").success);
  EXPECT_TRUE(call("setUseArm64Jre", R"({"value":true})").success);
  // Read from disk, so the setters must have saved by the time they answered. The value of
  // setUseArm64Jre is stored under a longer key than the method's name suggests.
  const Json::Value file = parse(readText(dir_ / "launcher_settings.json"));
  EXPECT_EQ(file["channel"].asString(), "listed-nowhere");
  EXPECT_EQ(file["locale"].asString(), "fr-FR");
  EXPECT_TRUE(file["disableGPU"].asBool());
  EXPECT_TRUE(file["useArm64JreIfSupported"].asBool());
}

TEST_F(GeneralMethodsTest, TheStoreMethodsKeepThePagesValues) {
  EXPECT_TRUE(call("setStore", R"({"key":"tab","value":"news"})").success);
  EXPECT_EQ(call("getStore", R"({"key":"tab"})").result, R"({"value":"news"})");
  EXPECT_TRUE(call("clearStore", R"({"key":"tab"})").success);
  // A cleared key gives an object without "value", so a page can tell it from a stored empty
  // string.
  EXPECT_EQ(call("getStore", R"({"key":"tab"})").result, "{}");
}

TEST_F(GeneralMethodsTest, VolumesAreSelectedOnlyWhenListed) {
  {
    model::Volumes::WriteAccess volumes;
    model::Volume volume;
    volume.name = "C";
    volumes.get().volumes.push_back(volume);
  }
  int notified = 0;
  // The count of 1 after the first call also shows that subscribing with false brings no
  // notification of its own.
  const auto subscription = model::Volumes::subscribe([&](const model::Volumes&) { ++notified; },
                                                      false);
  EXPECT_EQ(messageOf("setVolume", R"({"volumeName":"D"})"), "The selected volume does not exists");
  EXPECT_EQ(notified, 1) << "the page hears of the volumes again";
  EXPECT_TRUE(call("setVolume", R"({"volumeName":"C"})").success);
  // A listed volume gets as far as the platform's answer, while an unlisted one is refused by
  // name, so the list is consulted first.
  EXPECT_EQ(messageOf("getAvailableVolumeSpace", R"({"volumeName":"C"})"),
            "Platform does not support volumes");
  EXPECT_EQ(messageOf("getAvailableVolumeSpace", R"({"volumeName":"D"})"), "Volume does not exists");
}

TEST_F(GeneralMethodsTest, PlatformMethodsAnswerWhatThisPlatformHas) {
  EXPECT_EQ(call("installMSIPatch").result, R"({"value":false})");
  EXPECT_EQ(messageOf("launchGamecoreLauncher", "{}"),
            "Platform does not support windows store launcher");
  EXPECT_EQ(messageOf("openPlatformReviewDialog", "{}"),
            "Review dialog is not supported on this platform");
  EXPECT_TRUE(call("onInternetStateChange", R"({"online":true})").success);
}

TEST_F(GeneralMethodsTest, WindowMethodsReachTheUiHostsCallbacks) {
  int closed = 0;
  std::vector<unsigned int> shown;
  launcher_->setCloseWindowCallback([&] { ++closed; });
  launcher_->setShowLogWindowCallback([&](unsigned int id) { shown.push_back(id); });
  EXPECT_TRUE(call("closeMainWindow").success);
  EXPECT_TRUE(call("showLog", R"({"id":4})").success);
  // Called directly and not through the method table. It reaches the same callback, which brings
  // the count to 2.
  launcher_->closeMainWindow();
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(shown, std::vector<unsigned int>{4});
}

TEST_F(GeneralMethodsTest, UpdateConfigurationDataReplacesTheWholeSettings) {
  {
    model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
    // Both values are set to the opposite of their defaults. If the update merged its one key into
    // the old settings, they would stay, and the expectations below would fail.
    profiles.get().settings.enableAnalytics = false;
    profiles.get().settings.showMenu = true;
  }
  EXPECT_TRUE(call("updateConfigurationData", R"({"settings":{"keepLauncherOpen":true}})").success);
  model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
  EXPECT_TRUE(profiles.peek().settings.keepLauncherOpen);
  EXPECT_TRUE(profiles.peek().settings.enableAnalytics) << "an omitted key takes its default";
  EXPECT_FALSE(profiles.peek().settings.showMenu);
}

}  // namespace
}  // namespace controller

namespace controller {
namespace {

// Answers every activation with the process id 7.
class StartingActivationManager : public platform::ActivationManager {
 public:
  // Hands the process id back through the reference and returns 0 as success. The count lets the
  // test see whether a launch got this far.
  std::int32_t activate(const std::u16string&, const std::u16string&,
                        std::uint32_t& processId) override {
    ++activations;
    processId = 7;
    return 0;
  }
  int activations = 0;
};

TEST_F(GeneralMethodsTest, TheStoreLauncherMethodsFollowItsInstallState) {
  auto manager = std::make_shared<StartingActivationManager>();
  // Has to be set before makeController(), because start() is what fetches the manager.
  platform::ActivationManager::setFactoryForTesting(
      [manager](std::int32_t&) { return std::shared_ptr<platform::ActivationManager>(manager); });
  // The fixture has already started a controller, which is shut down before makeController()
  // replaces it.
  launcher_->shutdown();
  makeController();  // start() initializes the client with the manager above
  // Taken back at once so that no later test gets this manager; the running client keeps the one
  // it was given.
  platform::ActivationManager::setFactoryForTesting({});
  {
    model::SystemInfo::WriteAccess system;
    // Set after the start and still effective, so the version is looked up when a method is
    // called. With it empty, the end of this test gets "NotSupported".
    system.get().version = "10.0.19045";
  }
  int closed = 0;
  launcher_->setCloseWindowCallback([&] { ++closed; });
  // The version is supported but no package is registered yet, so the launch fails before it
  // reaches the manager.
  EXPECT_EQ(call("gamecoreLauncherInstallState").result, R"({"installState":"NotInstalled"})");
  EXPECT_EQ(errorOf("launchGamecoreLauncher"), "FAILED_TO_LAUNCH_APPLICATION");
  EXPECT_EQ(messageOf("launchGamecoreLauncher", "{}"), "Windows store launcher is not installed");

  varnok::filesystem::posix_filesystem files;
  // The package counts as installed through an AppUserModelID made of its family name and "!App".
  // setString() returns something that tests false on success, hence the inverted assertion.
  ASSERT_FALSE(platform::RegistryFile(files, platform::RegistryFile::defaultPath())
                   .setString(2, "SOFTWARE\\Classes\\AppX9\\Application", "AppUserModelID",
                              io::gamecore::GamecoreClientApiWin32::defaultPackageFamilyName() +
                                  "!App"));
  EXPECT_EQ(call("gamecoreLauncherInstallState").result, R"({"installState":"Installed"})");
  EXPECT_TRUE(call("launchGamecoreLauncher").success);
  // Just the successful launch activated anything; the earlier failed one left the count at 0.
  // Success also closes the main window once.
  EXPECT_EQ(manager->activations, 1);
  EXPECT_EQ(closed, 1);

  {
    model::SystemInfo::WriteAccess system;
    // The registry entry is still there, so the answers below show that the version is judged
    // before the installation.
    system.get().version = "";
  }
  EXPECT_EQ(call("gamecoreLauncherInstallState").result, R"({"installState":"NotSupported"})");
  EXPECT_EQ(errorOf("launchGamecoreLauncher"), "INVALID_PLATFORM_OPERATION");
  // Still 1: a refused launch leaves the window open.
  EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace controller
