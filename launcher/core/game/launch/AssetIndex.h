#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "launcher/core/model/LaunchError.h"

// One distinct content of an asset index and every name it is used under.
struct AssetObject {
  std::string hash;      // 40 hexadecimal digits
  std::string hashPath;  // first two characters of the hash, "/", the hash
  std::uint64_t size = 0;  // of the first entry that named this hash
  std::vector<varnok::filesystem::path> virtualPaths;  // in the order met
};

// The asset index of one launch: where its file comes from and, once loaded, the distinct
// objects it names. Loaded once, then only read, on the thread of its launch; objects are shared
// with the stages that use them.
class AssetIndex {
 public:
  AssetIndex(std::string id, std::optional<std::uint64_t> size, std::optional<std::string> sha1,
             std::optional<std::string> url);

  [[nodiscard]] std::string getId() const { return id_; }
  [[nodiscard]] std::optional<std::string> getSha1() const { return sha1_; }
  [[nodiscard]] std::optional<std::uint64_t> getSize() const { return size_; }
  // The given address, or the legacy index host's address followed by id ".json".
  [[nodiscard]] std::string getUrl() const;
  [[nodiscard]] bool isVirtual() const { return isVirtual_; }
  [[nodiscard]] bool mapToResources() const { return mapToResources_; }
  [[nodiscard]] const std::vector<std::shared_ptr<AssetObject>>& objects() const {
    return objects_;
  }

  // Reads assetsDirectory/indexes/<id>.json. CANT_READ_ASSET_INDEX when the id is not one plain
  // path component or the file cannot be sized, opened or read; CORRUPT_ASSET_INDEX when it is
  // not JSON, a field has the wrong type, a hash is not 40 hexadecimal digits or a name is not
  // a relative path of plain components (objects before the bad entry stay). Unknown keys are
  // tolerated.
  [[nodiscard]] std::optional<model::LaunchError> load(
      const varnok::filesystem::path& assetsDirectory,
      varnok::filesystem::base_filesystem& filesystem);

  // The first object one of whose names, as native path text, equals `name`; null when none.
  [[nodiscard]] std::shared_ptr<AssetObject> findObject(const std::string& name) const;

 private:
  std::optional<model::LaunchError> parseIndex(const std::string& text,
                                               const varnok::filesystem::path& file,
                                               varnok::filesystem::base_filesystem& filesystem);

  std::string id_;
  std::optional<std::uint64_t> size_;
  std::optional<std::string> sha1_;
  std::optional<std::string> url_;
  bool isVirtual_ = false;
  bool mapToResources_ = false;
  std::vector<std::shared_ptr<AssetObject>> objects_;
};

// The largest index file a launch reads into memory.
inline constexpr std::uint64_t kMaxAssetIndexBytes = std::uint64_t{64} << 20;
