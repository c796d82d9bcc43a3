/*
 * Builds version records, either empty or from three strings; updateAvailable stays false until
 * set elsewhere.
 */
#include "launcher/core/model/Versions.h"

#include <utility>

namespace model {

VersionInfo::VersionInfo() = default;

VersionInfo::VersionInfo(std::string name, std::string commit, std::string time)
    : name(std::move(name)), commit(std::move(commit)), time(std::move(time)) {}

}  // namespace model
