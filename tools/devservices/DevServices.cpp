/*
 * Starts a set of fake servers on the ports named in the build's service settings and fills them
 * with test data. The constructor goes through the settings one by one and leaves a service out
 * when its address gives port 0. Plain HTTP servers come from add() and are kept in services_,
 * while the delivery, identity and legacy account fakes take a port of their own. The identity,
 * game and franchise services share one token store, so a token issued by the first can be taken
 * by the others. State is restored once all services exist and written back when the object is
 * destroyed.
 */
#include "tools/devservices/DevServices.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <memory>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <fstream>

#include "common/src/build/BuildInfo.h"
#include "common/src/build/Constants.h"
#include "common/src/filesystem/file_replacement.h"
#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/net/ContentHosts.h"
#include "launcher/xal/XalSettings.h"
#include "tests/fakes/FakeLauncherManifest.h"
#include "tools/devservices/GameCatalogue.h"

namespace devservices {

// Reads the digits after the last colon and demands that they run to the end of the text.
// "host:8099" gives 8099; "host", "host:", "host:80a" and "host:70000" all give 0, the last
// because it does not fit in 16 bits. Callers take 0 to mean that there is no service to start.
std::uint16_t portOf(const std::string& hostSetting) {
  const auto colon = hostSetting.rfind(':');
  if (colon == std::string::npos)
    return 0;
  std::uint16_t port = 0;
  const char* end = hostSetting.data() + hostSetting.size();
  const auto [last, error] = std::from_chars(hostSetting.data() + colon + 1, end, port);
  return error == std::errc() && last == end ? port : 0;
}

std::uint16_t portOfUrl(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos)
    return 0;
  const auto hostStart = scheme + 3;
  return portOf(url.substr(hostStart, url.find('/', hostStart) - hostStart));
}

// One received crash report on the console: its message and breadcrumbs.
void printCrashReport(const std::string& body) {
  Json::Value event;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // A body that is not a JSON object is reported by its size alone, so arbitrary bytes do not
  // reach the console.
  if (!reader->parse(body.data(), body.data() + body.size(), &event, nullptr) || !event.isObject()) {
    std::cout << "crash report (not JSON, " << body.size() << " bytes)" << std::endl;
    return;
  }
  std::cout << "crash report " << event.get("level", "").asString() << ": "
            << event.get("message", "").asString() << std::endl;
  // Indexing a missing member yields null, and looping over null runs zero times, so a report
  // without breadcrumbs needs no check of its own.
  for (const Json::Value& crumb : event["breadcrumbs"]["values"])
    std::cout << "  breadcrumb " << crumb.get("message", "").asString() << std::endl;
}

