#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "common/src/reflection/ReflectedField.h"
#include "common/src/reflection/ReflectedEnum.h"

namespace varnok::filesystem {
class base_filesystem;
class path;
}  // namespace varnok::filesystem

namespace model {

QUILL_ENUM(LaunchErrors,
           CANT_READ_ASSET_INDEX,
           CORRUPT_ASSET_INDEX,
           CANT_CREATE_DIRECTORY,
           FAILED_TO_INSTALL_VERSION,
           FAILED_TO_MOVE_DOWNLOAD,
           CANT_EXTRACT_NATIVES,
           INVALID_LIBRARY_ZIP,
           CANT_COPY_FILE,
           GAME_MISSING,
           JAVA_MISSING,
           CANT_MONITOR_GAME_OUTPUT,
           CANT_RUN_JAVA,
           CANT_MONITOR_GAME,
           FAILED_TO_DOWNLOAD,
           FAILED_TO_START_DOWNLOAD,
           CANT_DELETE_CORRUPT_FILE,
           CANT_ACCESS_FILE,
           INTERNAL_ERROR,
           CANT_CREATE_TEMP_DIR,
           CORRUPT_VERSION,
           LOG_CONFIG_NOT_A_FILE,
           LOG_CONFIG_NOT_SUPPORTED,
           INVALID_GAME_DIR,
           DOWNLOAD_HASH_MISMATCH,
           MISSING_FILES_OFFLINE,
           INVALID_MANIFEST,
           UNSUPPORTED_COMPRESSION,
           CANT_SET_PERMISSIONS,
           CANT_MOVE_FILE,
           CANT_DELETE_FILE,
           CANT_CREATE_SYMLINK,
           CANT_DECOMPRESS,
           CANT_RUN_PROGRAM,
           CANT_WRITE_FILE,
           FAILED_TO_RESOLVE_DEPENDENCIES,
           NOT_ENOUGH_SPACE_FOR_OPERATION,
           CANT_WRITE_ON_PRODUCT_DIR,
           JAVA_VERSION_REQ_NOT_MET);

// What was at a path when an error about it was made.
QUILL_ENUM(LaunchErrorFileState, File, Directory, Symlink, Unknown, Nonexistent);

struct LaunchErrorFileInfo : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LaunchErrorFileInfo);

  std::string path;      // native form, UTF-8
  QUILL_FIELD(path);
  std::string filename;  // last component, or the root name when there is none
  QUILL_FIELD(filename);
  LaunchErrorFileState exists = LaunchErrorFileState::File;
  QUILL_FIELD(exists);
};

// One error of a product action, download or game launch, as shown to the user and logged.
// The setters return the record so that calls chain:
//   LaunchError(LaunchErrors::CANT_COPY_FILE).setFile(target, fs).addDetails(ec)
struct LaunchError : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LaunchError);

  LaunchError();
  explicit LaunchError(LaunchErrors code);

  // Joined to earlier details by a line feed.
  LaunchError& addDetails(const std::string& text);
  LaunchError& addDetails(const std::error_code& code);
  LaunchError& setName(const std::string& text);
  LaunchError& setUrl(const std::string& text);
  LaunchError& setFile(const varnok::filesystem::path& path,
                       varnok::filesystem::base_filesystem& filesystem);
  // A key already present keeps its first value.
  LaunchError& addData(const std::string& key, const std::string& value);

  // The code's name, then "Details: ", "URL: ", "Name: " and "File: " lines for the parts
  // present, in that order.
  std::string toString() const;

  LaunchErrors error;
  QUILL_FIELD(error);
  std::optional<LaunchErrorFileInfo> file;
  QUILL_FIELD(file);
  std::optional<std::string> url;
  QUILL_FIELD(url);
  std::optional<std::string> details;
  QUILL_FIELD(details);
  std::optional<std::string> name;
  QUILL_FIELD(name);
  std::optional<std::map<std::string, std::string>> data;
  QUILL_FIELD(data);
};

}  // namespace model
