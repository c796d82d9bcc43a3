// The Torvanel instance's start-up, locations, install status, release check and installer.
#include <algorithm>
#include <cctype>
#include <utility>

#include "common/src/build/BuildInfo.h"
#include "common/src/hash/SHA1.h"
#include "common/src/lanyte/Manifests.h"
#include "common/src/lanyte/ReleaseSelection.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/net/DownloadToStringBufferHandler.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "launcher/core/controller/products/TorvanelProductInstance.h"
#include "launcher/core/game/process/Process.h"
#include "launcher/core/io/SystemUtils.h"
#include "launcher/core/lanyte/TorvanelInstaller.h"
#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/utils/CoreFileUtils.h"
#include "launcher/platform/system/PlatformFacts.h"

namespace controller {
namespace {

using varnok::filesystem::file_type;
using varnok::filesystem::path;

// One name serves as product table key, folder name, executable stem, component key and start of
// the manifest key. Changing it would make the launcher look for an installation elsewhere on disk
// and under another product entry.
constexpr const char* kProductId = "torvanel";

// Takes unsigned char because std::isalnum is undefined for negative values, which a plain char
// above 127 can become.
bool isBuildTypeCharacter(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_';
}

// The platform part of the manifest locations: "linux-x64" here, "windows-x64" in the
// Windows preset.
std::string platformName() {
  return platform::platformFacts().osName + "-x64";
}

// Uses the overload that reports through an error code and drops that code, so callers decide by
// the returned type alone.
file_type typeOf(varnok::filesystem::base_filesystem& filesystem, const path& target) {
  std::error_code ec;
  return filesystem.status(target, ec).type;
}

}  // namespace

// The key starts as the plain product id and the manifest location starts empty. initialize()
// works out both, so it has to run before the first release check.
TorvanelProductInstance::TorvanelProductInstance(bool uiUpdatable,
                                                 varnok::filesystem::base_filesystem& filesystem,
                                                 std::weak_ptr<varnok::net::NetQueue> netQueue,
                                                 std::int32_t selectionStrategy,
                                                 std::uint32_t rolloutValue, XuidSource xuid)
    : ProductInstance(kProductId, uiUpdatable, model::ProductType::Lanyte),
      filesystem_(filesystem),
      netQueue_(std::move(netQueue)),
      selectionStrategy_(selectionStrategy),
      rolloutValue_(rolloutValue),
      xuid_(std::move(xuid)),
      productKey_(kProductId) {}

TorvanelProductInstance::~TorvanelProductInstance() = default;

// Falls back to "release" when either the Torvanel settings block or its channel is unset. The
// setting is read at each call, while the manifest location takes the channel in initialize().
std::string TorvanelProductInstance::releaseChannel() const {
  model::LauncherSettings::WriteAccess settings;
  const auto& torvanel = settings.peek().torvanelSettings;
  return torvanel && torvanel->channelId ? *torvanel->channelId : "release";
}

// One character outside letters, digits, '-' and '_' discards the whole value rather than being
// stripped: "beta-2" is kept, "beta/2" gives an empty string. The value becomes part of the
// manifest URL, where a slash or a dot would change the path.
std::string TorvanelProductInstance::customBuildType() const {
  model::LauncherSettings::WriteAccess settings;
  const auto& torvanel = settings.peek().torvanelSettings;
  if (!torvanel || !torvanel->customBuildType)
    return {};
  const std::string& value = *torvanel->customBuildType;
  return std::all_of(value.begin(), value.end(), isBuildTypeCharacter) ? value : std::string();
}

// Channel and build type are read first through their own short settings accesses, which have
// ended before this method opens the one it needs for the library default.
void TorvanelProductInstance::initialize() {
  const std::string channel = releaseChannel();
  const std::string buildType = customBuildType();
  // A build type of "beta" gives the key "torvanel-beta". Only the manifest location and the
  // choice of the main component follow this key; folders and the product entry stay under the
  // plain id.
  productKey_ = buildType.empty() ? kProductId : std::string(kProductId) + "-" + buildType;
  const std::string platform = platformName();
  const std::string pattern =
      buildInfo().metadataBaseUrl + "/" + productKey_ + "/*/" + platform + ".json";
  productManifestUrl_ = lanyte::hashedManifestPath(productKey_, pattern, channel);
  model::LauncherSettings::WriteAccess settings;
  // Written only when no folder is set, so an existing choice is kept. Every location below
  // derives from this setting.
  if (settings.peek().productLibraryDir.empty()) {
    settings.get().productLibraryDir =
        (getLocalAppDataPath() / path("Varnok") / path("products")).string();
  }
}

// Reads the setting anew at each call, so a changed library folder applies from the next location
// that is asked for. Callers that need several matching paths depend on it staying the same
// between their calls.
path TorvanelProductInstance::libraryDirectory() const {
  model::LauncherSettings::WriteAccess settings;
  return path::from_native_string(settings.peek().productLibraryDir);
}

path TorvanelProductInstance::installDirectory() const {
  return libraryDirectory() / path(kProductId);
}

// The product id appears twice, as in <library>/torvanel/torvanel, which keeps the version file,
// the SHA-1 cache and the staging folder beside the game's files instead of among them.
path TorvanelProductInstance::gameDirectory() const {
  return installDirectory() / path(kProductId);
}

path TorvanelProductInstance::executablePath() const {
  const bool windows = platform::platformFacts().osName == "windows";
  return gameDirectory() / path(std::string(kProductId) + (windows ? ".exe" : ""));
}

path TorvanelProductInstance::sha1CachePath() const {
  return installDirectory() / path(std::string(kProductId) + ".sha1");
}

path TorvanelProductInstance::stagingPath() const {
  return installDirectory() / path("cache") / path(std::string(kProductId) + ".part");
}

// A true result from readWholeFile() means failure, and an empty file counts as no file, so a
// returned version is never empty. The content is not trimmed: a trailing newline would make it
// differ from the same version in the manifest.
std::optional<std::string> TorvanelProductInstance::readVersionFile() const {
  std::string content;
  if (varnok::filesystem::readWholeFile(filesystem_, installDirectory() / path(".version"), content) ||
      content.empty())
    return std::nullopt;
  return content;
}

// With "1.2.0" on disk, a latest version of "1.2.0" gives Repair and "1.3.0" gives Update. Before
// the first complete release check latestVersion_ is empty, so any installed version gives Update.
std::int32_t TorvanelProductInstance::installIntent() const {
  const auto installed = readVersionFile();
  if (!installed)
    return static_cast<std::int32_t>(model::DownloadIntent::Install);
  return static_cast<std::int32_t>(*installed == latestVersion_ ? model::DownloadIntent::Repair
                                                                : model::DownloadIntent::Update);
}

// Tests the evidence in order and stops at the first hit: 0 for a readable version file, 1 for a
// SHA-1 cache without one, 2 for just the executable, 3 for none of these. The order matters,
// since a finished installation can have all three; updateProductInfo() treats 1 as incomplete and
// only 3 as not installed.
std::int32_t TorvanelProductInstance::getInstallStatus() {
  if (readVersionFile())
    return 0;
  // Whatever kind of entry sits at this path counts as a cache, whereas the executable below must
  // be a regular file.
  const file_type cache = typeOf(filesystem_, sha1CachePath());
  if (cache != file_type::none && cache != file_type::not_found)
    return 1;
  if (typeOf(filesystem_, executablePath()) == file_type::regular)
    return 2;
  return 3;
}

// Publishes what the disk shows before the manifests are downloaded. Success is judged by
// components_, and a failed refresh leaves that untouched, so after one complete check a later
// failed download still returns success with the earlier release.
ProductInstance::StepResult TorvanelProductInstance::updateProductInfo() {
  if (isUiUpdatable()) {
    const std::int32_t status = getInstallStatus();
    // This access ends with the enclosing block, before the refresh, which waits for the network
    // and opens the product table itself.
    model::ProductInfo::WriteAccess products;
    auto& entries = products.get().products;
    if (const auto entry = entries.find(kProductId); entry != entries.end()) {
      entry->second.isInstalled = status != 3;
      // An update that is already pending is kept, because it may carry storage figures that this
      // bare repair marker lacks.
      if (status == 1 && !entry->second.pendingUpdate) {
        model::ProductUpdate incomplete;
        incomplete.isRepair = true;
        entry->second.pendingUpdate = incomplete;
      }
    }
  }
  refreshManifests();
  if (components_.empty())
    return MethodResult<void>(MethodError(MethodErrorCodes::FAILED_TO_FIND_MANIFEST_RELEASE,
                                          "Failed to find a manifest release"));
  return MethodResult<void>();
}

// Blocks the calling thread until the request has ended. `body` is written only on success, so on
// failure it keeps what the caller had in it.
bool TorvanelProductInstance::downloadManifest(const std::string& location, std::string& body) {
  auto request = std::make_shared<varnok::net::NetRequest>(location);
  auto handler = std::make_shared<varnok::net::DownloadToStringBufferHandler>();
  request->setHandler(handler);
  std::future<void> done = request->getFuture();
  {
    const auto queue = netQueue_.lock();
    if (!queue) {
      QUILL_LOG_REPORT(Error) << "NetQueue object is no longer available";
      return false;
    }
    queue->enqueue(request);
  }  // not held while waiting, so that the queue's owner can still end it
  // wait() does not rethrow an exception held by the future; the outcome is read from the
  // request's own error record instead.
  done.wait();
  if (request->error.result != varnok::net::NetResult::Success) {
    QUILL_LOG(Error) << "Could not download data from " << location << " - "
                     << "Response code: " << request->error.status << " - "
                     << "Error string: " << request->error.message;
    return false;
  }
  body = std::move(handler->buffer);
  return true;
}

// Collects into local variables and replaces the members only at the end, so each early return
// leaves the previous check's components and version in place together.
void TorvanelProductInstance::refreshManifests() {
  std::string text;
  if (!downloadManifest(productManifestUrl_, text)) {
    QUILL_LOG_BREADCRUMB(Error, product) << "Failed to download product manifest for "
                                         << kProductId << " at " << productManifestUrl_;
    return;
  }
  const lanyte::product manifest = lanyte::parseReleaseManifest(text);
  if (!manifest) {
    QUILL_LOG_BREADCRUMB(Error, product)
        << "Failed to parse product manifest for " << kProductId << " at " << productManifestUrl_;
    return;
  }
  // Checked before the loop because the main component is recognised by this key; without it the
  // loop would fetch the other components' manifests and end with an empty result.
  if (manifest->find(productKey_) == manifest->end()) {
    QUILL_LOG_BREADCRUMB(Error, product) << "Failed to find the product component of " << kProductId;
    QUILL_REPORT(Error) << "Failed to find the product component";
    return;
  }
  std::map<std::string, ComponentManifest> result;
  std::string mainVersion;
  for (const auto& [name, releases] : *manifest) {
    const lanyte::Release* release =
        lanyte::selectRelease(releases, selectionStrategy_, rolloutValue_);
    // A component without a selectable release ends the whole check, even if it is not the main
    // one. A failed download or parse further down does so only for the main component.
    if (!release) {
      QUILL_LOG_BREADCRUMB(Error, product)
          << "Failed to select release to download for product " << kProductId;
      QUILL_REPORT(Error) << "Failed to select release to download";
      return;
    }
    // Compared with the key, not the product id: for a custom build the main component is named
    // "torvanel-beta", for example, yet its result is stored under "torvanel", where the readers
    // look it up.
    const bool isMain = name == productKey_;
    const std::string& location = release->manifest.url;
    std::string body;
    bool fetched = downloadManifest(location, body);
    // The product manifest vouches for its files manifests: a different body counts as a
    // failed download.
    if (fetched && !release->manifest.sha1.empty()) {
      varnok::hash::SHA1 digest;
      digest.update(body);
      fetched = digest.final() == release->manifest.sha1;
      if (!fetched)
        QUILL_LOG_BREADCRUMB(Error, product) << "The manifest of component " << name
                                             << " does not match its SHA-1";
    }
    if (!fetched) {
      QUILL_LOG_BREADCRUMB(Error, product)
          << "Failed to download manifest for component " << name << " in product " << kProductId
          << " from " << location;
      if (isMain) {
        QUILL_REPORT(Error) << "Failed to download main manifest for component";
        return;
      }
      // Another component's failure is logged and passed over, so it cannot hold back the game's
      // own update.
      continue;
    }
    lanyte::release files = lanyte::parseRelease(body);
    if (!files.valid) {
      QUILL_LOG_BREADCRUMB(Error, product)
          << "Failed to parse manifest for component " << name << " in product " << kProductId;
      if (isMain) {
        QUILL_REPORT(Error) << "Failed to parse main manifest for component";
        return;
      }
      continue;
    }
    // The entry under the product id is the main component's; the others are checked only.
    if (isMain) {
      mainVersion = release->version.name;
      result[kProductId] = ComponentManifest{release->version.name, std::move(files)};
    }
  }
  // Reached only when the main component was fetched and parsed, so the map holds exactly that
  // entry. Both members must be set before the figures are worked out, since createInstaller()
  // reads them.
  components_ = std::move(result);
  latestVersion_ = mainVersion;
  updateStorageFigures(components_);
}

// Has the installer compare the release's files with the game folder and turns the result into the
// pending update. The product table is opened twice, with the comparison in between, so the entry
// is looked up again afterwards.
void TorvanelProductInstance::updateStorageFigures(
    const std::map<std::string, ComponentManifest>& components) {
  const auto entry = components.find(kProductId);
  if (isUiUpdatable()) {
    model::ProductInfo::WriteAccess products;
    auto& entries = products.get().products;
    const auto product = entries.find(kProductId);
    if (product == entries.end())
      return;
    if (entry == components.end()) {
      product->second.pendingUpdate.reset();
      return;
    }
  } else if (entry == components.end()) {
    return;
  }
  // An existing installer is reused, so the solution is created on the same object that an
  // installation already uses.
  std::shared_ptr<lanyte::Installer> installer = getInstaller();
  if (!installer)
    installer = makeInstaller();
  const auto lanyteInstaller = std::dynamic_pointer_cast<lanyte::LanyteInstaller>(installer);
  if (!lanyteInstaller)
    return;
  const lanyte::StorageFigures figures = lanyteInstaller->createUpdateSolution(
      entry->second.files, filesystem_, gameDirectory(), sha1CachePath(), stagingPath());
  // An instance that may not update the UI still has the solution created above; only its
  // publication is skipped.
  if (!isUiUpdatable())
    return;
  const auto installed = readVersionFile();
  model::ProductInfo::WriteAccess products;
  auto& entries = products.get().products;
  const auto product = entries.find(kProductId);
  if (product == entries.end())
    return;
  if (!figures.hasWork) {
    product->second.pendingUpdate.reset();
    return;
  }
  // emplace() replaces the whole pending update, including the repair marker that
  // updateProductInfo() may have set, so no old figure survives.
  model::ProductUpdate& update = product->second.pendingUpdate.emplace();
  // There is work to do at this point, so an installed version equal to the release means missing
  // or differing files: a repair. With no version file, or another version in it, this is an
  // install or an update.
  update.isRepair = installed && *installed == entry->second.version;
  update.storageUsedNow = figures.storageUsedNow;
  update.storageRequiredForAction = figures.storageRequiredForAction;
  update.downloadRequiredForAction = figures.downloadRequiredForAction;
  update.storageUsedAfter = figures.storageUsedAfter;
  update.storageDelta = figures.storageDelta;
}

// Needs a complete release check first, as it takes the files and version from that check.
// Failures come back as an error with a null installer.
InstallerResult TorvanelProductInstance::createInstaller() {
  if (components_.empty())
    return {MethodError(MethodErrorCodes::FAILED_TO_FIND_MANIFEST_RELEASE,
                        "Product manifest contains no components"),
            nullptr};
  const auto entry = components_.find(kProductId);
  if (entry == components_.end()) {
    QUILL_LOG_BREADCRUMB(Error, product)
        << "Failed to find components to install for the product " << kProductId;
    QUILL_REPORT(Error) << "Failed to find components to install for the product";
    return {MethodError(MethodErrorCodes::FAILED_TO_FIND_MAIN_COMPONENT,
                        "Failed to find main component"),
            nullptr};
  }
  // A library folder that is not absolute would install below whatever folder the launcher
  // happens to run in.
  if (!libraryDirectory().is_rooted())
    return {MethodError(MethodErrorCodes::CANNOT_WRITE_ON_INSTALL_LOCATION,
                        "The product library folder is not an absolute path"),
            nullptr};
  // Intent, channel and paths are worked out now, so the installer starts from the settings and
  // the version file as they are at this moment. It receives the file system by address, which
  // must therefore outlive it.
  auto installer = std::make_shared<lanyte::TorvanelInstaller>(
      installIntent(), kProductId, kProductId, entry->second.files, latestVersion_,
      releaseChannel(), &filesystem_, installDirectory(), stagingPath(), netQueue_);
  installer->uiUpdate = isUiUpdatable();
  return {std::nullopt, installer};
}

}  // namespace controller
