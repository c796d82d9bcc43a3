/*
 * Runs the Torvanel product instance against a fake delivery service and a temporary library
 * folder, and checks files, models, errors and the requests sent. Release trees are written to
 * disk, built into releases and published in a product manifest; an update check reads it, and
 * only then can an install or update succeed. The simpler tests call the steps directly, while the
 * install run tests let a thread step the state machine and send requests from outside. The models
 * are shared state, so the fixture resets them before and after each test.
 */
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/src/build/BuildInfo.h"
#include "common/src/hash/SHA1.h"
#include "common/src/reflection/JsonConversion.h"
#include "launcher/core/controller/products/TorvanelProductInstance.h"
#include "launcher/core/io/SystemUtils.h"
#include "launcher/core/lanyte/TorvanelInstaller.h"
#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/JointWriteAccess.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/SystemInfo.h"
#include "tests/launcher/core/lanyte/InstallerFixture.h"

namespace controller {
namespace {

namespace fs = std::filesystem;
using lanyte::testing::readFile;
using lanyte::testing::writeFile;
using model::GameInstanceState;
using namespace std::chrono_literals;

// The instance with its steps reachable.
struct Torvanel : TorvanelProductInstance {
  using TorvanelProductInstance::TorvanelProductInstance;
  using TorvanelProductInstance::installProduct;
  using TorvanelProductInstance::launchProduct;
  using TorvanelProductInstance::removeProduct;
  using TorvanelProductInstance::repairProduct;
  using TorvanelProductInstance::updateProductInfo;
  // Shuts the instance down while this most derived part still exists, so tests need not do it
  // before dropping their pointer.
  ~Torvanel() override { ProductInstance::shutdown(); }
};

// Success gives an empty string, a failure its code name, a space and the message. One comparison
// thus checks both parts and prints them when it fails.
std::string codeOf(const MethodResult<void>& result) {
  return result.error ? std::string(result.error->errorCodeName()) + " " + result.error->errorMessage
                      : "";
}

// Steps return an optional result. "none" marks a step that has not finished and keeps it apart
// from success, which is the empty string.
std::string codeOf(const std::optional<MethodResult<void>>& result) {
  return result ? codeOf(*result) : "none";
}

void resetModels() {
  {
    // The joint access covers both models and ends with this block, before the other models are
    // opened.
    model::JointWriteAccess<model::DownloadQueue, model::GameInstances> models;
    models.get<model::DownloadQueue>() = model::DownloadQueue();
    models.get<model::GameInstances>() = model::GameInstances();
  }
  model::ProductInfo::WriteAccess products;
  products.get() = model::ProductInfo();
  // The entry must exist after a reset, because pendingUpdate() and modelsSnapshot() look it up
  // with at(), which throws for a missing key.
  products.get().products["torvanel"].productId = "torvanel";
  model::LauncherSettings::WriteAccess settings;
  settings.get() = model::LauncherSettings();
}

// Returns a copy, so the caller can inspect it after the access has ended and while the instance
// goes on changing the model.
std::optional<model::ProductUpdate> pendingUpdate() {
  model::ProductInfo::WriteAccess products;
  return products.peek().products.at("torvanel").pendingUpdate;
}

// Empty when the product has no game instance. The found pointer is only used while the access is
// held; the caller gets a copy.
std::optional<model::GameInstance> game() {
  model::GameInstances::WriteAccess games;
  const auto* found = games.peek().findByProductId("torvanel");
  return found ? std::optional<model::GameInstance>(*found) : std::nullopt;
}

Json::Value parsed(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  // A fatal assertion cannot be used in a function that returns a value, so a parse error is
  // recorded here and the caller continues with whatever was read.
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << text;
  return value;
}

// The three models a product action changes, as the page receives them (written as JSON text
// and parsed again): the Torvanel entry of productInfo, the game instances and the downloads.
Json::Value modelsSnapshot() {
  Json::Value shot;
  {
    model::ProductInfo::WriteAccess products;
    shot["product"] = reflection::toJson(products.peek().products.at("torvanel"));
  }
  model::JointWriteAccess<model::DownloadQueue, model::GameInstances> models;
  shot["gameInstances"] = reflection::toJson(models.peek<model::GameInstances>());
  shot["downloads"] = reflection::toJson(models.peek<model::DownloadQueue>());
  // Json::Value equality compares number types too, so an unsigned 127 from the conversion would
  // differ from the 127 parsed out of an expected text. Parsing both sides gives them the same
  // types.
  return parsed(shot.toStyledString());
}

class TorvanelProductInstanceTest : public lanyte::testing::InstallerFixture {
 protected:
  TorvanelProductInstanceTest() {
    resetModels();
    BuildInfo info = buildInfo();
    info.metadataBaseUrl = service_.url(Host::First, "/v1/products");
    // The call returns the build information it replaces, which the destructor puts back. With the
    // changed base URL the instance asks the fake service for its manifests.
    savedBuild_ = setBuildInfoForTesting(info);
    {
      model::LauncherSettings::WriteAccess settings;
      // Set before any make(), since initialize() fills an empty library folder with the default
      // one.
      settings.get().productLibraryDir = base().string();
    }
    {
      model::SystemInfo::WriteAccess system;
      system.get().workDir = (home_.root() / "work").string();
    }
  }
  ~TorvanelProductInstanceTest() override {
    // The instance goes first, while the build information and the models it works with are still
    // those of the test.
    instance_.reset();
    setBuildInfoForTesting(savedBuild_);
    resetModels();
  }

  std::shared_ptr<Torvanel> make() {
    // The lambda reads xuid_ whenever it is called, so a test can change the user after the
    // instance was made. The old instance, if there is one, is released by this assignment, before
    // the new one is initialized.
    instance_ = std::make_shared<Torvanel>(true, fs_, queue_, 0, 0u, [this] { return xuid_; });
    instance_->initialize();
    return instance_;
  }

  // The product folder holds ".version" and "torvanel.sha1"; the game's own files lie one level
  // deeper in gameDir(). The game program is therefore torvanel/torvanel/torvanel below the
  // library.
  fs::path install() const { return base() / "torvanel"; }
  fs::path gameDir() const { return install() / "torvanel"; }

