#pragma once

#include <optional>
#include <string>

#include "launcher/browser/ResourceManager.h"
#include "launcher/core/model/LaunchError.h"

namespace varnok::filesystem {
class path;
}

// A resource provider of the launcher's pages that can also copy one of its files to disk.
class UIProvider : public browser::ResourceProvider {
 public:
  // Copies the entry `name` to `destination`; nothing on success, else the error. Any thread.
  virtual std::optional<model::LaunchError> extractFile(
      const std::string& name, const varnok::filesystem::path& destination) = 0;
};
