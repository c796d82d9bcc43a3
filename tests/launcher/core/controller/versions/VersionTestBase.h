#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/src/build/Constants.h"
#include "common/src/net/NetQueue.h"
#include "launcher/core/controller/versions/GameVersionManager.h"
#include "launcher/core/model/quillmere_java/GameVersions.h"
#include "tests/fakes/FakeMetadataService.h"
#include "tests/fakes/RawSocketServer.h"
#include "tests/launcher/core/utils/PersistenceTestBase.h"

// A version file's text with the usual head and a main class; `extra` is appended to the
// object (it starts with a comma).
std::string versionText(const std::string& id, const std::string& type = "release",
                        const std::string& releaseTime = "2021-01-01T00:00:00Z",
                        const std::string& extra = "");

// Work directories with installed versions and caches, a metadata service on 127.0.0.1 (or a
// refusing port), a network queue, and the gameVersions and profiles models reset per start.
class VersionTestBase : public PersistenceTestBase {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A fresh work directory below the test's home, for one row of a table.
  varnok::filesystem::path freshWorkDir(const std::string& name);
  static void install(const varnok::filesystem::path& work, const std::string& directory,
                      const std::string& text);
  static void writeCache(const varnok::filesystem::path& work, const std::string& text);
  static varnok::filesystem::path cacheFile(const varnok::filesystem::path& work);
  // Adds a profile that plays `lastVersionId`.
  static void addProfile(const std::string& key, const std::string& lastVersionId);

  // Starts a manager over `work` against the service (online) or a refusing port; the models
  // are reset first. start returns once the initial load has finished, begin once the
  // construction has returned.
  std::shared_ptr<controller::quillmere_java::GameVersionManager> start(
      const varnok::filesystem::path& work, bool online);
  std::shared_ptr<controller::quillmere_java::GameVersionManager> begin(
      const varnok::filesystem::path& work, bool online);
  static model::quillmere_java::GameVersions versions();
  static const model::quillmere_java::GameVersionInfo& record(
      const model::quillmere_java::GameVersions& versions, const std::string& id);

  std::unique_ptr<fakes::FakeMetadataService> service_ =
      std::make_unique<fakes::FakeMetadataService>();
  fakes::RefusingPort refusing_;
  std::shared_ptr<varnok::net::NetQueue> queue_;

 private:
  ServiceAddresses saved_;
};
