/*
 * Runs MSIPatchInstaller end to end against a fake delivery service with two hosts and an applier
 * that only records, then checks its choice of patch and its version comparison on hand-made
 * input. A fixture test writes an uninstall entry, publishes a manifest, calls start(), polls the
 * shared patch model or the log, and then calls installPatch(). The patch model, content hosts,
 * platform facts and current applier are set through static or free functions, so the fixture sets
 * them up before each test and puts the hosts, facts and applier back afterwards.
 */
#include "launcher/core/lanyte/MSIPatchInstaller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/hash/SHA1.h"
#include "common/src/net/ContentHosts.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "launcher/core/model/MSIPatch.h"
#include "launcher/platform/patch/PatchApplier.h"
#include "launcher/platform/registry/RegistryFile.h"
#include "launcher/platform/system/PlatformFacts.h"
#include "tests/fakes/FakeDeliveryService.h"
#include "tests/fakes/ReleaseBuilder.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/support/environment/TemporaryHome.h"

namespace lanyte {
namespace {

using fakes::FakeDeliveryService;
using Host = FakeDeliveryService::Host;
using namespace std::chrono_literals;

constexpr std::uint32_t kLocalMachine = 3;
constexpr const char* kCode = "{0A1B2C3D-0000-1111-2222-333344445555}";
constexpr const char* kManifestPath = "/v1/launcher/manifest.json";

// Records every path it is asked to apply and answers the code the test chose.
class RecordingApplier : public platform::PatchApplier {
 public:
  // The path is recorded whatever the answer, so paths counts attempts and not successes: one call
  // answered 3010 and one answered 0 leave two entries.
  std::uint32_t apply(const varnok::filesystem::path& patch) override {
    std::lock_guard held(lock);
    paths.push_back(patch.string());
    return code;
  }
  std::mutex lock;
  std::vector<std::string> paths;
  std::uint32_t code = 0;
};

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds content that depends on the tag alone, so a test can work out its SHA-1 and with it the
// path it is served under. For "nine" it begins "nine0;nine31;nine62;". Whole pieces are added
// until the size reaches 150000, so the result may be slightly longer; tests take the length from
// size().
std::string patchBytes(const std::string& tag) {
  std::string bytes;
  for (int i = 0; bytes.size() < 150000; ++i)
    bytes += tag + std::to_string(i * 31 % 977) + ";";
  return bytes;
}

class MSIPatchInstallerTest : public ::testing::Test {
 protected:
  // Uses EXPECT because a fatal ASSERT returns from its function with a value, which a constructor
  // does not allow.
  MSIPatchInstallerTest() {
    EXPECT_TRUE(varnok::net::CurlApi::load());
    // Content may be fetched from either host, which is why tests that spoil a download set the
    // fault on both of them.
    varnok::net::ContentHosts::setForTesting(
        {service_.authority(Host::Second), service_.authority(Host::First), "", ""});
    queue_ = std::make_shared<varnok::net::NetQueue>("QuillmereLauncher/1.0", [] { return true; });
    platform::PatchApplier::setCurrentForTesting(applier_);
    // Starts from a copy of the real facts so that only the program files directory differs. That
    // directory makes "/opt/Programs/Quillmere Launcher" the default location in the tests below.
    platform::PlatformFacts facts = original_;
    facts.programFilesDirectory = "/opt/Programs";
    platform::setPlatformFactsForTesting(facts);
    // The model outlives a single test. Without this reset, readyToInstall left true by an earlier
    // test would let waitReady() return before anything had been downloaded.
    model::MSIPatch::WriteAccess patch;
    patch.get() = model::MSIPatch();
  }
  // The installer goes first: its telemetry sink captures this fixture, and it was given the queue
  // and a pointer to fs_. The process-wide hooks are put back only once it is gone, so it never
  // runs with half of them restored.
  ~MSIPatchInstallerTest() override {
    installer_.reset();
    queue_.reset();
    platform::PatchApplier::setCurrentForTesting(nullptr);
    platform::setPlatformFactsForTesting(original_);
    varnok::net::ContentHosts::setForTesting({});
  }

