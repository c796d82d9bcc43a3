/*
 * Builds the disk state and the service address a version manager starts from, then constructs the
 * manager over them. Tests first write version files, a cached manifest and profiles, then call
 * start or begin, and read the outcome as a snapshot of the GameVersions store. The service
 * addresses and model stores are shared by the whole process, so SetUp saves the addresses and
 * TearDown puts them back and resets the stores.
 */
#include "tests/launcher/core/controller/versions/VersionTestBase.h"

#include <filesystem>

#include "common/src/net/CurlApi.h"
#include "launcher/core/model/RegisterModelTypes.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "tests/launcher/core/controller/TestStores.h"

using model::quillmere_java::GameVersions;
using varnok::filesystem::path;

// Pastes the arguments in unescaped, so they must already be valid inside JSON strings. The
// release time fills both "time" and "releaseTime".
std::string versionText(const std::string& id, const std::string& type,
                        const std::string& releaseTime, const std::string& extra) {
  return R"({"id":")" + id + R"(","type":")" + type + R"(","time":")" + releaseTime +
         R"(","releaseTime":")" + releaseTime + R"(","mainClass":"Main")" + extra + "}";
}

void VersionTestBase::SetUp() {
  PersistenceTestBase::SetUp();
  model::registerModelTypes();
  ASSERT_TRUE(varnok::net::CurlApi::load());
  queue_ = std::make_shared<varnok::net::NetQueue>();
  saved_ = serviceAddresses();
}

void VersionTestBase::TearDown() {
  queue_.reset();
  setServiceAddressesForTesting(saved_);
  resetStore<model::quillmere_java::LauncherProfilesFile>();
  resetStore<GameVersions>();
  PersistenceTestBase::TearDown();
}

path VersionTestBase::freshWorkDir(const std::string& name) { return freshDirectory(dir_, name); }

// The directory name also names the file: "1.20" gives versions/1.20/1.20.json. The id inside
// `text` is independent, so the two can differ.
void VersionTestBase::install(const path& work, const std::string& directory,
                              const std::string& text) {
  std::filesystem::create_directories((work / "versions" / directory).string());
  writeText(work / "versions" / directory / (directory + ".json"), text);
}

path VersionTestBase::cacheFile(const path& work) {
  return work / "versions" / "version_manifest_v2.json";
}

void VersionTestBase::writeCache(const path& work, const std::string& text) {
  std::filesystem::create_directories((work / "versions").string());
  writeText(cacheFile(work), text);
}

void VersionTestBase::addProfile(const std::string& key, const std::string& lastVersionId) {
  model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
  auto& profile = profiles.get().profiles[key];
  profile.type = "custom";
  profile.lastVersionId = lastVersionId;
}

std::shared_ptr<controller::quillmere_java::GameVersionManager> VersionTestBase::start(
    const path& work, bool online) {
  auto manager = begin(work, online);
  manager->waitForInitialLoad();
  return manager;
}

// Resets only GameVersions, so profiles added before the call are kept. The address is switched
// before the construction because the initial load that start waits for begins there.
std::shared_ptr<controller::quillmere_java::GameVersionManager> VersionTestBase::begin(
    const path& work, bool online) {
  resetStore<GameVersions>();
  ServiceAddresses addresses = serviceAddresses();
  addresses.gameMetadataBaseUrl = online ? service_->baseUrl() : refusing_.url("");
  setServiceAddressesForTesting(addresses);
  return std::make_shared<controller::quillmere_java::GameVersionManager>(real_, work, queue_);
}

GameVersions VersionTestBase::versions() {
  GameVersions::WriteAccess access;
  return access.peek();
}

// The result refers into `versions`, which must outlive it. An unknown id fails the test but
// yields an empty record, so the following checks can still run.
const model::quillmere_java::GameVersionInfo& VersionTestBase::record(const GameVersions& versions,
                                                                     const std::string& id) {
  static const model::quillmere_java::GameVersionInfo none;
  const auto found = versions.versions.find(id);
  EXPECT_NE(found, versions.versions.end()) << id;
  return found == versions.versions.end() ? none : found->second;
}