  // Publishes product manifest components: name to the tree published as its release.
  void publishProduct(const std::map<std::string, std::vector<Json::Value>>& components,
                      const std::string& key = "torvanel", const std::string& channel = "release") {
    // The path is built from key, platform and channel, so a manifest published for one channel is
    // not what an instance on another channel asks for.
    service_.publish(fakes::FakeDeliveryService::productManifestPath(key, "linux-x64", channel),
                     fakes::ReleaseBuilder::productManifest(components));
  }
  // Builds the named tree into the fake service and returns the entry for the product manifest.
  // Nothing is offered until that entry is passed to publishProduct. With `lzma` false, files are
  // not packed even where that would be smaller.
  Json::Value release(const std::string& tree, const std::string& version, bool lzma = true) {
    fakes::ReleaseBuilder::Options options;
    options.versionName = version;
    options.lzmaWhenSmaller = lzma;
    // The parameter hides the member function of the same name, hence this->.
    return fakes::ReleaseBuilder::build(service_, this->tree(tree), options).entry;
  }
  // The game tree of version `v`: a game program that records its arguments and working
  // directory and exits with the code in the file "code" of the work directory.
  void gameTree(const std::string& name, const std::string& extra) {
    // The second argument is the work directory, since the game is started with "-launcherDir" and
    // that path first. The arguments go to "args" there, one per line, with the working directory
    // as the last line. Without a "code" file the program exits with 0.
    writeFile(tree(name) / "torvanel",
              "#!/bin/sh\nprintf '%s\\n' \"$@\" \"$(pwd)\" > \"$2/args\"\necho started\n"
              "exit $(cat \"$2/code\" 2>/dev/null || echo 0)\n",
              true);
    writeFile(tree(name) / "data.txt", extra);
    // Identical in every version, so an update that fetches it again shows up as an extra request.
    writeFile(tree(name) / "same.txt", "unchanged content");
  }

  std::string xuid_ = "2535405290";
  BuildInfo savedBuild_;
  std::shared_ptr<Torvanel> instance_;
};

TEST_F(TorvanelProductInstanceTest, TheCustomBuildTypeNamesTheKeyOnlyWhenItIsPlain) {
  struct Case {
    std::optional<std::string> buildType;
    const char* key;
  };
  // Letters, digits, underscore and hyphen are accepted and appended after a hyphen. A space, a
  // dot, an empty text or no value leaves the plain key, not a shortened suffix.
  for (const Case& c : {Case{"beta_2-x", "torvanel-beta_2-x"}, Case{"beta 2", "torvanel"},
                        Case{"1.0", "torvanel"}, Case{"", "torvanel"}, Case{std::nullopt, "torvanel"}}) {
    {
      // The block ends the write access before the new instance reads the settings.
      model::LauncherSettings::WriteAccess settings;
      settings.get().torvanelSettings.emplace().customBuildType = c.buildType;
    }
    EXPECT_EQ(make()->productKey(), c.key) << c.buildType.value_or("(none)");
  }
}

TEST_F(TorvanelProductInstanceTest, TheChannelIsReleaseUnlessTheSettingsNameOne) {
  EXPECT_EQ(make()->releaseChannel(), "release") << "no record";
  {
    model::LauncherSettings::WriteAccess settings;
    // A settings record without a channel is a case of its own, apart from having no record. The
    // next block relies on this record when it sets channelId through the arrow.
    settings.get().torvanelSettings.emplace();
  }
  EXPECT_EQ(make()->releaseChannel(), "release") << "no channelId";
  {
    model::LauncherSettings::WriteAccess settings;
    settings.get().torvanelSettings->channelId = "beta";
  }
  EXPECT_EQ(make()->releaseChannel(), "beta");
  // The chosen channel also has to reach the address the manifest is fetched from.
  EXPECT_EQ(instance_->productManifestUrl(),
            service_.url(Host::First, fakes::FakeDeliveryService::productManifestPath(
                                          "torvanel", "linux-x64", "beta")));
}

TEST_F(TorvanelProductInstanceTest, AnEmptyLibraryFolderGetsTheDefault) {
  {
    model::LauncherSettings::WriteAccess settings;
    settings.get().productLibraryDir.clear();
  }
  // initialize(), called by make(), stores the default in the settings, so the folder is not just
  // computed for this instance.
  make();
  const std::string expected = (getLocalAppDataPath() / varnok::filesystem::path("Varnok") /
                                varnok::filesystem::path("products")).string();
  model::LauncherSettings::WriteAccess settings;
  EXPECT_EQ(settings.peek().productLibraryDir, expected);
  EXPECT_EQ(instance_->installDirectory().string(), expected + "/torvanel");
}

TEST_F(TorvanelProductInstanceTest, TheInstallStatusFollowsTheFilesBesideTheGame) {
  struct Case {
    const char* name;
    std::optional<std::string> version;
    bool cache;
    bool executable;
    int status;
  };
  // Status 0 needs a version and the hash cache, and the executable does not count towards it.
  // Executable and cache without a version give 1, the executable without a cache gives 2 even
  // beside an empty version file, and an empty folder gives 3.
  for (const Case& c : {Case{"nothing", std::nullopt, false, false, 3},
                        Case{"executable", std::nullopt, false, true, 2},
                        Case{"emptyVersion", "", false, true, 2},
                        Case{"cache", std::nullopt, true, true, 1},
                        Case{"versionAndCache", "1.0", true, false, 0}}) {
    // Files of the previous row would otherwise change the status of this one.
    fs::remove_all(install());
    if (c.version)
      writeFile(install() / ".version", *c.version);
    if (c.cache)
      writeFile(install() / "torvanel.sha1", "");
    if (c.executable)
      writeFile(gameDir() / "torvanel", "#!/bin/sh\n", true);
    EXPECT_EQ(make()->getInstallStatus(), c.status) << c.name;
  }
}

TEST_F(TorvanelProductInstanceTest, AnIncompleteInstallShowsARepairBeforeTheFirstCheck) {
  // A hash cache without a version file is what makes this install incomplete.
  writeFile(install() / "torvanel.sha1", "");
  const auto torvanel = make();
  EXPECT_EQ(codeOf(torvanel->updateProductInfo()),
            "FAILED_TO_FIND_MANIFEST_RELEASE Failed to find a manifest release")
      << "no product manifest";
  const auto update = pendingUpdate();
  ASSERT_TRUE(update);
  EXPECT_TRUE(update->isRepair);
  // The amount stays empty, not zero: without a manifest there is nothing to compare the files
  // with.
  EXPECT_FALSE(update->downloadRequiredForAction);
}

TEST_F(TorvanelProductInstanceTest, TheReleaseCheckNeedsTheMainComponentAndItsManifest) {
  gameTree("v1", "one");
  writeFile(tree("extra") / "x.txt", "x");
  const Json::Value main = release("v1", "1.0");
  const Json::Value extra = release("extra", "7");
  const auto torvanel = make();

  // The extra component is valid in itself, so the error can only come from the missing main one.
  publishProduct({{"extra", {extra}}});
  EXPECT_EQ(codeOf(torvanel->updateProductInfo()),
            "FAILED_TO_FIND_MANIFEST_RELEASE Failed to find a manifest release")
      << "main component missing, another present";

  // Another component whose files manifest fails does not stop the check.
  Json::Value broken = extra;
  // Only the address is changed, to a path where nothing was published. The entry remains well
  // formed and fails when its files manifest is fetched.
  broken["manifest"]["url"] = service_.url(Host::First, "/missing.json");
  publishProduct({{"torvanel", {main}}, {"zzz", {broken}}});
  EXPECT_EQ(codeOf(torvanel->updateProductInfo()), "");
  const auto due = pendingUpdate();
  ASSERT_TRUE(due) << "nothing installed: an install is due";
  EXPECT_FALSE(due->isRepair);
  // The program has 107 bytes, "one" has 3 and "unchanged content" has 17, together 127.
  EXPECT_EQ(*due->downloadRequiredForAction, 0u + readFile(tree("v1") / "torvanel").size() + 3 +
                                                 std::string("unchanged content").size())
      << "every file of the release";
  EXPECT_EQ(*due->storageUsedNow, 0u);
}

TEST_F(TorvanelProductInstanceTest, AFilesManifestThatDiffersFromItsDigestIsRefused) {
  gameTree("v1", "one");
  Json::Value main = release("v1", "1.0");
  // The manifest itself is intact and can be fetched; only the digest announced for it is that of
  // another text.
  main["manifest"]["sha1"] = varnok::hash::sha1OfString("something else");
  publishProduct({{"torvanel", {main}}});
  const auto torvanel = make();
  EXPECT_EQ(codeOf(torvanel->updateProductInfo()),
            "FAILED_TO_FIND_MANIFEST_RELEASE Failed to find a manifest release");
  EXPECT_TRUE(log_.contains("does not match its SHA-1"));
  // A refused manifest must not leave an offer behind that an install could act on.
  EXPECT_FALSE(pendingUpdate());
}

// The models after each step of an install of v1, an update to v2 and a removal, each step
// followed by the check the product thread runs after it. The figures, by hand: v1's three files
// take 127 bytes (none packs smaller), its folder 4096; the update rewrites only "data.txt",
// "one" to "two, longer" (11 bytes, 8 more); an action needs 100 MiB beside what it downloads
// and adds.
constexpr const char* kProductEntry =
    R"("productId": "torvanel", "hasPlatformSupport": false, "platformSupport": [],
       "productTitle": "", "productType": "Lanyte", "state": "Idle")";
// The required storage is 104857600 (100 MiB) plus 127 to download plus 4223 to add, which gives
// 104861950.
const std::string kNotInstalled = std::string(R"({
  "downloads": {"completed": [], "current": [], "queued": []},
  "gameInstances": {"instances": []},
  "product": {)") + kProductEntry + R"(, "isInstalled": false,
    "pendingUpdate": {"downloadRequiredForAction": 127, "isRepair": false, "storageDelta": 4223,
                      "storageRequiredForAction": 104861950, "storageUsedAfter": 4223,
                      "storageUsedNow": 0}}})";
