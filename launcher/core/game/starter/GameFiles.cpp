/*
 * Works out where each file of a launch is fetched from and where it lies on disk. A file's
 * MakeDownloadable joins its relative path to a directory given by the caller and passes that
 * target on with the address, size and checksum. The objects hold no base directory, so callers
 * must pass the same one when downloading and when using a file. Assets are handled by the two
 * free functions at the end, which give the source and the destinations of a copy.
 */
#include "launcher/core/game/starter/GameFiles.h"


#include "common/src/build/Constants.h"
#include "launcher/core/game/Downloadable.h"
#include "launcher/core/game/launch/AssetIndex.h"
#include "launcher/core/game/launch/Placeholder.h"

GameLibrary::GameLibrary(varnok::filesystem::path relativePath, bool natives,
                         std::vector<std::string> excludes, std::optional<std::uint64_t> size,
                         std::optional<std::string> sha1, std::optional<std::string> url)
    : relativePath_(std::move(relativePath)),
      natives_(natives),
      excludes_(std::move(excludes)),
      size_(size),
      sha1_(std::move(sha1)),
      url_(std::move(url)) {}

// An address given by the version is used unchanged. The fallback needs the POSIX form of the path
// because a URL takes "/" even where the native separator differs.
std::string GameLibrary::Url() const {
  if (url_)
    return *url_;
  return serviceAddresses().gameLibrariesBaseUrl + relativePath_.posix_string();
}

bool GameLibrary::ShouldExtract(const std::string& entryName) const {
  if (!natives_)
    return false;
  // With the exclusion "META-INF/", the entry "META-INF/MANIFEST.MF" is skipped and "lib/a.so" is
  // unpacked. An entry shorter than the prefix cannot match, while an empty prefix matches every
  // entry.
  for (const std::string& prefix : excludes_) {
    if (entryName.compare(0, prefix.size(), prefix) == 0)
      return false;
  }
  return true;
}

std::shared_ptr<Downloadable> GameLibrary::MakeDownloadable(
    const varnok::filesystem::path& librariesDirectory) const {
  varnok::filesystem::path target = librariesDirectory;
  target /= relativePath_;
  return std::make_shared<Downloadable>(Url(), target, target.filename(), size_, sha1_, true);
}

GameJar::GameJar(std::string id, varnok::filesystem::path relativePath,
                 std::optional<std::uint64_t> size, std::optional<std::string> url,
                 std::optional<std::string> sha1)
    : id_(std::move(id)),
      relativePath_(std::move(relativePath)),
      size_(size),
      url_(std::move(url)),
      sha1_(std::move(sha1)) {}

std::string GameJar::Url() const {
  if (url_)
    return *url_;
  // For the id "1.8.9" this ends in "versions/1.8.9/1.8.9.jar". It is built from the id alone,
  // whereas the place on disk comes from relativePath_.
  return serviceAddresses().gameLegacyDownloadBaseUrl + "versions/" + id_ + "/" + id_ + ".jar";
}

std::shared_ptr<Downloadable> GameJar::MakeDownloadable(
    const varnok::filesystem::path& versionsDirectory) const {
  varnok::filesystem::path target = versionsDirectory;
  target /= relativePath_;
  return std::make_shared<Downloadable>(Url(), target, id_ + ".jar", size_, sha1_, true);
}

LoggerConfig::LoggerConfig(std::string id, varnok::filesystem::base_filesystem* filesystem,
                           varnok::filesystem::path relativePath, std::optional<std::uint64_t> size,
                           std::string url, std::optional<std::string> sha1, std::string argument)
    : id_(std::move(id)),
      filesystem_(filesystem),
      relativePath_(std::move(relativePath)),
      size_(size),
      url_(std::move(url)),
      sha1_(std::move(sha1)),
      argument_(std::move(argument)) {}

std::string LoggerConfig::PathText() const {
  return customFile_ ? customFile_->string() : id_;
}

// The test comes before both assignments, so after a refusal an earlier custom file and its format
// flag still belong together. A link to a regular file is accepted.
std::optional<model::LaunchError> LoggerConfig::SetCustomFile(const varnok::filesystem::path& file,
                                                              bool xml) {
  std::error_code ec;
  if (filesystem_->status(file, ec).type != varnok::filesystem::file_type::regular)
    return model::LaunchError(model::LaunchErrors::LOG_CONFIG_NOT_A_FILE).setFile(file, *filesystem_);
  customFile_ = file;
  xml_ = xml;
  return std::nullopt;
}

std::string LoggerConfig::Argument(const varnok::filesystem::path& logConfigsDirectory) const {
  varnok::filesystem::path file = logConfigsDirectory;
  file /= relativePath_;
  // A custom file replaces the whole path, and the directory passed in then has no effect.
  // Otherwise, with the directory "/a/log_configs" and the relative path "c.xml", the template
  // "-Dx=${path}" becomes "-Dx=/a/log_configs/c.xml".
  if (customFile_)
    file = *customFile_;
  // The path is literal text: "$" in it is no back-reference.
  return replacePlaceholder(argument_, "${path}", file.string());
}

// This describes the version's own configuration even when a custom file is set; IsCustom tells
// the two cases apart.
std::shared_ptr<Downloadable> LoggerConfig::MakeDownloadable(
    const varnok::filesystem::path& logConfigsDirectory) const {
  varnok::filesystem::path target = logConfigsDirectory;
  target /= relativePath_;
  return std::make_shared<Downloadable>(url_, target, id_, size_, sha1_, true);
}

varnok::filesystem::path AssetObjectPath(const AssetObject& object,
                                         const varnok::filesystem::path& assetsDirectory) {
  varnok::filesystem::path result = assetsDirectory;
  result /= varnok::filesystem::path("objects");
  // The hash path is stored with "/" separators, so it is read in generic form rather than as
  // native text.
  result /= varnok::filesystem::path::from_generic_string(object.hashPath);
  return result;
}

// One object may have several names, each giving its own destination for the same content. The
// vector is not cleared first, so results of an earlier call stay in it.
void AssetVirtualPathsUnder(const AssetObject& object, const varnok::filesystem::path& base,
                            std::vector<varnok::filesystem::path>& out) {
  for (const varnok::filesystem::path& name : object.virtualPaths) {
    varnok::filesystem::path target = base;
    target /= name;
    out.push_back(std::move(target));
  }
}
