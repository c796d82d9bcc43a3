#pragma once

#include <cstdint>
#include <memory>

#include "common/src/filesystem/path.h"

namespace platform {

// Applies an installer patch file to the products it targets, as the system's installer service
// would; the result is that service's code, 0 being the only success (a restart request is not
// one). Linux has no such service: the process's applier answers kNotSupported at once, so
// nothing can be patched and no caller waits. Implementations are callable from any thread.
class PatchApplier {
 public:
  // The installer service's "this platform is not supported".
  static constexpr std::uint32_t kNotSupported = 1633;

  virtual ~PatchApplier();
  virtual std::uint32_t apply(const varnok::filesystem::path& patch) = 0;

  // The process's applier: the unsupported one unless a test set another. Any thread.
  static std::shared_ptr<PatchApplier> current();
  // Replaces the process's applier; null restores the unsupported one.
  static void setCurrentForTesting(std::shared_ptr<PatchApplier> applier);
};

}  // namespace platform
