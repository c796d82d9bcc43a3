#pragma once

#include <optional>
#include <vector>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "launcher/core/controller/MethodError.h"

namespace controller {

// Where the paths the page sends may lead. The page can set some of the folders these roots
// are made of (the product library, a launch profile's game directory), so a folder that would
// widen them past the launcher's own is never one of them.

// Whether a folder the page chooses must be refused: after every link is resolved it is "/",
// the home folder or one of its ancestors, a system folder or inside one, or it cannot be
// resolved at all.
bool isRefusedPageFolder(varnok::filesystem::base_filesystem& filesystem,
                         const varnok::filesystem::path& folder);

// Why the page may not set `folder` as one of the roots (the product library, a launch
// profile's game directory): FORBIDDEN_PATH when it is empty, relative, inside the launcher's
// own installation or refused by isRefusedPageFolder; nothing when it may be set.
std::optional<MethodError> pageFolderRefusal(varnok::filesystem::base_filesystem& filesystem,
                                             const varnok::filesystem::path& folder);

struct PagePathRoots {
  // Where a method that writes (or creates a folder) may do so: the work directory, the install
  // directories of the installed products and the crash-report folders of the game
  // directories. A folder below the library or a game directory that leads out of it through a
  // link is none of them.
  std::vector<varnok::filesystem::path> writable;
  // Where a method that only opens in the desktop may open: the writable roots, the product
  // library and the game directories themselves.
  std::vector<varnok::filesystem::path> openable;
};

// The roots as the settings, the products and the launch profiles stand now; a page-settable
// folder that isRefusedPageFolder refuses is left out. Takes the model stores' locks one at a
// time.
PagePathRoots currentPagePathRoots(varnok::filesystem::base_filesystem& filesystem,
                                   const varnok::filesystem::path& workDir);

}  // namespace controller
