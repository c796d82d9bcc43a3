#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "launcher/core/model/LaunchError.h"

class Downloadable;
struct AssetObject;

// The files a launch of the Java game needs, as the version names them. Each becomes a
// Downloadable (one file to check and fetch) through MakeDownloadable. Plain values, built on
// the thread of the launch and only read afterwards.

// One library of the version below the libraries directory.
class GameLibrary {
 public:
  GameLibrary(varnok::filesystem::path relativePath, bool natives, std::vector<std::string> excludes,
              std::optional<std::uint64_t> size, std::optional<std::string> sha1,
              std::optional<std::string> url);

  const varnok::filesystem::path& Path() const { return relativePath_; }
  std::optional<std::uint64_t> Size() const { return size_; }
  const std::optional<std::string>& Sha1() const { return sha1_; }
  bool IsNatives() const { return natives_; }
  // Its own address, else the library host followed by the '/'-separated relative path.
  std::string Url() const;
  // Whether a natives archive's entry is unpacked: never for a plain library, and not when the
  // name starts with one of the exclusions (case-sensitive byte prefix).
  bool ShouldExtract(const std::string& entryName) const;
  std::shared_ptr<Downloadable> MakeDownloadable(const varnok::filesystem::path& librariesDirectory) const;

 private:
  varnok::filesystem::path relativePath_;
  bool natives_;
  std::vector<std::string> excludes_;
  std::optional<std::uint64_t> size_;
  std::optional<std::string> sha1_;
  std::optional<std::string> url_;
};

// The client jar: versions/<id>/<id>.jar.
class GameJar {
 public:
  GameJar(std::string id, varnok::filesystem::path relativePath, std::optional<std::uint64_t> size,
          std::optional<std::string> url, std::optional<std::string> sha1);

  const std::string& Id() const { return id_; }
  const varnok::filesystem::path& RelativePath() const { return relativePath_; }
  // Its own address, else the legacy download host's "versions/<id>/<id>.jar".
  std::string Url() const;
  std::shared_ptr<Downloadable> MakeDownloadable(const varnok::filesystem::path& versionsDirectory) const;

 private:
  std::string id_;
  varnok::filesystem::path relativePath_;
  std::optional<std::uint64_t> size_;
  std::optional<std::string> url_;
  std::optional<std::string> sha1_;
};

// The game's log configuration below assets/log_configs, or a file the profile names instead.
class LoggerConfig {
 public:
  LoggerConfig(std::string id, varnok::filesystem::base_filesystem* filesystem,
               varnok::filesystem::path relativePath, std::optional<std::uint64_t> size,
               std::string url, std::optional<std::string> sha1, std::string argument);

  // The custom file's native text when one is set, otherwise the id.
  std::string PathText() const;
  bool IsCustom() const { return customFile_.has_value(); }
  bool IsXml() const { return xml_; }
  // Takes `file` when it is a regular file (LOG_CONFIG_NOT_A_FILE otherwise; nothing changes).
  std::optional<model::LaunchError> SetCustomFile(const varnok::filesystem::path& file, bool xml);
  // The argument template with every "${path}" replaced by the file's native text.
  std::string Argument(const varnok::filesystem::path& logConfigsDirectory) const;
  std::shared_ptr<Downloadable> MakeDownloadable(const varnok::filesystem::path& logConfigsDirectory) const;

 private:
  std::string id_;
  varnok::filesystem::base_filesystem* filesystem_;  // Not owned.
  varnok::filesystem::path relativePath_;
  std::optional<std::uint64_t> size_;
  std::string url_;
  std::optional<std::string> sha1_;
  std::string argument_;
  std::optional<varnok::filesystem::path> customFile_;
  bool xml_ = true;
};

// Where an asset object's content lies: assets/objects/<hh>/<hash>.
varnok::filesystem::path AssetObjectPath(const AssetObject& object,
                                         const varnok::filesystem::path& assetsDirectory);
// Appends each of the object's names joined to `base` (the index has checked that each is a
// relative path of plain components).
void AssetVirtualPathsUnder(const AssetObject& object, const varnok::filesystem::path& base,
                            std::vector<varnok::filesystem::path>& out);
