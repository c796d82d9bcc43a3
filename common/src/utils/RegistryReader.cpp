/*
 * Keeps the installed registry reader in one atomic slot, which setCurrent() replaces and
 * current() reads without a lock in the callers.
 */
#include "common/src/utils/RegistryReader.h"

#include <atomic>

#include "common/src/text/StringUtils.h"

namespace {
std::atomic<std::shared_ptr<const RegistryReader>> gCurrent;
}  // namespace

bool RegistryNameLess::operator()(std::string_view a, std::string_view b) const {
  return varnok::text::lessIgnoreCase(a, b);
}

RegistryReader::~RegistryReader() = default;

std::shared_ptr<const RegistryReader> RegistryReader::current() {
  // The returned shared pointer keeps a reader alive for its caller even if setCurrent() replaces
  // it meanwhile.
  return gCurrent.load();
}

void RegistryReader::setCurrent(std::shared_ptr<const RegistryReader> reader) {
  gCurrent.store(std::move(reader));
}
