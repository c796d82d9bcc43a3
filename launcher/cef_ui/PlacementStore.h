#pragma once

#include <optional>
#include <string>

#include "launcher/cef_ui/WindowPlacement.h"

namespace varnok::filesystem {
class base_filesystem;
}

namespace client {

// The window placements in the registry stand-in: key "SOFTWARE\Varnok\Quillmere Launcher"
// of the current user, one value per window kind holding the 24-byte record as hexadecimal
// text (the stand-in keeps text values only). Failures to read or write are logged and leave
// the defaults. Any thread; the registry file serialises writers.
class PlacementStore {
 public:
  explicit PlacementStore(varnok::filesystem::base_filesystem& filesystem);

  // The stored record of `kind` (not checked for length), or nothing.
  std::optional<std::string> load(RootWindowKind kind) const;
  bool save(RootWindowKind kind, const std::string& record);

 private:
  varnok::filesystem::base_filesystem& filesystem_;
};

}  // namespace client
