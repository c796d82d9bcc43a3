#pragma once

#include <memory>
#include <string>

#include "common/src/build/BuildInfo.h"
#include "common/src/build/Constants.h"
#include "common/src/net/ContentHosts.h"
#include "tools/devservices/DevServices.h"

// The Java game's local services (tools/devservices, on ports the system picks) hosted in the
// test's process, with the launcher's service settings, build settings and content hosts
// pointed at them: its versions, files and crash reports, the delivery service with its Java
// runtime, and the legacy account servers. Restores the settings when it goes.
class LocalGameServices {
 public:
  LocalGameServices() {
    devservices::DevServices::Options options;
    options.systemPorts = true;
    services_ = std::make_unique<devservices::DevServices>(options);

    savedAddresses_ = serviceAddresses();
    ServiceAddresses addresses = savedAddresses_;
    const std::string files = services_->gameMetadata()->baseUrl();
    addresses.gameMetadataBaseUrl = files;
    addresses.legacyAssetIndexBaseUrl = files + "/indexes/";
    addresses.gameAssetsBaseUrl = files + "/assets/";
    addresses.gameLibrariesBaseUrl = files + "/libraries/";
    addresses.gameLegacyDownloadBaseUrl = files + "/legacy/";
    addresses.gameCrashReportBaseUrl = services_->gameCrashReports()->baseUrl();
    setServiceAddressesForTesting(addresses);
    savedBuild_ = buildInfo();
    BuildInfo build = savedBuild_;
    build.metadataBaseUrl = services_->delivery()->url(fakes::FakeDeliveryService::Host::First, "/v1/products");
    if (services_->legacyAccounts().size() == 2) {
      build.accountAuthUrl = services_->legacyAccounts()[0]->baseUrl();
      build.accountAuthStagingUrl = services_->legacyAccounts()[1]->baseUrl();
    }
    setBuildInfoForTesting(build);
    savedHosts_ = varnok::net::ContentHosts::current();
    varnok::net::ContentHosts hosts = savedHosts_;
    hosts.legacyMetadata = services_->delivery()->authority(fakes::FakeDeliveryService::Host::First);
    hosts.lanyteMetadata = services_->delivery()->authority(fakes::FakeDeliveryService::Host::Second);
    varnok::net::ContentHosts::setForTesting(hosts);
  }
  ~LocalGameServices() {
    // Goes after the launcher that used it: its idle connections would hold the services' stop.
    services_.reset();
    varnok::net::ContentHosts::setForTesting(savedHosts_);
    setBuildInfoForTesting(savedBuild_);
    setServiceAddressesForTesting(savedAddresses_);
  }
  LocalGameServices(const LocalGameServices&) = delete;
  LocalGameServices& operator=(const LocalGameServices&) = delete;

  devservices::DevServices& services() { return *services_; }

 private:
  std::unique_ptr<devservices::DevServices> services_;
  ServiceAddresses savedAddresses_;
  BuildInfo savedBuild_;
  varnok::net::ContentHosts savedHosts_;
};
