/*
 * Reads the setting afresh on each call and returns a copy made while the store access is still
 * held.
 */
#include "launcher/core/model/FranchiseServicesEnvironment.h"

#include "launcher/core/model/LauncherSettings.h"

std::string getFranchiseServicesEnvironment() {
  model::LauncherSettings::WriteAccess access;
  const auto& environment = access.peek().franchiseServicesEnvironment;
  return environment ? *environment : "prod";
}
