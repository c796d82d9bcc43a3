/*
 * Finds volumes by exact name and stores the selection as a name, so later changes to the list
 * leave it untouched.
 */
#include "launcher/core/model/Volumes.h"

#include <algorithm>

namespace model {

bool Volumes::hasVolume(const std::string& name) const {
  return std::any_of(volumes.begin(), volumes.end(),
                     [&name](const Volume& volume) { return volume.name == name; });
}

bool Volumes::selectVolume(const std::string& name) {
  if (!hasVolume(name)) return false;
  selectedVolumeName = name;
  return true;
}

}  // namespace model