// The finished download entry of an action with `intent` that downloaded `bytes`, and the game
// instance it belongs to.
std::string finished(const std::string& intent, const std::string& bytes) {
  // The result has no outer braces, so callers can join it with the product part or wrap it alone.
  // The entry id is the same for every intent, so an update replaces the entry of the install. The
  // byte counts are strings in this JSON.
  return R"("downloads": {"completed": ["download-lanyte-torvanel"], "current": [], "queued": [],
    "pool": {"download-lanyte-torvanel": {"id": "download-lanyte-torvanel", "gameInstanceId": 1,
      "intent": ")" + intent + R"(", "progress": 1.0, "state": "Succeeded", "currentBytes": ")" +
         bytes + R"(", "totalBytes": ")" + bytes + R"("}}},
  "gameInstances": {"instances": [{"errors": [], "id": 1, "productId": "torvanel",
                                   "state": "Ready"}]})";
}
// The absence of "pendingUpdate" is part of the expectation: the comparison fails if the check
// after the install still offers something.
const std::string kInstalledV1 = "{" + finished("Install", "127") + R"(, "product": {)" + kProductEntry +
                                 R"(, "isInstalled": true}})";
// The downloads still describe the finished install, since a check alone does not touch them. The
// figures follow from 4223 + 8 = 4231 and 104857600 + 11 + 8 = 104857619.
const std::string kUpdateDue = "{" + finished("Install", "127") + R"(, "product": {)" + kProductEntry +
                               R"(, "isInstalled": true,
    "pendingUpdate": {"downloadRequiredForAction": 11, "isRepair": false, "storageDelta": 8,
                      "storageRequiredForAction": 104857619, "storageUsedAfter": 4231,
                      "storageUsedNow": 4223}}})";
const std::string kUpdatedV2 = "{" + finished("Update", "11") + R"(, "product": {)" + kProductEntry +
                               R"(, "isInstalled": true}})";