// The order of the blocks matters: a service is built after the server it runs on, the telemetry
// events after the game services, and the state is restored last.
DevServices::DevServices(const Options& options)
    : systemPorts_(options.systemPorts),
      stateFile_(options.stateDirectory.empty() ? std::filesystem::path()
                                                : options.stateDirectory / kStateFile) {
  const auto& hosts = varnok::net::ContentHosts::current();
  // Both generations of the content hosts serve the same content.
  const std::pair<const char*, const std::string&> contentHosts[] = {
      {"legacy content", hosts.legacyContent}, {"lanyte data", hosts.lanyteData}};
  for (const auto& [name, setting] : contentHosts) {
    const std::uint16_t port = portOf(setting);
    if (port == 0)
      continue;
    fakes::FakeHttpService& fake = add(name, port);
    if (!options.contentDir.empty())
      fake.setFallback(fakes::directoryContent(options.contentDir));
  }
  // The launcher manifest, for every channel: the "*" directory of the address is replaced by
  // a per-channel hash, so any directory serves the same manifest.
  const BuildInfo& build = buildInfo();
  if (const std::uint16_t port = portOfUrl(build.updateManifestUrl); port != 0) {
    const std::string version =
        options.launcherVersion.empty() ? build.version : options.launcherVersion;
    fakes::FakeHttpService& fake = add("launcher manifest", port);
    // The manifest answer is prepared once and held by the handler. A GET for
    // "/launcher/abc/launcher.json" receives it whatever "abc" is; another method or path gets
    // 404.
    fake.setFallback([manifest = fakes::launcherManifest(fakes::launcherManifestJson(
                          build.updateComponentName(), {{version}}))](
                         const fakes::FakeRequest& request) {
      // rfind with position 0 can match only at the start, so this is a prefix test.
      const bool launcherManifest = request.method == "GET" &&
                                    request.path.rfind("/launcher/", 0) == 0 &&
                                    request.path.ends_with("/launcher.json");
      return launcherManifest ? manifest(request) : fakes::FakeResponse::text("", 404);
    });
  }

  // The launcher content that the launcher's pages load through the content cache.
  if (const std::uint16_t port = portOfUrl(QUILL_LAUNCHER_CONTENT_URL); port != 0) {
    launcherContent_ = std::make_unique<fakes::LauncherContentService>(add("launcher content", port));
    launcherContent_->put("/launcher/news.json", R"({"entries":[]})");
    // The page's internet probe asks the content host's root.
    launcherContent_->put("/", "Local launcher content\n");
  }
  // The Java-game versions: the version manifest and the version files it points to.
  if (const std::uint16_t port = portOfUrl(serviceAddresses().gameMetadataBaseUrl); port != 0) {
    fakes::FakeHttpService& metadata = add("game metadata", port);
    gameMetadata_ = std::make_unique<fakes::FakeMetadataService>(metadata);
    // The tiny game's file hosts and its crash reports, on the metadata server when their
    // addresses name its port (or none).
    const auto sharing = [&](const char* name, const std::string& url) -> fakes::FakeHttpService& {
      // Compares the ports in the settings, not the ones in use, so sharing works out the same
      // with systemPorts. If metadata is on 9001, an address on 9001 or without a port joins that
      // server, and one on 9002 gets a server of its own. A second server on 9001 could not be
      // bound.
      const std::uint16_t own = portOfUrl(url);
      return own == port || own == 0 ? metadata : add(name, own);
    };
    gameFiles_ = std::make_unique<fakes::FakeGameFiles>(sharing("game files", serviceAddresses().gameAssetsBaseUrl));
    gameCrashReports_ = std::make_unique<fakes::FakeGameCrashReports>(
        sharing("game crash reports", serviceAddresses().gameCrashReportBaseUrl));
    // The tiny game puts its files on gameFiles_ as it is built, and the catalogue then copies
    // their addresses and hashes into the versions, so these two lines cannot change places.
    tinyGame_ = std::make_unique<TinyGame>(*gameFiles_);
    seedGameCatalogue(*gameMetadata_, *tinyGame_);
  }
  // The delivery service on the metadata hosts: the tiny game's Java runtime and the Torvanel
  // game's release.
  if (const std::uint16_t port = portOf(hosts.legacyMetadata); port != 0) {
    // These servers do not go through add(), so the choice of a kernel-picked port is repeated
    // here. Whether the service exists still depends on the port in the setting.
    const auto chosen = [this](std::uint16_t fixed) { return systemPorts_ ? std::uint16_t{0} : fixed; };
    delivery_ = std::make_unique<fakes::FakeDeliveryService>(chosen(port), chosen(portOf(hosts.lanyteMetadata)));
    TinyGame::publishJavaRuntime(*delivery_);
    torvanel_ = std::make_unique<TorvanelRelease>(*delivery_, QUILL_TORVANEL_GAME_PATH,
                                                  TorvanelRelease::kWatchableRate);
  }
  if (const std::uint16_t port = portOfUrl(xal::identityServiceUrl()); port != 0) {
    fakes::FakeIdentityService::Options identity;
    identity.accounts = localAccounts();
    identity.port = systemPorts_ ? 0 : port;
    identity.localAccountsNote = true;
    // This must be the same store that the game and franchise services receive below.
    identity.relyingPartyTokens = xboxTokens_;
    identity_ = std::make_unique<fakes::FakeIdentityService>(std::move(identity));
  }
  // The game services, with a profile for the first local account (users are keyed by xuid).
  if (const std::uint16_t port = portOfUrl(QUILL_SERVICES_API_PRODUCTION_URL); port != 0) {
    gameServices_ = std::make_unique<fakes::FakeGameServices>(
        fakes::FakeGameServices::Options{&add("game services", port), xboxTokens_});
    const auto accounts = localAccounts();
    // The texture addresses in the profile need the server's real base address, which with
    // systemPorts is not known until it runs.
    const fakes::FakeGameServices::Profile profile = seededProfile(gameServices_->baseUrl());
    // The id stored here is also the last part of the address that seededProfile gives the same
    // skin or cape.
    for (const auto& skin : profile.skins)
      gameServices_->setTexture(skin.id, fakes::FakeIdentityService::picture());
    for (const auto& cape : profile.capes)
      gameServices_->setTexture(cape.id, fakes::FakeIdentityService::picture());
    // The xuids come from localAccounts, so the two entries belong to the accounts that can sign
    // in. The second is added without a profile, which gives a signed-in user who has none.
    gameServices_->addUser(std::to_string(accounts[0].xuid), profile);
    gameServices_->addUser(std::to_string(accounts[1].xuid), std::nullopt);
  }
  // The franchise services on both discovery addresses; the first also starts sessions.
  std::vector<fakes::FakeHttpService*> franchiseServers;
  for (const std::string* url : {&serviceAddresses().discoveryUrl, &serviceAddresses().discoveryStagingUrl}) {
    const std::uint16_t port = portOfUrl(*url);
    // Two addresses with one fixed port share a server, since the port cannot be bound twice. The
    // production address comes first in the loop, so its server is first in the list.
    const bool taken = std::any_of(franchiseServers.begin(), franchiseServers.end(),
                                   [port](const auto* server) { return server->port() == port; });
    if (port != 0 && !taken)
      franchiseServers.push_back(&add("franchise services", port));
  }
  if (!franchiseServers.empty()) {
    franchise_ = std::make_unique<fakes::FakeFranchiseServices>(
        fakes::FakeFranchiseServices::Options{franchiseServers, xboxTokens_});
    franchise_->openVotingEvent(kLocalVotingEvent);
  }
  // The events have no address of their own here: they run on the game services' server and are
  // absent when it is.
  if (gameServices_)
    telemetryEvents_ = std::make_unique<fakes::FakeTelemetryEvents>(gameServices_->server());
  if (const std::uint16_t port = portOf(build.crashReportHost); port != 0) {
    crashStore_ = std::make_unique<fakes::FakeCrashStore>(
        fakes::FakeCrashStore::Options{&add("crash reports", port), build.crashReportProjectId});
    crashStore_->onReceived([](const std::string& body) { printCrashReport(body); });
  }
  if (const std::uint16_t port = portOfUrl(serviceAddresses().experimentationEndpoint); port != 0) {
    experimentation_ = std::make_unique<fakes::FakeExperimentationService>(&add("experimentation", port));
    experimentation_->setAssignment({"local-treatment-1"}, "local-assignment-1");
  }
  for (const std::string* url : {&build.accountAuthUrl, &build.accountAuthStagingUrl}) {
    if (const std::uint16_t port = portOfUrl(*url); port != 0) {
      legacyAccounts_.push_back(std::make_unique<fakes::FakeLegacyAccountServer>(
          fakes::FakeLegacyAccountServer::Options{{localLegacyAccount()}, systemPorts_ ? std::uint16_t{0} : port}));
    }
  }
  // Runs after every service is built, because restoreState hands data just to those that exist.
  if (!stateFile_.empty())
    restoreState();
  // Set at the very end. If anything above throws, an unreadable state file included, the servers
  // are stopped but the file on disk is not overwritten.
  shutdown_.started = true;
}

