#pragma once

#include <string>

#include "common/src/build/Constants.h"
#include "launcher/core/controller/accounts/MigrationDates.h"
#include "launcher/core/io/franchiseservices/FranchiseDiscovery.h"
#include "launcher/core/io/xal/XalSettings.h"
#include "tests/fakes/FakeFranchiseServices.h"
#include "tests/fakes/FakeHttpService.h"

// Points the accounts' services at fakes while it lives: the game services (the sign-in
// settings' services address), the franchise discovery, and the launcher content, which serves
// an accountMigration.json with the dates "a", "b" and "c". Puts the addresses back when it goes.
class FakeServiceAddresses {
 public:
  FakeServiceAddresses(const std::string& servicesUrl,
                       const fakes::FakeFranchiseServices& franchise,
                       fakes::FakeHttpService& content) {
    io::XalSettings settings = io::xalSettings();
    settings.servicesApiProductionUrl = servicesUrl;
    settings.servicesApiStagingUrl = servicesUrl;
    previousSettings_ = io::setXalSettingsForTesting(settings);
    ServiceAddresses addresses = serviceAddresses();
    addresses.discoveryUrl = franchise.prodDiscoveryUrl();
    addresses.discoveryStagingUrl = franchise.stageDiscoveryUrl();
    previousAddresses_ = setServiceAddressesForTesting(addresses);
    io::franchiseservices::clearServiceUriCacheForTesting();
    content.route("GET", "/accountMigration.json", [](const fakes::FakeRequest&) {
      return fakes::FakeResponse::text(
          R"({"version":1,"data":{"migrationStarts":"a","forcedMigrationStarts":"b","forcedMigrationEnds":"c"}})");
    });
    controller::setLauncherContentBaseUrlForTesting(content.baseUrl());
  }
  ~FakeServiceAddresses() {
    controller::setLauncherContentBaseUrlForTesting("");
    io::franchiseservices::clearServiceUriCacheForTesting();
    setServiceAddressesForTesting(previousAddresses_);
    io::setXalSettingsForTesting(previousSettings_);
  }
  FakeServiceAddresses(const FakeServiceAddresses&) = delete;
  FakeServiceAddresses& operator=(const FakeServiceAddresses&) = delete;

 private:
  io::XalSettings previousSettings_;
  ServiceAddresses previousAddresses_;
};