TEST_F(TorvanelProductInstanceTest, InstallThenUpdateFetchesOnlyTheChangedContent) {
  gameTree("v1", "one");
  gameTree("v2", "two, longer");
  const Json::Value v1 = release("v1", "1.0");
  publishProduct({{"torvanel", {v1}}});
  const auto torvanel = make();
  // Installing uses the manifest found by the last check and does not fetch one itself, so it
  // fails although a release is already published.
  EXPECT_EQ(codeOf(torvanel->installProduct()),
            "FAILED_TO_FIND_MANIFEST_RELEASE Product manifest contains no components")
      << "before any check";
  ASSERT_EQ(codeOf(torvanel->updateProductInfo()), "");
  EXPECT_EQ(modelsSnapshot(), parsed(kNotInstalled)) << modelsSnapshot().toStyledString();
  ASSERT_EQ(codeOf(torvanel->installProduct()), "");
  // The version file is what a later start and the launch telemetry can tell the installed release
  // by.
  EXPECT_EQ(readFile(install() / ".version"), "1.0");
  EXPECT_EQ(readFile(gameDir() / "data.txt"), "one");
  ASSERT_EQ(codeOf(torvanel->updateProductInfo()), "");
  EXPECT_EQ(modelsSnapshot(), parsed(kInstalledV1)) << modelsSnapshot().toStyledString();
  EXPECT_FALSE(pendingUpdate()) << "the installed files match";
  {
    model::DownloadQueue::WriteAccess downloads;
    EXPECT_TRUE(downloads.peek().current.empty());
    EXPECT_EQ(downloads.peek().completed, std::vector<std::string>{"download-lanyte-torvanel"});
    EXPECT_EQ(downloads.peek().pool.at("download-lanyte-torvanel").state,
              model::DownloadState::Succeeded);
  }

  // Requests made by the first install are subtracted below, so only those of the update count.
  const std::size_t before = contentRequests().size();
  // Both releases are listed, v2 ahead of v1, and the check has to offer v2 to a product that has
  // v1 installed.
  publishProduct({{"torvanel", {release("v2", "2.0"), v1}}});
  ASSERT_EQ(codeOf(torvanel->updateProductInfo()), "");
  EXPECT_EQ(modelsSnapshot(), parsed(kUpdateDue)) << modelsSnapshot().toStyledString();
  const auto due = pendingUpdate();
  ASSERT_TRUE(due);
  EXPECT_FALSE(due->isRepair);
  EXPECT_EQ(*due->downloadRequiredForAction, std::string("two, longer").size());
  ASSERT_EQ(codeOf(torvanel->installProduct()), "");
  const std::vector<std::string> requests = contentRequests();
  ASSERT_EQ(requests.size() - before, 1u) << "only the changed file";
  EXPECT_EQ(readFile(gameDir() / "data.txt"), "two, longer");
  EXPECT_EQ(readFile(install() / ".version"), "2.0");
  ASSERT_EQ(codeOf(torvanel->updateProductInfo()), "");
  EXPECT_FALSE(pendingUpdate());
  EXPECT_EQ(modelsSnapshot(), parsed(kUpdatedV2)) << modelsSnapshot().toStyledString();
  ASSERT_EQ(codeOf(torvanel->removeProduct(false)), "");
  // The check after the removal works out the offer again, now against an empty folder.
  ASSERT_EQ(codeOf(torvanel->updateProductInfo()), "");
  // The game instance goes with the game; the entry of the last action stays listed; a new
  // install would fetch v2's 135 bytes.
  Json::Value removed = parsed(kNotInstalled);
  // The wrapping braces make the fragment a document; only its downloads are taken, because the
  // game instance is expected to be gone.
  removed["downloads"] = parsed("{" + finished("Update", "11") + "}")["downloads"];
  // All of v2 counts again: 107 + 11 + 17 = 135 bytes, plus 4096 for the folder gives 4231. The
  // required storage is 104857600 + 135 + 4231 = 104861966.
  removed["product"]["pendingUpdate"] = parsed(R"({"downloadRequiredForAction": 135,
      "isRepair": false, "storageDelta": 4231, "storageRequiredForAction": 104861966,
      "storageUsedAfter": 4231, "storageUsedNow": 0})");
  EXPECT_EQ(modelsSnapshot(), removed) << modelsSnapshot().toStyledString();
}

TEST_F(TorvanelProductInstanceTest, ARepairFetchesExactlyTheChangedAndTheMissingFile) {
  gameTree("v1", "one");
  publishProduct({{"torvanel", {release("v1", "1.0")}}});
  const auto torvanel = make();
  ASSERT_EQ(codeOf(torvanel->updateProductInfo()), "");
  ASSERT_EQ(codeOf(torvanel->installProduct()), "");
  // Same size and time, other bytes: only the hash cache's removal reveals it.
  const fs::path changed = gameDir() / "data.txt";
  // Read before the file is rewritten, because writing changes the time that is restored
  // afterwards.
  const auto time = fs::last_write_time(changed);
  writeFile(changed, "eno");
  fs::last_write_time(changed, time);
  fs::remove(gameDir() / "same.txt");
  const std::size_t before = contentRequests().size();
  ASSERT_EQ(codeOf(torvanel->repairProduct()), "");
  // One request for the altered file and one for the deleted one. The untouched program must not
  // be fetched again.
  EXPECT_EQ(contentRequests().size() - before, 2u);
  EXPECT_EQ(readFile(changed), "one");
  EXPECT_EQ(readFile(gameDir() / "same.txt"), "unchanged content");
}

TEST_F(TorvanelProductInstanceTest, ALibraryFolderThatIsNotAbsoluteIsNeverInstalledInto) {
  gameTree("v1", "one");
  publishProduct({{"torvanel", {release("v1", "1.0")}}});
  const auto torvanel = make();
  ASSERT_EQ(codeOf(torvanel->updateProductInfo()), "");
  // The folder is changed after make(), so the default that initialize() fills in for an empty one
  // does not apply and the install step has to refuse it itself.
  for (const char* library : {"", "relative/library"}) {
    {
      model::LauncherSettings::WriteAccess settings;
      settings.get().productLibraryDir = library;
    }
    EXPECT_EQ(codeOf(torvanel->installProduct()),
              "CANNOT_WRITE_ON_INSTALL_LOCATION The product library folder is not an absolute path")
        << library;
    // A relative folder would resolve against the current directory, and an empty one would leave
    // just "torvanel" there. Both places must stay untouched.
    EXPECT_FALSE(fs::exists(fs::current_path() / "torvanel")) << library;
    EXPECT_FALSE(fs::exists(fs::current_path() / "relative")) << library;
  }
}

TEST_F(TorvanelProductInstanceTest, RepairOfAProductThatIsNotInstalledTouchesNothing) {
  EXPECT_EQ(codeOf(make()->repairProduct()),
            "FAILED_TO_FIND_INSTALLED_PRODUCT Failed to find installed product");
  // Not even the empty product folder may be created, as it would be left behind by an action that
  // did nothing.
  EXPECT_FALSE(fs::exists(install()));
}

