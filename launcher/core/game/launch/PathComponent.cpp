/*
 * Narrows lanyte's relative path check to one component by refusing "/".
 */
#include "launcher/core/game/launch/PathComponent.h"

#include "common/src/lanyte/ReleaseChecks.h"

bool isSafePathComponent(std::string_view text) {
  return text.find('/') == std::string_view::npos && lanyte::isPlainRelativePath(text);
}
