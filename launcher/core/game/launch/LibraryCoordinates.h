#pragma once

#include <optional>
#include <string>

#include "common/src/filesystem/path.h"

// A library name of a version file in its parsed form:
// group ":" artifact ":" version [":" classifier] ["@" extension], every part non-empty and free
// of ":" and "@". Library names come from downloaded files and become paths below the libraries
// directory, so a name is also not valid when a part would not be one plain path component (the
// group after its "." became "/": each of its pieces). A plain value.
struct LibraryCoordinates {
  explicit LibraryCoordinates(const std::string& name);

  // artifact "-" version ["-" classifier] "." (extension, or "jar"); nothing when not valid.
  [[nodiscard]] std::optional<std::string> fileName() const;
  // The group's pieces, artifact, version, then `fileNameOverride` when not empty, else
  // fileName(); nothing when not valid or when the override is not one plain path component.
  [[nodiscard]] std::optional<varnok::filesystem::path> relativePath(
      const std::string& fileNameOverride) const;
  // group ":" artifact; ":" for a name that is not valid.
  [[nodiscard]] std::string key() const;

  std::string group;
  std::string artifact;
  std::string version;
  std::string classifier;  // may be overwritten after parsing (the native classifier)
  std::string extension;
  bool valid = false;
};