  // Writes the uninstall entry from which the installer learns product code, version and location.
  // A failed ASSERT here leaves only this helper, and the calling test goes on.
  void installLauncher(const std::string& version, const std::string& location) {
    const std::string key =
        std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kCode;
    ASSERT_FALSE(registry_.setString(kLocalMachine, key, "DisplayName", "Quillmere Launcher"));
    ASSERT_FALSE(registry_.setString(kLocalMachine, key, "DisplayVersion", version));
    ASSERT_FALSE(registry_.setString(kLocalMachine, key, "InstallLocation", location));
  }
  // Publishes a launcher manifest whose patch release holds `files` (name to bytes).
  void publishPatches(const std::map<std::string, std::string>& files,
                      const std::function<void(Json::Value&)>& editEntry = {},
                      std::set<std::string> packed = {}) {
    // The tree is emptied first, so a test that publishes twice offers only the files of its
    // latest call.
    const std::filesystem::path tree = home_.root() / "patches";
    std::filesystem::remove_all(tree);
    for (const auto& [name, bytes] : files) {
      std::filesystem::create_directories((tree / name).parent_path());
      std::ofstream(tree / name, std::ios::binary) << bytes;
    }
    fakes::ReleaseBuilder::Options options;
    // Turns off compression by size, which leaves `packed` as the one way for a test to ask for an
    // LZMA file.
    options.lzmaWhenSmaller = false;
    options.lzmaPaths = std::move(packed);
    fakes::BuiltRelease built = fakes::ReleaseBuilder::build(service_, tree, options);
    // The edit comes after the build and before publishing, so a test can make the entry disagree
    // with content that the service already holds.
    if (editEntry)
      editEntry(built.entry);
    service_.publish(kManifestPath,
                     fakes::ReleaseBuilder::productManifest({{"launcher-msi-patch", {built.entry}}}));
  }
  // Builds a fresh installer and starts it. The sink has to be in place before start(), or an
  // event sent early would be lost.
  void start() {
    installer_ = std::make_unique<MSIPatchInstaller>(
        queue_, varnok::filesystem::path(patchFile().string()), &fs_,
        service_.url(Host::First, kManifestPath));
    installer_->telemetrySink = [this](const std::string& name,
                                       io::quillmereservices::PrivacyTagEnterprise tag,
                                       const Json::Value& data) {
      // The sink may be called on another thread than the test's, so both sides take this lock
      // around telemetry_.
      std::lock_guard held(telemetryLock_);
      telemetry_.push_back({name, tag, data});
    };
    installer_->start();
  }
  std::filesystem::path patchFile() const { return home_.workDirectory() / "MSIPatch.msi"; }
  // Returns a copy, so the access object is released on return and a polling test does not keep
  // the model from the installer between two looks.
  model::MSIPatch patchModel() {
    model::MSIPatch::WriteAccess patch;
    return patch.peek();
  }
  // Polls every 10 ms for up to 20 s. The condition is tested before the clock, so one that
  // already holds returns true without sleeping, and a timeout gives false for the caller to
  // assert on.
  bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // The log is kept for the whole test, so a line from an earlier start() also matches. A test
  // with several rounds needs a different message for each.
  bool waitForLog(const std::string& text) {
    return waitFor([&] { return log_.contains(text); });
  }
  bool waitReady() {
    return waitFor([&] { return patchModel().readyToInstall; });
  }
  // Counts requests for content, which is served under "/c/" followed by its SHA-1. Fetching the
  // launcher manifest at kManifestPath does not count.
  std::size_t contentRequests() const {
    std::size_t count = 0;
    for (const auto& request : service_.journal())
      count += request.path.starts_with("/c/") ? 1 : 0;
    return count;
  }

  struct Event {
    std::string name;
    io::quillmereservices::PrivacyTagEnterprise tag;
    Json::Value data;
  };