// Runs while the other members are still alive, since shutdown_ is declared last and so destroyed
// first. The servers stop before the state is collected, so their routes no longer change it
// during the write.
DevServices::Shutdown::~Shutdown() {
  for (const Service& service : services.services_)
    service.fake->stop();
  if (started)
    services.keepState();
}

void DevServices::restoreState() {
  std::ifstream file(stateFile_, std::ios::binary);
  if (!file)
    return;  // a first run
  Json::Value state;
  Json::CharReaderBuilder builder;
  std::string errors;
  // A file that exists but does not hold a JSON object is an error, not a first run: starting
  // empty would replace its content at shutdown.
  if (!Json::parseFromStream(builder, file, &state, &errors) || !state.isObject())
    throw std::runtime_error("cannot read the services' state " + stateFile_.string() + ": " + errors);
  // A section that the file lacks arrives as null.
  if (identity_)
    identity_->restore(state["identity"]);
  if (gameServices_)
    gameServices_->restore(state["gameServices"]);
  if (franchise_)
    franchise_->restore(state["franchise"]);
}

// Builds the file anew from the services of this run, so a section whose service was not started
// is not carried over from the earlier file.
void DevServices::keepState() const {
  if (stateFile_.empty())
    return;
  Json::Value state(Json::objectValue);
  if (identity_)
    state["identity"] = identity_->state();
  if (gameServices_)
    state["gameServices"] = gameServices_->state();
  if (franchise_)
    state["franchise"] = franchise_->state();
  varnok::filesystem::posix_filesystem filesystem;
  std::error_code error;
  const auto folder = varnok::filesystem::path(stateFile_.parent_path().string());
  // The folder is created for the owner alone because the state includes the identity service's
  // refresh keys. One error variable serves both steps, so the check below covers a failed folder
  // and a failed write. Failures are printed because this runs during destruction, where no caller
  // could catch an exception.
  if (filesystem.create_directories(folder, varnok::filesystem::creation_mode::owner_only, error)) {
    error = varnok::filesystem::replace_file(filesystem, varnok::filesystem::path(stateFile_.string()),
                                             Json::writeString(Json::StreamWriterBuilder(), state))
                .error;
  }
  if (error)
    std::cerr << "quill-devservices: cannot keep the state in " << stateFile_ << ": "
              << error.message() << std::endl;
}

