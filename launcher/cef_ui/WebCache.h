#pragma once

#include <string>

namespace varnok::filesystem {
class base_filesystem;
class path;
}  // namespace varnok::filesystem

namespace ui {

// Prepares the browser engine's persistent cache, work directory / "webcache2", whose version
// file "CEF_VERSION" must hold exactly `engineVersion`: a cache written by another engine
// version (or with no or an unreadable version file) is removed and made afresh. Returns the
// cache directory in native form, or the empty string when the directory cannot be used (the
// engine then keeps its data in memory). Every outcome is logged. Runs on the calling thread.
std::string prepareWebCache(varnok::filesystem::base_filesystem& filesystem,
                            const varnok::filesystem::path& workDir,
                            const std::string& engineVersion);

}  // namespace ui
