#pragma once

#include <filesystem>
#include <string>

#include <json/value.h>

#include "tests/fakes/FakeDeliveryService.h"
#include "tests/fakes/FakeGameFiles.h"

namespace devservices {

// The tiny game that the build makes from tools/devservices/game, as the local services offer
// it: its files on the game file hosts and the Java runtime on the delivery service. The
// version files name every file with its real size and SHA-1, computed from the built files.
class TinyGame {
 public:
  // The Java runtime component the versions ask for, and the platform it is published for.
  static constexpr const char* kRuntimeComponent = "jre-test";
  static constexpr const char* kRuntimePlatform = "linux-x64";
  // The virtual name under which the client reads its asset.
  static constexpr const char* kVirtualAsset = "quillmere/greeting.txt";
  // Where the launcher looks for the runtimes' manifest ("all.json") below the metadata address.
  static constexpr const char* kRuntimeManifestPath =
      "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

  // The built files (files/) and the runtime tree (runtime/) of this build.
  static std::filesystem::path filesDirectory();
  static std::filesystem::path runtimeTree();

  // Publishes the libraries, the asset index and its objects, and the log configuration on
  // `files` (paths below "/libraries/", "/indexes/", "/assets/", "/log_configs/").
  explicit TinyGame(fakes::FakeGameFiles& files);

  // The members a root version file of `versionId` adds for the game: its client download
  // (published now below "/legacy/versions/"), the asset index, the log configuration and the
  // libraries (one plain, one of natives). Throws std::runtime_error when a built file is missing.
  Json::Value versionMembers(const std::string& versionId) const;

  // Publishes the runtime tree as a release of kRuntimeComponent for kRuntimePlatform, and the
  // runtimes' manifest that lists it.
  static void publishJavaRuntime(fakes::FakeDeliveryService& delivery);

 private:
  // Publishes a built file at `path`; its download record (sha1, size, url).
  Json::Value publishFile(const std::string& path, const std::string& builtName) const;

  fakes::FakeGameFiles& files_;
  Json::Value assetIndex_;
  Json::Value logging_;
  Json::Value libraries_;
};

}  // namespace devservices
