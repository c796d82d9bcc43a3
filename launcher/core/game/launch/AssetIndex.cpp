/*
 * Finds, checks and reads one asset index file, then groups its named entries into one shared
 * object per distinct hash. Control runs from load, which deals with the id and the file, to
 * parseIndex, which checks the content and fills objects_, the list that findObject later
 * searches. Failures come back as LaunchError values, and an empty optional means success. Loading
 * appends to objects_ without clearing it, so an AssetIndex should be loaded once.
 */
#include "launcher/core/game/launch/AssetIndex.h"

#include <map>
#include <utility>

#include "common/src/build/Constants.h"
#include "common/src/lanyte/ReleaseChecks.h"
#include "common/src/reflection/JsonConversion.h"
#include "common/src/text/StringUtils.h"
#include "launcher/core/game/launch/PathComponent.h"
#include "launcher/core/model/quillmere_java/AssetIndexFile.h"

namespace {

using model::LaunchError;
using model::LaunchErrors;
using varnok::filesystem::path;

// A hash starting "ab12" gives "ab/ab12...". The length test keeps text under two characters
// whole; parseIndex checks the hash before calling this.
std::string hashPathOf(const std::string& hash) {
  return hash.size() < 2 ? hash : hash.substr(0, 2) + "/" + hash;
}

}  // namespace

AssetIndex::AssetIndex(std::string id, std::optional<std::uint64_t> size,
                       std::optional<std::string> sha1, std::optional<std::string> url)
    : id_(std::move(id)), size_(size), sha1_(std::move(sha1)), url_(std::move(url)) {}

std::string AssetIndex::getUrl() const {
  if (url_)
    return *url_;
  return serviceAddresses().legacyAssetIndexBaseUrl + id_ + ".json";
}

std::optional<LaunchError> AssetIndex::load(const path& assetsDirectory,
                                            varnok::filesystem::base_filesystem& filesystem) {
  // The id becomes part of a file name below, so it is checked before any path is built or file
  // touched.
  if (!isSafePathComponent(id_))
    return LaunchError(LaunchErrors::CANT_READ_ASSET_INDEX).addDetails("Invalid asset index id");
  const path file = assetsDirectory / "indexes" / path::from_generic_string(id_ + ".json");
  const auto failure = [&](LaunchErrors code, const std::string& details) {
    return LaunchError(code).setFile(file, filesystem).addDetails(details);
  };
  std::error_code ec;
  const std::size_t size = filesystem.file_size(file, ec);
  if (ec || size == varnok::filesystem::failed_size)
    return failure(LaunchErrors::CANT_READ_ASSET_INDEX, "Unable to get file size");
  // Checked before the read, so the size passed to it is bounded. A file of exactly 67,108,864
  // bytes is still accepted; one byte more is refused.
  if (size > kMaxAssetIndexBytes)
    return failure(LaunchErrors::CANT_READ_ASSET_INDEX, "Unable to read file contents");
  varnok::filesystem::file_handle handle = filesystem.open_file(file, "r", ec);
  if (handle == nullptr)
    return failure(LaunchErrors::CANT_READ_ASSET_INDEX, "Unable to open file");
  std::string text;
  ec.clear();
  const bool read = filesystem.read(handle, text, size, ec);
  std::error_code closeError;
  // Closing comes before the read result is judged, so the handle is released on failure too. The
  // separate error code keeps a close error from replacing the read's own, and a failed close does
  // not fail the load.
  filesystem.close_file(handle, closeError);
  if (!read || ec)
    return failure(LaunchErrors::CANT_READ_ASSET_INDEX, "Unable to read file contents");
  return parseIndex(text, file, filesystem);
}

std::optional<LaunchError> AssetIndex::parseIndex(const std::string& text, const path& file,
                                                  varnok::filesystem::base_filesystem& filesystem) {
  model::quillmere_java::AssetIndexFile index;
  reflection::JsonErrors errors([&] { return file.filename(); });
  Json::Value json = reflection::parseJson(text.data(), text.size(), errors);
  reflection::fromJson(index, json, errors);
  bool usable = true;
  std::string details;
  // Unknown keys are collected in the details but leave the index usable. One message of another
  // kind makes it unusable, and the details then list everything found, unknown keys included.
  for (const auto& [key, message] : errors.errors()) {
    details += key + ": " + message + "\n";
    usable = usable && message == jsonReadError::unknownKey;
  }
  const auto corrupt = [&](const std::string& text) {
    return LaunchError(LaunchErrors::CORRUPT_ASSET_INDEX).setFile(file, filesystem).addDetails(text);
  };
  if (!usable)
    return corrupt(details);
  isVirtual_ = index.isVirtual;
  mapToResources_ = index.mapToResources;
  std::map<std::string, std::shared_ptr<AssetObject>> byHash;
  for (const auto& [name, data] : index.objects) {
    // Hashes and names become paths below the assets directory and the game directory.
    if (!lanyte::isContentSha1(varnok::text::toLower(data.hash)))
      return corrupt("Invalid 'objects'->'" + name + "'->'hash' key");
    if (!lanyte::isPlainRelativePath(name))
      return corrupt("Invalid 'objects'->'" + name + "' key");
    path virtualPath = path::from_generic_string(name);
    // Looking up a new hash inserts a null pointer, which marks its first appearance. Since this
    // is a reference into the map, filling it below also records the object for later entries. Two
    // names with the same hash text thus give one object with two virtual paths and one place in
    // objects_.
    auto& object = byHash[data.hash];
    if (object) {
      object->virtualPaths.push_back(std::move(virtualPath));
      continue;
    }
    object = std::make_shared<AssetObject>();
    object->hash = data.hash;
    object->hashPath = hashPathOf(data.hash);
    object->size = data.size;
    object->virtualPaths.push_back(std::move(virtualPath));
    objects_.push_back(object);
  }
  return std::nullopt;
}

// A linear scan over the names of the objects, so each lookup costs more as the index grows.
std::shared_ptr<AssetObject> AssetIndex::findObject(const std::string& name) const {
  for (const auto& object : objects_) {
    for (const path& virtualPath : object->virtualPaths) {
      if (virtualPath.string() == name)
        return object;
    }
  }
  return nullptr;
}