  // Declaration order matters from here on: members are built top to bottom, so the temporary home
  // exists before the registry asks for its default path, and fs_ exists before registry_ takes
  // it.
  testsupport::TemporaryHome home_;
  testsupport::LogCapture log_;
  // Read while members are initialised, before the constructor body replaces the facts, so the
  // destructor has the real ones to restore.
  const platform::PlatformFacts original_ = platform::platformFacts();
  varnok::filesystem::posix_filesystem fs_;
  platform::RegistryFile registry_{fs_, platform::RegistryFile::defaultPath()};
  FakeDeliveryService service_;
  std::shared_ptr<varnok::net::NetQueue> queue_;
  std::shared_ptr<RecordingApplier> applier_ = std::make_shared<RecordingApplier>();
  std::mutex telemetryLock_;
  std::vector<Event> telemetry_;
  std::unique_ptr<MSIPatchInstaller> installer_;
  const std::string name9_ = std::string(kCode) + "_1.0.0.9.msp";
  const std::string name10_ = std::string(kCode) + "_1.0.0.10.msp";
};

TEST_F(MSIPatchInstallerTest, DownloadsTheNewestPatchAndAppliesItOnce) {
  installLauncher("1.0.0.8", "/srv/Quillmere Launcher");
  const std::string newest = patchBytes("ten");
  publishPatches({{name9_, patchBytes("nine")}, {name10_, newest}});
  start();
  ASSERT_TRUE(waitReady());
  const model::MSIPatch patch = patchModel();
  EXPECT_EQ(patch.patchPath, patchFile().string());
  EXPECT_EQ(patch.bytesExpected, static_cast<std::int64_t>(newest.size()));
  EXPECT_EQ(readFile(patchFile()), newest);  // 1.0.0.10 is newer than 1.0.0.9
  {
    // The block ends the lock before installPatch() is called, because the mutex is not recursive
    // and a telemetry event on this thread would otherwise deadlock.
    std::lock_guard held(telemetryLock_);
    ASSERT_EQ(telemetry_.size(), 1u);
    EXPECT_EQ(telemetry_[0].name, "MSIPatchInstaller");
    EXPECT_EQ(telemetry_[0].tag, io::quillmereservices::PrivacyTagEnterprise::SupportData);
    EXPECT_EQ(telemetry_[0].data["product_id"].asString(), kCode);
    EXPECT_EQ(telemetry_[0].data["msi_version"].asString(), "1.0.0.8");
    // The folder name equals the default one, but its parent is /srv and not the program files
    // directory, so the location counts as custom.
    EXPECT_EQ(telemetry_[0].data["is_default_location"].asString(), "custom");
  }

  // The first call applies the patch and deletes the file. The second is refused because the
  // installer remembers the success, as the logged message shows, and the applier is not asked
  // again. readyToInstall stays true, so on its own it does not mean that an install is still due.
  EXPECT_TRUE(installer_->installPatch());
  EXPECT_EQ(applier_->paths, std::vector<std::string>{patchFile().string()});
  EXPECT_FALSE(std::filesystem::exists(patchFile()));
  EXPECT_FALSE(installer_->installPatch());
  EXPECT_TRUE(log_.contains("Attempting to install patch, but we already installed it. Aborting..."));
  EXPECT_EQ(applier_->paths.size(), 1u);
  EXPECT_TRUE(patchModel().readyToInstall);
}

TEST_F(MSIPatchInstallerTest, StopsBeforeAnyRequestWhenThePatchMustNotBeFetched) {
  const struct {
    const char* what;
    std::string location;  // empty: no uninstall entry at all
    std::string message;
    const char* telemetry;  // "is_default_location" sent, or null for no event
  } cases[] = {
      {"no uninstall entry", "",
       "Unable to determine patch product id and/or version. Aborting patch download.", nullptr},
      {"the default location", "/opt/Programs/Quillmere Launcher",
       "Not patching installs in default location.", "default"},
  };
  // The order of the cases matters: the uninstall entry written for the second stays in the
  // registry, and telemetry_ is not cleared between them. The first case must therefore run
  // without an entry and send no event.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A newer patch is on offer in both cases, so an empty journal means that the installer
    // declined and not that there was nothing to fetch.
    publishPatches({{name9_, patchBytes("nine")}});
    service_.clearJournal();
    if (!c.location.empty())
      installLauncher("1.0.0.8", c.location);
    start();
    ASSERT_TRUE(waitForLog(c.message));
    // Destroyed before the journal is read, so that this installer cannot add a request after the
    // check.
    installer_.reset();
    EXPECT_TRUE(service_.journal().empty());
    std::lock_guard held(telemetryLock_);
    if (c.telemetry == nullptr) {
      EXPECT_TRUE(telemetry_.empty());
    } else {
      ASSERT_EQ(telemetry_.size(), 1u);
      EXPECT_EQ(telemetry_[0].data["is_default_location"].asString(), c.telemetry);
    }
    EXPECT_FALSE(patchModel().readyToInstall);
  }
}

// The patch travels as LZMA, yet the file must hold the original bytes and no ".lzma" file may
// stay beside it. The final install shows that the check made before applying accepts the unpacked
// content.
TEST_F(MSIPatchInstallerTest, APackedPatchIsUnpackedIntoThePatchFile) {
  installLauncher("1.0.0.8", "/srv/ql");
  const std::string bytes = patchBytes("nine");
  publishPatches({{name9_, bytes}}, {}, {name9_});
  start();
  ASSERT_TRUE(waitReady());
  EXPECT_EQ(readFile(patchFile()), bytes);
  EXPECT_FALSE(std::filesystem::exists(patchFile().string() + ".lzma"));
  EXPECT_TRUE(installer_->installPatch());
}

TEST_F(MSIPatchInstallerTest, ADownloadWithOtherBytesIsNeverReady) {
  installLauncher("1.0.0.8", "/srv/ql");
  const std::string bytes = patchBytes("nine");
  publishPatches({{name9_, bytes}});
  fakes::DeliveryFault wrong;
  wrong.wrongBytes = true;
  // The patch is published unpacked, so the digest of its plain bytes is also the digest in its
  // content path.
  const std::string content = "/c/" + varnok::hash::sha1OfString(bytes);
  service_.setFault(Host::First, content, wrong);
  service_.setFault(Host::Second, content, wrong);
  start();
  ASSERT_TRUE(waitForLog("Download of patch failed with error "));
  EXPECT_FALSE(patchModel().readyToInstall);
  EXPECT_FALSE(installer_->installPatch());
  EXPECT_TRUE(applier_->paths.empty());
}

TEST_F(MSIPatchInstallerTest, AFilesManifestWithAnotherDigestIsNotUsed) {
  installLauncher("1.0.0.8", "/srv/ql");
  publishPatches({{name9_, patchBytes("nine")}}, [](Json::Value& entry) {
    // Forty hex digits keep the digest well formed, so the release is dropped because the digest
    // does not match and not because it cannot be read. No content is requested after that.
    entry["manifest"]["sha1"] = std::string(40, 'a');
  });
  start();
  ASSERT_TRUE(waitForLog("Unable to get release. Aborting patch download."));
  EXPECT_EQ(contentRequests(), 0u);
  EXPECT_FALSE(patchModel().readyToInstall);
}

TEST_F(MSIPatchInstallerTest, OnlyTheDownloadedContentIsApplied) {
  installLauncher("1.0.0.8", "/srv/ql");
  publishPatches({{name9_, patchBytes("nine")}});
  start();
  ASSERT_TRUE(waitReady());
  // Appending leaves the downloaded bytes intact at the front and changes only length and digest.
  // The download was good and the model says ready, so the refusal has to come from a check made
  // in installPatch() itself, before the applier is called.
  std::ofstream(patchFile(), std::ios::binary | std::ios::app) << "tampered";
  EXPECT_FALSE(installer_->installPatch());
  EXPECT_TRUE(applier_->paths.empty());
  EXPECT_TRUE(patchModel().readyToInstall);
}

// A failure must not count as installed: the file and the ready state stay, so the second call
// succeeds on the same installer without another start(). Both attempts reach the applier, hence
// two paths.
TEST_F(MSIPatchInstallerTest, AFailedApplicationKeepsThePatchReady) {
  installLauncher("1.0.0.8", "/srv/ql");
  publishPatches({{name9_, patchBytes("nine")}});
  start();
  ASSERT_TRUE(waitReady());
  applier_->code = 3010;  // a restart request is no success
  EXPECT_FALSE(installer_->installPatch());
  EXPECT_TRUE(log_.contains("Failed to apply patch. Returned with error code: 3010"));
  EXPECT_TRUE(std::filesystem::exists(patchFile()));
  EXPECT_TRUE(patchModel().readyToInstall);
  applier_->code = 0;
  EXPECT_TRUE(installer_->installPatch());
  EXPECT_EQ(applier_->paths.size(), 2u);
}

TEST_F(MSIPatchInstallerTest, ThisPlatformsApplierAppliesNothing) {
  // Clearing the fixture's recording applier brings back the platform's own, which answers
  // kNotSupported. The installer treats that like any other failing code and keeps the file.
  platform::PatchApplier::setCurrentForTesting(nullptr);
  installLauncher("1.0.0.8", "/srv/ql");
  publishPatches({{name9_, patchBytes("nine")}});
  start();
  ASSERT_TRUE(waitReady());
  EXPECT_FALSE(installer_->installPatch());
  EXPECT_TRUE(log_.contains("Failed to apply patch. Returned with error code: " +
                            std::to_string(platform::PatchApplier::kNotSupported)));
  EXPECT_TRUE(std::filesystem::exists(patchFile()));
}

TEST_F(MSIPatchInstallerTest, InstallBeforeTheDownloadEndsIsRefused) {
  // This installer is never started, and the fixture has reset the model, so readyToInstall is
  // still false when installPatch() looks.
  EXPECT_FALSE(MSIPatchInstaller(queue_, varnok::filesystem::path(patchFile().string()), &fs_, "")
                   .installPatch());
  EXPECT_TRUE(log_.contains("Attempting to install patch before it is ready. Aborting..."));
}

TEST_F(MSIPatchInstallerTest, DestroyingTheInstallerCancelsTheDownload) {
  installLauncher("1.0.0.8", "/srv/ql");
  const std::string bytes = patchBytes("nine");
  publishPatches({{name9_, bytes}});
  const std::string content = "/c/" + varnok::hash::sha1OfString(bytes);
  fakes::DeliveryFault slow;
  // At 20000 bytes a second the 150000 or so bytes take over seven seconds, which leaves ample
  // time to destroy the installer between the first byte and the last. A bytesReceived below the
  // full size then shows that it did not wait for the end.
  slow.bytesPerSecond = 20000;
  service_.setFault(Host::First, content, slow);
  service_.setFault(Host::Second, content, slow);
  start();
  ASSERT_TRUE(waitFor([&] { return patchModel().bytesReceived > 0; }));
  installer_.reset();
  EXPECT_FALSE(patchModel().readyToInstall);
  EXPECT_LT(patchModel().bytesReceived, static_cast<std::int64_t>(bytes.size()));
}

// The choice among a release's files, on releases made by hand.
TEST(MSIPatchChoiceTest, TakesTheHighestNewerPatchOfTheInstalledProduct) {
  testsupport::LogCapture log;
  const std::string code = kCode;
  const std::string other = "{FFFFFFFF-0000-1111-2222-333344445555}";
  // The same code as kCode except for the case of its letters, so it is refused for its form and
  // not as another product.
  const std::string lower = "{0a1b2c3d-0000-1111-2222-333344445555}";
  const struct {
    const char* what;
    std::vector<std::string> names;
    std::string chosen;  // empty: none
    std::string message;
  } cases[] = {
      {"numbers, not text", {code + "_1.0.0.9.msp", code + "_1.0.0.10.msp"}, code + "_1.0.0.10.msp", ""},
      {"the same version", {code + "_1.0.0.8.msp"}, "", ""},
      {"an older version", {code + "_1.0.0.7.msp"}, "", ""},
      {"another product", {other + "_1.0.0.9.msp"}, "", ""},
      {"a lower-case code", {lower + "_1.0.0.9.msp"}, "",
       "Filename: '" + lower + "_1.0.0.9.msp' is malformed and could not be parsed."},
      {"an installer package", {code + "_1.0.0.9.msi"}, "",
       "Filename: '" + code + "_1.0.0.9.msi' is the wrong type."},
      {"capital letters", {code + "_1.0.0.9.MSP"}, "",
       "Filename: '" + code + "_1.0.0.9.MSP' is the wrong type."},
      {"a subdirectory", {"sub/" + code + "_1.0.0.9.msp"}, "",
       "Unable to parse name of patch: sub/" + code + "_1.0.0.9.msp"},
      {"three numbers", {code + "_1.0.9.msp"}, "", "is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    release patches;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      // Gives each name its own 40-character digest, ending in 0 for the first and 1 for the
      // second, so that files and sources pair up. This yields a digit only for indexes below ten.
      const std::string sha1 = std::string(39, 'a') + static_cast<char>('0' + i);
      patches.files[varnok::filesystem::path(c.names[i])] = file_entry{sha1, false, 10};
      // Every file gets a usable source, so a rejection in this table can only come from its name
      // or version.
      patches.sources[sha1].insert(ContentSource{ContentSource::kManifestKind, Compression::Raw,
                                                 sha1, "http://127.0.0.1/c/" + sha1, 10});
    }
    const auto candidate = MSIPatchInstaller::findPatch(patches, code, "1.0.0.8");
    EXPECT_EQ(candidate ? candidate->path.generic_string() : "", c.chosen);
    if (!c.message.empty()) {
      EXPECT_TRUE(log.contains(c.message));
    }
  }
}

// The name and version would be accepted, so the source alone decides. First the digest has no
// source at all, then it has one whose kind is not the kManifestKind used above, and each step
// logs its own message.
TEST(MSIPatchChoiceTest, SkipsPatchesItCannotDownload) {
  testsupport::LogCapture log;
  const std::string name = std::string(kCode) + "_1.0.0.9.msp";
  release patches;
  patches.files[varnok::filesystem::path(name)] = file_entry{std::string(40, 'b'), false, 10};
  EXPECT_FALSE(MSIPatchInstaller::findPatch(patches, kCode, "1.0.0.8"));
  EXPECT_TRUE(log.contains("Unable to find any sources for " + name));
  patches.sources[std::string(40, 'b')].insert(
      ContentSource{1, Compression::Raw, std::string(40, 'b'), "http://127.0.0.1/x", 10});
  EXPECT_FALSE(MSIPatchInstaller::findPatch(patches, kCode, "1.0.0.8"));
  EXPECT_TRUE(log.contains(name + " is not downloadable."));
}

TEST(MSIPatchChoiceTest, ComparesVersionsPartByPart) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {{"1.0.0.10", "1.0.0.9", 1}, {"1.0.0.9", "1.0.0.9", 0}, {"1.0.0.09", "1.0.0.9", 0},
               {"2.0.0.0", "10.0.0.0", -1}, {"1.0", "1.0.0.0", 0}, {"1.0.0.1", "1.0", 1},
               {"99999999999999999999.0", "99999999999999999998.9", 1}, {"", "0.0.0.1", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(MSIPatchInstaller::compareVersions(c.a, c.b), c.order);
    // Swapping the arguments must flip the sign exactly, which also pins the results to -1, 0 and
    // 1.
    EXPECT_EQ(MSIPatchInstaller::compareVersions(c.b, c.a), -c.order);
  }
}

}  // namespace
}  // namespace lanyte
