#pragma once

#include <functional>

namespace varnok::filesystem {

// For tests whose outcome depends on permissions, which root would bypass: runs `body` in a
// forked child that, when the test runs as root, first drops to uid and gid 65534 (no
// supplementary groups). Returns the child's exit code: what `body` returned (0 to 125), or
// 126 when privileges could not be dropped, 127 when the child died otherwise.
// Files the child must reach need permissions for uid 65534 (see grantToUnprivileged).
int runUnprivileged(const std::function<int()>& body);

// Makes `path` owned by uid and gid 65534 when running as root (nothing otherwise), so the
// unprivileged child may use it like its owner. Returns false on failure.
bool grantToUnprivileged(const char* path);

}  // namespace varnok::filesystem