fakes::FakeLegacyAccountServer::Account DevServices::localLegacyAccount() {
  // A test account of this machine's fake server only.
  fakes::FakeLegacyAccountServer::Account account;
  account.email = "cleo@quillmere.local";
  account.username = "cleo@quillmere.local";
  account.password = "local-cleo-3";
  account.userId = "10ca1000000000c1";
  account.profiles = {{"10ca1c1e0000400080000000000000c1", "LocalCleo"}};
  return account;
}

// Each list has one ACTIVE and one INACTIVE entry. An id must stay equal to the end of its texture
// address, because the constructor stores the picture under the id.
fakes::FakeGameServices::Profile DevServices::seededProfile(const std::string& texturesBaseUrl) {
  // Local test data only; the images are this fake's own.
  return {"5eed0000000000000000000000000ada",
          "LocalAda",
          {{"5eed5c1a551c", "ACTIVE", texturesBaseUrl + "/textures/5eed5c1a551c", "CLASSIC"},
           {"5eed5c1a551d", "INACTIVE", texturesBaseUrl + "/textures/5eed5c1a551d", "SLIM"}},
          {{"5eedca9e0001", "ACTIVE", texturesBaseUrl + "/textures/5eedca9e0001", "Founder"},
           {"5eedca9e0002", "INACTIVE", texturesBaseUrl + "/textures/5eedca9e0002", "Winter"}}};
}

// The order counts: the constructor gives the first account the seeded profile and registers the
// second without one, so there must be at least two.
std::vector<fakes::FakeIdentityService::Account> DevServices::localAccounts() {
  // Test accounts of this machine's fake service only; they sign in nowhere else.
  return {{"ada", "ada@quillmere.local", "local-ada-1", 2535400000001001ULL, "LocalAda"},
          {"ben", "ben@quillmere.local", "local-ben-2", 2535400000001002ULL, "LocalBen"}};
}

// The returned reference stays valid as more servers are added: when the vector grows it moves the
// owning pointers, not the servers they point to. The services built on top rely on this. Port 0
// lets the kernel choose.
fakes::FakeHttpService& DevServices::add(std::string name, std::uint16_t port) {
  const std::uint16_t chosen = systemPorts_ ? 0 : port;
  services_.push_back({std::move(name), std::make_unique<fakes::FakeHttpService>(
                                            fakes::FakeHttpService::Options{nullptr, chosen})});
  return *services_.back().fake;
}

}  // namespace devservices