TEST_F(TorvanelProductInstanceTest, AFailedInstallStaysShownWithItsErrorUntilTheUserActs) {
  writeFile(tree("failing") / "torvanel", "#!/bin/sh\nexit 0\n", true);
  // The release brings its own prerequisites installer, which the install runs. Its exit code 3
  // makes the install fail after the files were delivered.
  writeFile(tree("failing") / lanyte::TorvanelInstaller::kPrerequisitesInstaller,
            "#!/bin/sh\nexit 3\n", true);
  publishProduct({{"torvanel", {release("failing", "1.0")}}});
  make();
  auto install = instance_->requestStateChange(model::ProductState::InstallProduct);
  ASSERT_TRUE(install);
  // The start-up check, the install, the checks after it, then Idle.
  instance_->runStateMachine();
  // Zero wait: nothing else steps the machine, so the answer must already be there when the single
  // pass returns.
  ASSERT_EQ(install->wait_for(0s), std::future_status::ready);
  // rfind with position 0 finds the text only at the start, so this checks the code and leaves the
  // message open.
  EXPECT_EQ(codeOf(install->get()).rfind("FAILED_TO_RESOLVE_DEPENDENCIES ", 0), 0u);
  ASSERT_EQ(instance_->getState(), model::ProductState::Idle);
  // A further pass from Idle shows that routine stepping does not clear the failure.
  instance_->runStateMachine();
  const auto shown = game();
  ASSERT_TRUE(shown) << "the failure is still in the model after the machine went idle";
  EXPECT_EQ(shown->state, GameInstanceState::InstallFailed);
  ASSERT_EQ(shown->errors.size(), 1u);
  EXPECT_EQ(shown->errors[0].error, model::LaunchErrors::FAILED_TO_RESOLVE_DEPENDENCIES);
  // Removing the product is the user acting on it.
  auto removal = instance_->requestStateChange(model::ProductState::RemoveProduct);
  ASSERT_TRUE(removal);
  // Stops as soon as the removal is answered. The limit of ten passes turns a machine that never
  // answers into a failed test instead of a hang.
  for (int pass = 0; pass < 10 && removal->wait_for(0s) != std::future_status::ready; ++pass)
    instance_->runStateMachine();
  ASSERT_EQ(removal->wait_for(0s), std::future_status::ready);
  EXPECT_EQ(codeOf(removal->get()), "");
  EXPECT_FALSE(game());
}

struct MethodErrorCase {
  const char* name;
  model::LaunchErrors error;
  MethodErrorCodes code;
  bool spaceCopied;  // the space figures reach the method error's data
};

// GoogleTest finds this overload by its name and prints the row's name with it instead of the raw
// bytes of the struct.
void PrintTo(const MethodErrorCase& c, std::ostream* out) {
  *out << c.name;
}

class MethodErrorTest : public ::testing::TestWithParam<MethodErrorCase> {};

// Every installer error carries the space figures here, so that a row shows whether they are
// copied for its code alone.
TEST_P(MethodErrorTest, AnInstallerErrorBecomesItsMethodErrorWithTheSpaceFiguresOfItsCode) {
  const MethodErrorCase& c = GetParam();
  model::LaunchError error(c.error);
  // The detail text must end up in the message only. If it reached the error data, the comparison
  // with the exact map below would fail.
  error.addDetails("while installing").addData("spaceRequired", "300").addData("spaceAvailable", "7");
  const MethodError converted = TorvanelProductInstance::toMethodError(error);
  EXPECT_EQ(converted.errorCode, c.code);
  // The message is the full text of the installer error, also for codes that several errors share.
  EXPECT_EQ(converted.errorMessage, error.toString());
  using Data = std::map<std::string, std::string>;
  const Data space{{"spaceAvailable", "7"}, {"spaceRequired", "300"}};
  // For other codes the map has to be empty, not merely lack one of the two figures.
  EXPECT_EQ(converted.errorData, c.spaceCopied ? space : Data());
}

