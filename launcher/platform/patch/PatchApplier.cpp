/*
 * Holds the process's patch applier in an atomic shared pointer, so it can be read and replaced
 * from different threads; a caller that already fetched the old applier keeps it alive through its
 * own reference.
 */
#include "launcher/platform/patch/PatchApplier.h"

#include <atomic>

namespace platform {
namespace {

class UnsupportedPatchApplier : public PatchApplier {
 public:
  std::uint32_t apply(const varnok::filesystem::path&) override { return kNotSupported; }
};

std::shared_ptr<PatchApplier> unsupported() {
  static const auto applier = std::make_shared<UnsupportedPatchApplier>();
  return applier;
}

std::atomic<std::shared_ptr<PatchApplier>>& installed() {
  static std::atomic<std::shared_ptr<PatchApplier>> applier{unsupported()};
  return applier;
}

}  // namespace

PatchApplier::~PatchApplier() = default;

std::shared_ptr<PatchApplier> PatchApplier::current() {
  return installed().load();
}

void PatchApplier::setCurrentForTesting(std::shared_ptr<PatchApplier> applier) {
  // Null becomes the shared unsupported applier, so current() never returns null.
  installed().store(applier ? std::move(applier) : unsupported());
}

}  // namespace platform
