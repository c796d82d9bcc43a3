#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "common/src/utils/RegistryReader.h"

namespace platform {

using ::RegistryNameLess;
using ::RegistryValues;

// The Linux stand-in for the registry: one JSON file per user,
// $XDG_CONFIG_HOME/quillmere-launcher/registry.json, laid out as
//   { "<root index>": { "<sub-key path>": { "<value name>": "<data>" } } }
// with the root index of `registryRootKeys` (0 to 4) and sub-key paths separated by "\".
// Key paths and value names compare without regard to ASCII letter case; a key exists when it
// is stored or is the parent of a stored key, and the root itself (the empty path) always exists.
//
// Reading never changes the file; a file that cannot be parsed reads as empty. Every write
// replaces the file whole through a temporary file beside it that is flushed to disk and renamed
// over it, so a reader sees the old file or the new one, never a part; a file that could not be
// parsed is first kept aside as "registry.json.corrupt-<UTC time>". Values that are not JSON
// strings are ignored.
//
// Any number of instances may exist; calls may come from any thread. Writes within the process
// are serialised (the launcher runs one instance per user).
class RegistryFile : public RegistryReader {
 public:
  RegistryFile(varnok::filesystem::base_filesystem& filesystem, varnok::filesystem::path file);

  // The current user's registry file; the empty path when the user has no home directory.
  static varnok::filesystem::path defaultPath();
  // A reader of the current user's registry file (defaultPath() at each read) for
  // RegistryReader::setCurrent, which start-up calls with it.
  static std::shared_ptr<const RegistryReader> userRegistry();

  const varnok::filesystem::path& file() const { return file_; }

  // The values of a key, or nothing when the key does not exist or the file cannot be read.
  // Its entries are also the key's value enumeration, in the stand-in's order (by name, ignoring
  // ASCII letter case).
  std::optional<RegistryValues> readKey(std::uint32_t root, std::string_view subKey) const override;
  // The names of the direct sub-keys of a key, each once in the spelling first stored, in the
  // stand-in's key order (by name, ignoring ASCII letter case); empty when the key does not
  // exist or the file cannot be read.
  std::vector<std::string> subKeys(std::uint32_t root, std::string_view subKey) const;

  // Stores a string value as the system does: its text followed by a NUL terminator. Creates
  // the key and the file's directory when missing.
  std::error_code setString(std::uint32_t root,
                            std::string_view subKey,
                            std::string_view name,
                            std::string_view text);
  // Removes a key with all its values and sub-keys; removing a missing key is no error.
  std::error_code removeKey(std::uint32_t root, std::string_view subKey);

 private:
  class Document;
  std::error_code change(const std::function<void(Document&)>& edit);

  varnok::filesystem::base_filesystem& filesystem_;
  varnok::filesystem::path file_;
};

}  // namespace platform
