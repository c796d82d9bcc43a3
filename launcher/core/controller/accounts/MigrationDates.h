#pragma once

#include <memory>
#include <string>

#include "common/src/net/NetQueue.h"
#include "launcher/core/controller/AccountParameters.h"

namespace controller {

// The built-in dates of the move of legacy accounts, for when accountMigration.json cannot be
// fetched or read.
const Migration& defaultMigrationDates();

// The testing file for a development build or the channel "testing" exactly.
bool usesTestingMigrationFile(const std::string& buildVersion, const std::string& channel);

// Fetches accountMigration.json ("/testing/accountMigration.json" for testing) from
// `contentBaseUrl` and waits up to 5 s: the file's dates, or the built-in ones when the queue is
// gone, the request fails or the body does not read. Never fails.
Migration fetchAccountMigrationDates(const std::weak_ptr<varnok::net::NetQueue>& netQueue,
                                     const std::string& contentBaseUrl, bool testing);

// The launcher-content origin the file is fetched from (a build setting), with its test hook.
std::string launcherContentBaseUrl();
void setLauncherContentBaseUrlForTesting(std::string baseUrl);

}  // namespace controller
