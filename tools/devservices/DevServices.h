#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/FakeCrashStore.h"
#include "tests/fakes/FakeDeliveryService.h"
#include "tests/fakes/FakeExperimentationService.h"
#include "tests/fakes/FakeFranchiseServices.h"
#include "tests/fakes/FakeGameCrashReports.h"
#include "tests/fakes/FakeGameFiles.h"
#include "tests/fakes/FakeGameServices.h"
#include "tests/fakes/FakeHttpService.h"
#include "tests/fakes/FakeIdentityService.h"
#include "tests/fakes/FakeLegacyAccountServer.h"
#include "tests/fakes/FakeMetadataService.h"
#include "tests/fakes/FakeTelemetryEvents.h"
#include "tests/fakes/MintedTokens.h"
#include "tests/fakes/LauncherContentService.h"
#include "tools/devservices/TinyGame.h"
#include "tools/devservices/TorvanelRelease.h"

namespace devservices {

// The local default services of a development build, each a fake on its fixed loopback port
// (plain HTTP), so that the launcher runs on a machine without network. The ports come from
// the build's service settings.
class DevServices {
 public:
  struct Options {
    std::filesystem::path contentDir;  // served by the content hosts; empty: nothing to serve
    // The launcher version the launcher manifest offers; empty: this build's own version, so
    // the update check finds nothing newer.
    std::string launcherVersion;
    // Every service on a port the kernel picks instead of its fixed one (for tests, which read
    // the addresses from services() and identity()).
    bool systemPorts = false;
    // Where the services keep what a real service would keep across a restart (the identity
    // service's refresh keys, the game profiles with their skins and capes, the votes), in
    // kStateFile: read at start, written when they stop. Empty: kept in memory only.
    std::filesystem::path stateDirectory;
  };
  static constexpr const char* kStateFile = "devservices-state.json";
  struct Service {
    std::string name;
    std::unique_ptr<fakes::FakeHttpService> fake;
  };

  // Starts every service, with the state kept in the state directory; throws
  // std::runtime_error naming the port when one cannot be bound, or the state file when it
  // cannot be read.
  explicit DevServices(const Options& options);
  // Destroying the services stops every server before anything its routes call goes, so that
  // requests arriving meanwhile end (answered or refused) instead of reaching freed state; then
  // their state is written to the state directory (a failure is printed on stderr).
  DevServices(const DevServices&) = delete;
  DevServices& operator=(const DevServices&) = delete;

  const std::vector<Service>& services() const { return services_; }
  // The identity service of the sign-in library, with two local test accounts; null when the
  // build's identity address names no port.
  const fakes::FakeIdentityService* identity() const { return identity_.get(); }

  // The legacy account servers (production and staging) with one local legacy account; empty
  // when the build's addresses name no port.
  const std::vector<std::unique_ptr<fakes::FakeLegacyAccountServer>>& legacyAccounts() const {
    return legacyAccounts_;
  }

  // The game services and the franchise services; null when the build's address names no port.
  const fakes::FakeGameServices* gameServices() const { return gameServices_.get(); }
  const fakes::FakeFranchiseServices* franchiseServices() const { return franchise_.get(); }
  // The crash-report store (it prints each report it receives and lists them at "/received"),
  // the experimentation service and the game services' events endpoint; null when the build's
  // address names no port.
  const fakes::FakeCrashStore* crashStore() const { return crashStore_.get(); }
  const fakes::FakeExperimentationService* experimentation() const { return experimentation_.get(); }
  const fakes::FakeTelemetryEvents* telemetryEvents() const { return telemetryEvents_.get(); }
  // The Torvanel game's release on the delivery service; null when there is no delivery service.
  const TorvanelRelease* torvanel() const { return torvanel_.get(); }

  // The Java game: its metadata service (versions), file hosts (libraries, client jars, asset
  // index and objects, log configuration) and crash-report service; null when the build's
  // metadata address names no port.
  fakes::FakeMetadataService* gameMetadata() const { return gameMetadata_.get(); }
  fakes::FakeGameFiles* gameFiles() const { return gameFiles_.get(); }
  const fakes::FakeGameCrashReports* gameCrashReports() const { return gameCrashReports_.get(); }
  // The delivery service on the metadata hosts, with the tiny game's Java runtime; null when
  // the build's metadata host names no port.
  fakes::FakeDeliveryService* delivery() const { return delivery_.get(); }

  // The seeded accounts of the identity service.
  static std::vector<fakes::FakeIdentityService::Account> localAccounts();
  // The game profile of the first local account; the second has none yet.
  static fakes::FakeGameServices::Profile seededProfile(const std::string& texturesBaseUrl);
  // The community-vote event whose votes the franchise services keep.
  static constexpr const char* kLocalVotingEvent = "local-event";
  // The seeded account of the legacy account servers.
  static fakes::FakeLegacyAccountServer::Account localLegacyAccount();

 private:
  fakes::FakeHttpService& add(std::string name, std::uint16_t port);
  void restoreState();
  void keepState() const;

  bool systemPorts_;
  std::filesystem::path stateFile_;  // empty: none

  // The services whose routes run on the servers of services_, which shutdown_ stops first;
  // the services with servers of their own stop those first themselves.
  std::unique_ptr<fakes::LauncherContentService> launcherContent_;
  std::unique_ptr<fakes::FakeMetadataService> gameMetadata_;
  std::unique_ptr<fakes::FakeGameFiles> gameFiles_;
  std::unique_ptr<fakes::FakeGameCrashReports> gameCrashReports_;
  std::unique_ptr<TinyGame> tinyGame_;
  std::vector<Service> services_;
  std::unique_ptr<fakes::FakeDeliveryService> delivery_;
  // The Xbox tokens the identity service issues, which the game and franchise services take.
  std::shared_ptr<fakes::MintedTokens> xboxTokens_ = std::make_shared<fakes::MintedTokens>();
  std::unique_ptr<fakes::FakeIdentityService> identity_;
  std::vector<std::unique_ptr<fakes::FakeLegacyAccountServer>> legacyAccounts_;
  std::unique_ptr<fakes::FakeGameServices> gameServices_;
  std::unique_ptr<fakes::FakeFranchiseServices> franchise_;
  std::unique_ptr<fakes::FakeCrashStore> crashStore_;
  std::unique_ptr<fakes::FakeExperimentationService> experimentation_;
  std::unique_ptr<fakes::FakeTelemetryEvents> telemetryEvents_;
  std::unique_ptr<TorvanelRelease> torvanel_;
  // Last, so that it goes first, also when the constructor throws: stops the servers of
  // services_, then keeps the state of a run that started.
  struct Shutdown {
    ~Shutdown();
    const DevServices& services;
    bool started = false;
  } shutdown_{*this};
};

// The port of a "host:port" setting; 0 when it names none.
std::uint16_t portOf(const std::string& hostSetting);
// The port of an "http://host:port/..." address; 0 when it names none.
std::uint16_t portOfUrl(const std::string& url);

}  // namespace devservices
