#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/fakes/FakeDeliveryService.h"

namespace devservices {

// The Torvanel game's delivery: publishes on a delivery fake (the one on the port of the build's
// metadata address, which also offers the Java game's runtime) the game's product manifest for this platform's "release" channel, the files manifest
// and the contents of one release made from `gameProgram` (our stand-in game, installed as the
// game's executable), a small data file and an asset pack of a few megabytes, which is served at
// `assetBytesPerSecond` (0: as fast as it goes), so that an install's progress can be watched.
class TorvanelRelease {
 public:
  static constexpr const char* kVersion = "1.0.0";
  static constexpr std::size_t kAssetBytes = 6 * 1000 * 1000;
  // A rate at which the asset pack takes about four seconds: slow enough to watch.
  static constexpr std::size_t kWatchableRate = 1500 * 1000;

  // Throws std::runtime_error when the program cannot be read. `service` outlives the release.
  TorvanelRelease(fakes::FakeDeliveryService& service, const std::filesystem::path& gameProgram,
                  std::size_t assetBytesPerSecond = 0);

  // The metadata address the launcher must use to find the game ("http://127.0.0.1:<port>/v1/products").
  std::string metadataBaseUrl() const;
  // Where the product manifest is served, for the platform and channel.
  static std::string productManifestPath();

 private:
  fakes::FakeDeliveryService& service_;
};

}  // namespace devservices