// Different installer errors may share a method error: both directory errors become
// CANNOT_WRITE_ON_INSTALL_LOCATION, and the last three rows FAILED_TO_INSTALL_PRODUCT. The row
// names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Codes, MethodErrorTest,
    ::testing::Values(
        MethodErrorCase{"CantCreateDirectory", model::LaunchErrors::CANT_CREATE_DIRECTORY,
                        MethodErrorCodes::CANNOT_WRITE_ON_INSTALL_LOCATION, false},
        MethodErrorCase{"CantWriteOnProductDir", model::LaunchErrors::CANT_WRITE_ON_PRODUCT_DIR,
                        MethodErrorCodes::CANNOT_WRITE_ON_INSTALL_LOCATION, false},
        MethodErrorCase{"CantDeleteFile", model::LaunchErrors::CANT_DELETE_FILE,
                        MethodErrorCodes::CANNOT_DELETE_FILE, false},
        MethodErrorCase{"Dependencies", model::LaunchErrors::FAILED_TO_RESOLVE_DEPENDENCIES,
                        MethodErrorCodes::FAILED_TO_RESOLVE_DEPENDENCIES, false},
        MethodErrorCase{"NotEnoughSpace", model::LaunchErrors::NOT_ENOUGH_SPACE_FOR_OPERATION,
                        MethodErrorCodes::NOT_ENOUGH_SPACE_FOR_OPERATION, true},
        MethodErrorCase{"FailedToDownload", model::LaunchErrors::FAILED_TO_DOWNLOAD,
                        MethodErrorCodes::FAILED_TO_INSTALL_PRODUCT, false},
        MethodErrorCase{"HashMismatch", model::LaunchErrors::DOWNLOAD_HASH_MISMATCH,
                        MethodErrorCodes::FAILED_TO_INSTALL_PRODUCT, false},
        MethodErrorCase{"CantDecompress", model::LaunchErrors::CANT_DECOMPRESS,
                        MethodErrorCodes::FAILED_TO_INSTALL_PRODUCT, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The launch of an installed game, with the given exit code.
class TorvanelLaunchTest : public TorvanelProductInstanceTest {
 protected:
  void installGame() {
    gameTree("v1", "one");
    publishProduct({{"torvanel", {release("v1", "1.0")}}});
    make();
    // The check has to come before the install, which works from the manifests it loaded.
    ASSERT_EQ(codeOf(instance_->updateProductInfo()), "");
    ASSERT_EQ(codeOf(instance_->installProduct()), "");
    // The game program writes "args" into this folder and cannot create it itself.
    fs::create_directories(home_.root() / "work");
    // The callbacks are set before the first launch, so that no start or exit is missed by the
    // counters.
    instance_->setLaunchedCallback([this] { ++launched_; });
    instance_->setCanCloseCallback([this] { ++canClose_; });
    instance_->setOpenMainWindowCallback([this] { ++openMain_; });
    instance_->setTelemetryCallback(
        [this](const std::string& name, io::quillmereservices::PrivacyTagEnterprise,
               const Json::Value& data) { telemetry_.push_back(name + " " + data.toStyledString()); });
  }
  // Waits until the game's exit was handled to its last step: a clean exit ends by letting the
  // launcher close, a crash by opening the main window (the game instance changes before).
  bool waitForExit() {
    // Polls for up to 2000 times 5 ms, about ten seconds, and returns false if no exit was handled
    // by then.
    for (int i = 0; i < 2000; ++i) {
      // The sum grows by one for each handled exit, whichever way it ended. Comparing with
      // exitsHandled_ lets a test wait for several exits in turn: after a first clean exit both
      // are 1, and the next wait ends at 2.
      const int handled = canClose_ + openMain_;
      if (handled > exitsHandled_) {
        exitsHandled_ = handled;
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  fs::path work() const { return home_.root() / "work"; }

  // Atomic, because the exit is handled while the test thread polls these counters.
  std::atomic<int> launched_{0}, canClose_{0}, openMain_{0};
  int exitsHandled_ = 0;
  std::vector<std::string> telemetry_;
};

TEST_F(TorvanelLaunchTest, TheGameGetsItsFourArgumentsAndACleanExitRemovesItsInstance) {
  installGame();
  writeFile(work() / "code", "0");
  ASSERT_EQ(codeOf(instance_->launchProduct()), "");
  EXPECT_EQ(launched_, 1);
  ASSERT_TRUE(waitForExit());
  // The four arguments come first, one per line. The last line is the working directory, which
  // shows that the game is started in its own folder.
  EXPECT_EQ(readFile(work() / "args"), "-launcherDir\n" + work().string() +
                                           "\n-activeUser\n2535405290\n" + gameDir().string() + "\n");
  EXPECT_FALSE(game());
  EXPECT_EQ(canClose_, 1);
  ASSERT_EQ(telemetry_.size(), 1u);
  // toStyledString puts spaces around the colon, so the searched text needs them as well.
  EXPECT_NE(telemetry_[0].find("\"product_version\" : \"1.0\""), std::string::npos) << telemetry_[0];
  EXPECT_EQ(codeOf(instance_->launchProduct()), "") << "launchable again after the exit";
  // The second game is waited for too, so it does not outlive the test's folders.
  ASSERT_TRUE(waitForExit());
}

TEST_F(TorvanelLaunchTest, AnExitWithACodeIsACrashThatOpensTheMainWindow) {
  installGame();
  writeFile(work() / "code", "3");
  ASSERT_EQ(codeOf(instance_->launchProduct()), "");
  ASSERT_TRUE(waitForExit());
  ASSERT_TRUE(game());
  // Unlike after a clean exit, the instance stays in the model so that the crash can be shown.
  EXPECT_EQ(game()->state, GameInstanceState::Crashed);
  EXPECT_EQ(openMain_, 1);
  EXPECT_TRUE(log_.contains("Product application 'torvanel' crashed with exit code '3'"));
}

TEST_F(TorvanelLaunchTest, ASecondLaunchWhileRunningFailsAndAKillIsACrash) {
  installGame();
  // exec replaces the shell with sleep under the same process id, so the kill below hits the very
  // process the launcher started. Thirty seconds keep it running during the second launch.
  writeFile(gameDir() / "torvanel", "#!/bin/sh\nexec sleep 30\n", true);
  ASSERT_EQ(codeOf(instance_->launchProduct()), "");
  EXPECT_EQ(codeOf(instance_->launchProduct()),
            "FAILED_TO_LAUNCH_APPLICATION Failed to launch application");
  EXPECT_TRUE(log_.contains("Product 'torvanel' is already running"));
  // The running game is the only child of this test named sleep in the game directory.
  std::string pid;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    // The error code overload is used because many entries of /proc are not processes or may
    // vanish or be unreadable. Such entries give an empty path and are passed over.
    if (fs::read_symlink(entry.path() / "cwd", ec) == gameDir() &&
        readFile(entry.path() / "comm") == "sleep\n")
      pid = entry.path().filename().string();
  }
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(::kill(std::stoi(pid), SIGKILL), 0);
  for (int i = 0; i < 2000 && !log_.contains("crashed with exit code '-9'"); ++i)
    std::this_thread::sleep_for(5ms);
  // An end by a signal is reported as the negated signal number, so SIGKILL gives -9.
  EXPECT_TRUE(log_.contains("Product application 'torvanel' crashed with exit code '-9'"));
}

TEST_F(TorvanelLaunchTest, AGameThatCannotStartFailsAndTheNextLaunchIsTriedAgain) {
  installGame();
  // Without the execute permission the program is present but cannot be started, which is
  // different from a missing file.
  fs::permissions(gameDir() / "torvanel", fs::perms(0644));
  EXPECT_EQ(codeOf(instance_->launchProduct()),
            "FAILED_TO_LAUNCH_APPLICATION Failed to launch application");
  EXPECT_EQ(game()->state, GameInstanceState::LaunchFailed);
  fs::permissions(gameDir() / "torvanel", fs::perms(0755));
  // The failed start must not leave the product marked as running, or this launch would be refused
  // like a second one.
  EXPECT_EQ(codeOf(instance_->launchProduct()), "") << "not refused as running";
  ASSERT_TRUE(waitForExit());
}

TEST_F(TorvanelLaunchTest, AMissingOrMalformedXuidStopsTheLaunchAndKeepsSaveFoldersSafe) {
  installGame();
  const fs::path data = getLocalAppDataPath().string();
  // Besides the empty id, the list has values that would lead out of a folder or into a deeper one
  // when used as a path part, and one with a letter among digits.
  for (const std::string& xuid : {std::string(""), std::string(".."), std::string("/"),
                                  std::string("1/2"), std::string("12a")}) {
    xuid_ = xuid;
    EXPECT_EQ(codeOf(instance_->launchProduct()),
              "FAILED_TO_LAUNCH_APPLICATION User missing ActiveXUID")
        << xuid;
  }
  // A removal with save data and a bad XUID touches no save folder but removes the game.
  writeFile(data / "torvanel" / "keep.txt", "k");
  writeFile(data / "Varnok Studios" / "torvanel" / "keep.txt", "k");
  // Appended to a save folder, this would name its parent and put both files written above at
  // risk, which is why their survival is checked.
  xuid_ = "..";
  EXPECT_EQ(codeOf(instance_->removeProduct(true)), "");
  EXPECT_TRUE(log_.contains("Failed to find xuid for the product torvanel"));
  EXPECT_TRUE(fs::exists(data / "torvanel" / "keep.txt"));
  EXPECT_TRUE(fs::exists(data / "Varnok Studios" / "torvanel" / "keep.txt"));
  // The missing save removal does not stop the rest: the product folder and its game instance
  // still go.
  EXPECT_FALSE(fs::exists(install()));
  EXPECT_FALSE(game());
}

TEST_F(TorvanelLaunchTest, ARemovalWithSaveDataRemovesBothSaveFoldersOfTheXuid) {
  installGame();
  const fs::path data = getLocalAppDataPath().string();
  writeFile(data / "torvanel" / "2535405290" / "save", "s");
  writeFile(data / "Varnok Studios" / "torvanel" / "2535405290" / "save", "s");
  // The folder of another user must survive, so the removal may not take the save folder as a
  // whole.
  writeFile(data / "torvanel" / "other" / "save", "s");
  EXPECT_EQ(codeOf(instance_->removeProduct(true)), "");
  EXPECT_FALSE(fs::exists(data / "torvanel" / "2535405290"));
  EXPECT_FALSE(fs::exists(data / "Varnok Studios" / "torvanel" / "2535405290"));
  EXPECT_TRUE(fs::exists(data / "torvanel" / "other" / "save"));
  EXPECT_FALSE(fs::exists(install()));
  EXPECT_EQ(instance_->getInstallStatus(), 3);
}

// An installation stepped by a product thread, over one large file served slowly.
class TorvanelInstallRunTest : public TorvanelProductInstanceTest {
 protected:
  void SetUp() override {
    // At 100 KiB per second the 400 KiB take about four seconds, long enough for requests to
    // arrive in the middle of the download.
    std::string big(400 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
      big[i] = static_cast<char>((i * 2654435761u) >> 13);
    writeFile(tree("slow") / "torvanel", "#!/bin/sh\n", true);
    writeFile(tree("slow") / "big.bin", big);
    // Packing is turned off, so the file is served as it is and under the hash of its plain bytes,
    // which bigPath_ relies on.
    publishProduct({{"torvanel", {release("slow", "1.0", false)}}});
    bigPath_ = "/c/" + varnok::hash::sha1OfString(big);
    fakes::DeliveryFault slow;
    slow.bytesPerSecond = 100 * 1024;
    // Both hosts are slowed, so that changing to the other one does not speed up the download.
    service_.setFault(Host::First, bigPath_, slow);
    service_.setFault(Host::Second, bigPath_, slow);
    make();
    // The thread uses instance_ without a lock. The pointer must therefore not be changed until
    // stopThread() has returned.
    thread_ = std::thread([this] {
      while (!stop_)
        instance_->runStateMachine();
    });
  }
  void TearDown() override {
    // The shutdown comes before the join, because the thread may be inside a long install step and
    // looks at stop_ only between passes.
    if (instance_)
      instance_->shutdown();
    stopThread();
  }
  void stopThread() {
    stop_ = true;
    // The check allows a second call, as when a test has stopped the thread and the teardown does
    // so again.
    if (thread_.joinable())
      thread_.join();
  }
  // Waits until the Torvanel download entry is listed in a state that `holds`.
  bool waitForEntry(const std::function<bool(const model::DownloadQueueEntry&)>& holds) {
    for (int i = 0; i < 2000; ++i) {
      {
        // The access is taken anew on each round and ends before the sleep, so the product thread
        // can write the model in between.
        model::DownloadQueue::WriteAccess downloads;
        const auto& pool = downloads.peek().pool;
        const auto entry = pool.find("download-lanyte-torvanel");
        if (entry != pool.end() && holds(entry->second))
          return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Waits until part of the large file has arrived.
  bool waitForDownload() {
    return waitForEntry([](const model::DownloadQueueEntry& entry) {
      // The state alone is not enough: an entry can be downloading before its first byte has
      // arrived. The count is kept as text, so it is compared with "0".
      return entry.state == model::DownloadState::Downloading && entry.currentBytes != "0";
    });
  }
  std::optional<std::future<MethodResult<void>>> request(model::ProductState state) {
    return instance_->requestStateChange(state);
  }

  std::string bigPath_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(TorvanelInstallRunTest, ACancelledInstallIsRejectedAndTheNextOneContinuesTheStagedFile) {
  // The first check runs on the product thread before the install is taken.
  auto install = request(model::ProductState::InstallProduct);
  ASSERT_TRUE(install);
  ASSERT_TRUE(waitForDownload());
  // Lets more of the file arrive, roughly 30 KiB at the set speed, so that there is a staged part
  // to continue.
  std::this_thread::sleep_for(300ms);
  auto cancel = request(model::ProductState::CancelInstall);
  ASSERT_TRUE(cancel);
  EXPECT_EQ(codeOf(cancel->get()), "");
  ASSERT_EQ(install->wait_for(20s), std::future_status::ready);
  // The cancel request succeeds, while the install it ended is the one that reports an error.
  EXPECT_EQ(codeOf(install->get()), "FAILED_TO_INSTALL_PRODUCT Installation cancelled");
  {
    model::DownloadQueue::WriteAccess downloads;
    EXPECT_EQ(downloads.peek().pool.at("download-lanyte-torvanel").state,
              model::DownloadState::Cancelled);
    EXPECT_EQ(downloads.peek().completed, std::vector<std::string>{"download-lanyte-torvanel"});
  }
  service_.clearFaults();
  // Only requests of the second install may count, so the ones made so far are dropped.
  service_.clearJournal();
  auto again = request(model::ProductState::InstallProduct);
  for (int i = 0; i < 100 && !again; ++i) {  // refused while the machine still leaves the install
    std::this_thread::sleep_for(50ms);
    again = request(model::ProductState::InstallProduct);
  }
  ASSERT_TRUE(again);
  ASSERT_EQ(again->wait_for(30s), std::future_status::ready);
  EXPECT_EQ(codeOf(again->get()), "");
  // A range header on the large file shows that the second install asked for the remainder and did
  // not start over.
  bool ranged = false;
  for (const auto& seen : service_.journal())
    ranged = ranged || (seen.path == bigPath_ && !seen.range.empty());
  EXPECT_TRUE(ranged) << "the staged part is continued";
  EXPECT_EQ(instance_->getInstallStatus(), 0);
}

// The product thread is inside the install step all along: pause and resume still reach the
// installer at once, and every other request is refused at once, not queued behind the install.
TEST_F(TorvanelInstallRunTest, WhileAnInstallRunsEveryOtherRequestIsAnsweredAtOnce) {
  auto install = request(model::ProductState::InstallProduct);
  ASSERT_TRUE(install);
  ASSERT_TRUE(waitForDownload());
  // Two seconds are enough for an answer given at once, but less than the slowed file needs, so a
  // request queued behind the install would fail here.
  const auto answeredAtOnce = [](std::optional<std::future<MethodResult<void>>>& answer) {
    return answer && answer->wait_for(2s) == std::future_status::ready;
  };
  auto pause = request(model::ProductState::PauseInstall);
  ASSERT_TRUE(answeredAtOnce(pause));
  EXPECT_EQ(codeOf(pause->get()), "");
  // A second install is among the refused requests, so asking twice does not start or queue
  // another run.
  for (const auto other : {model::ProductState::LaunchProduct, model::ProductState::RemoveProduct,
                           model::ProductState::RepairProduct, model::ProductState::UpdateProductInfo,
                           model::ProductState::InstallProduct}) {
    EXPECT_FALSE(request(other)) << static_cast<int>(other);
  }
  EXPECT_TRUE(log_.contains("Illegal state change. Trying to interrupt InstallProduct state with "
                            "something else than pause, resume or cancel."));
  auto resume = request(model::ProductState::ResumeInstall);
  ASSERT_TRUE(answeredAtOnce(resume));
  EXPECT_EQ(codeOf(resume->get()), "");
  // Full speed again, so that the resumed install finishes well within the wait.
  service_.clearFaults();
  ASSERT_EQ(install->wait_for(30s), std::future_status::ready);
  EXPECT_EQ(codeOf(install->get()), "");
}

// A paused install is one the product thread leaves alone: however long it stays paused, no
// model the page listens to changes until it is resumed.
TEST_F(TorvanelInstallRunTest, APausedInstallChangesNoModelUntilItIsResumed) {
  auto install = request(model::ProductState::InstallProduct);
  ASSERT_TRUE(install);
  ASSERT_TRUE(waitForDownload());
  ASSERT_TRUE(request(model::ProductState::PauseInstall));
  ASSERT_TRUE(waitForEntry([](const model::DownloadQueueEntry& entry) {
    return entry.state == model::DownloadState::Paused;
  }));
  std::this_thread::sleep_for(200ms);  // the paused run returns to the machine
  // Comparing versions also catches a write that puts the same values back, which comparing
  // contents would miss.
  const auto games = model::GameInstances::version();
  const auto downloads = model::DownloadQueue::version();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(model::GameInstances::version(), games) << "the game instances were written";
  EXPECT_EQ(model::DownloadQueue::version(), downloads) << "the downloads were written";
  service_.clearFaults();
  ASSERT_TRUE(request(model::ProductState::ResumeInstall));
  ASSERT_EQ(install->wait_for(30s), std::future_status::ready);
  EXPECT_EQ(codeOf(install->get()), "");
  // Shows that the version does move on a write, so the equality above is not met by a counter
  // that stands still.
  EXPECT_GT(model::DownloadQueue::version(), downloads) << "the resumed install is shown";
}

// A restart in the middle of a download: the new launcher's install continues the staged part.
TEST_F(TorvanelInstallRunTest, AnInstallInterruptedByARestartContinuesFromTheStagedPart) {
  auto install = request(model::ProductState::InstallProduct);
  ASSERT_TRUE(waitForDownload());
  std::this_thread::sleep_for(300ms);
  // The order matters: shutdown ends the running step, then the thread is joined, and only then
  // may the pointer it uses be cleared.
  instance_->shutdown();
  stopThread();
  instance_.reset();
  service_.clearFaults();
  service_.clearJournal();
  make();
  // The new instance has no thread, so the steps are called directly. The check is repeated
  // because the new instance has loaded no manifest yet.
  ASSERT_EQ(codeOf(instance_->updateProductInfo()), "");
  ASSERT_EQ(codeOf(instance_->installProduct()), "");
  std::string range;
  for (const auto& seen : service_.journal()) {
    if (seen.path == bigPath_ && !seen.range.empty())
      range = seen.range;
  }
  EXPECT_NE(range, "") << "the staged part is continued";
  // A range that begins at byte 0 would fetch the whole file again although a range was sent.
  EXPECT_NE(range, "bytes=0-");
  EXPECT_EQ(instance_->getInstallStatus(), 0);
}

TEST_F(TorvanelInstallRunTest, ShutdownDuringAnInstallPausesItPromptly) {
  auto install = request(model::ProductState::InstallProduct);
  ASSERT_TRUE(waitForDownload());
  instance_->shutdown();
  stopThread();
  // Paused, not finished: the shutdown did not wait for the slowly served file.
  ASSERT_EQ(install->wait_for(0s), std::future_status::ready);
  // The shutdown answers the open request itself, so whoever waits on the future is not left
  // hanging.
  EXPECT_EQ(codeOf(install->get()), "SHUTTING_DOWN Shuting down");
  model::DownloadQueue::WriteAccess downloads;
  // The entry is left as paused, not as cancelled or failed.
  EXPECT_EQ(downloads.peek().pool.at("download-lanyte-torvanel").state, model::DownloadState::Paused);
}

}  // namespace
}  // namespace controller
