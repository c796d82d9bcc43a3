// The Java runtime: its selection from the delivery service's manifests while preparing, and
// its installation during the start.
#include "common/src/build/BuildInfo.h"
#include "common/src/hash/SHA1.h"
#include "common/src/lanyte/Manifests.h"
#include "common/src/lanyte/ReleaseSelection.h"
#include "common/src/lanyte/SelectionStrategy.h"
#include "common/src/logging/LogStatements.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/game/GameCallbacks.h"
#include "launcher/core/game/launch/PathComponent.h"
#include "launcher/core/game/starter/ClientStarter.h"
#include "launcher/core/game/starter/FetchDocument.h"
#include "launcher/core/game/starter/JREInstaller.h"
#include "launcher/core/game/starter/QuillmereInstance.h"
#include "launcher/platform/system/UserDirectories.h"

namespace quillmere_java {
namespace {

constexpr const char* kSelectionFailed = "Failed to select java-runtime release to download";

// An empty url stands for a failure that belongs to no single address, and the error then carries
// none.
model::LaunchError downloadFailure(const std::string& details, const std::string& url) {
  model::LaunchError error(model::LaunchErrors::FAILED_TO_DOWNLOAD);
  error.addDetails(details);
  if (!url.empty())
    error.setUrl(url);
  return error;
}

// Sets `manifest` only on success; after an error the caller must not look into it.
std::optional<model::LaunchError> fetchJavaRuntimeManifest(
    const std::weak_ptr<varnok::net::NetQueue>& queue, lanyte::product_all_platforms& manifest) {
  const std::string url = buildInfo().metadataBaseUrl +
                          "/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
  std::optional<lanyte::PlatformComponents> parsed;
  // Two outcomes are kept apart: a false result means that the document did not arrive, an empty
  // `parsed` that it arrived but could not be read.
  const bool fetched = FetchDocument<lanyte::PlatformComponents>(
      queue, url, parsed, [](const std::string& text) { return lanyte::parseProductAllPlatforms(text); });
  if (!fetched) {
    QUILL_LOG_BREADCRUMB(Error, product) << "Failed to download java-runtime manifest at " << url;
    QUILL_LOG_REPORT(Error) << kSelectionFailed;
    return downloadFailure("Couldn't download manifest of Java runtime versions.", url);
  }
  if (!parsed) {
    QUILL_LOG_REPORT(Error) << kSelectionFailed;
    return downloadFailure("Couldn't parse manifest of Java runtime versions.", url);
  }
  manifest = std::move(parsed);
  return std::nullopt;
}

// The release's files manifest is used only when it is exactly the one the release record
// names, since it decides which executable the launcher runs.
std::optional<model::LaunchError> fetchJavaRuntimeRelease(
    const std::weak_ptr<varnok::net::NetQueue>& queue, const std::vector<lanyte::Release>& releases,
    std::string& versionName, lanyte::release& target) {
  // The chosen release points into `releases`, which must stay unchanged until this function
  // returns.
  const lanyte::Release* chosen = lanyte::selectRelease(
      releases, static_cast<std::int32_t>(lanyte::SelectionStrategy::STABLE_VERSIONS), 0);
  // A release that is not fully available is refused: progress 99 fails here, 100 passes.
  if (!chosen || chosen->availability.progress < 100) {
    QUILL_LOG_BREADCRUMB(Error, product) << "Failed to select release to download for java-runtime.";
    QUILL_LOG_REPORT(Error) << kSelectionFailed;
    return downloadFailure("Couldn't select a valid version of the Java runtime to download.", "");
  }
  versionName = chosen->version.name;
  const std::string& url = chosen->manifest.url;
  std::string body;
  const bool fetched = fetchText(queue, url, body);
  // The size is compared first, so a body of the wrong length is rejected without being hashed.
  // Parsing comes only after both checks.
  if (!fetched || body.size() != chosen->manifest.size ||
      varnok::hash::sha1OfString(body) != chosen->manifest.sha1) {
    QUILL_LOG_REPORT(Error) << "Failed to download release manifest for java-runtime";
    return downloadFailure("Couldn't download a specific release manifest for the Java runtime.", url);
  }
  target = lanyte::parseRelease(body);
  return std::nullopt;
}

}  // namespace

varnok::filesystem::path javaRuntimeBase() {
  return varnok::filesystem::path(platform::dataHomeDirectory()) / "quillmere-launcher";
}

// Ends in one of four ways: no component named, so javaExecutable_ stays empty; a runtime on disk
// used as it is; an installer left in javaInstaller_ for the start; or an error. RegisterDownload
// must have run before, because the installer is given downloadId_.
std::optional<model::LaunchError> ClientStarter::PrepareJavaRuntime() {
  if (!instance_->javaComponent || instance_->javaComponent->empty())
    return std::nullopt;
  const std::string& component = *instance_->javaComponent;
  // The component becomes a directory name below the runtime base, so it is checked before the
  // paths are built.
  if (!isSafePathComponent(component)) {
    model::LaunchError error(model::LaunchErrors::CORRUPT_VERSION);
    error.addDetails("Invalid Java runtime component " + component);
    return error;
  }
  const std::string platform = javaRuntimePlatform();
  const JavaRuntimePaths paths(javaRuntimeBase(), platform, component);

  lanyte::product_all_platforms manifest;
  std::optional<model::LaunchError> error = fetchJavaRuntimeManifest(netQueue_, manifest);
  // Points into `manifest`, which therefore has to outlive the release lookup below. Null means
  // that the platform or the component is not listed.
  const std::vector<lanyte::Release>* releases = nullptr;
  if (!error) {
    const auto forPlatform = manifest->find(platform);
    if (forPlatform != manifest->end()) {
      const auto forComponent = forPlatform->second.find(component);
      if (forComponent != forPlatform->second.end())
        releases = &forComponent->second;
    }
    if (!releases) {
      QUILL_LOG_BREADCRUMB(Error, product)
          << "Platform " << platform << " missing in the java-runtime manifest.";
      QUILL_LOG_REPORT(Error) << kSelectionFailed;
      error = downloadFailure("Java runtime manifest is missing the desired component for this platform.", "");
    }
  }
  lanyte::release target;
  if (!error)
    error = fetchJavaRuntimeRelease(netQueue_, *releases, javaVersionName_, target);
  // Any failure to find or fetch a release is forgiven when the runtime's executable is already on
  // disk, so the game can still start without a network. No installer is set then, and
  // InstallJavaRuntime has nothing to do.
  if (error) {
    std::error_code ec;
    if (filesystem_->exists(paths.executable, ec)) {
      javaExecutable_ = paths.executable;
      return std::nullopt;
    }
    return error;
  }
  // Set before the file need exist, since the installation is to put it there; InstallJavaRuntime
  // clears it again if that fails.
  javaExecutable_ = paths.executable;
  auto installer = std::make_shared<JREInstaller>(callbacks_, controller_->getEventThread(), downloadId_,
                                                  component, target, javaVersionName_, filesystem_,
                                                  paths, netQueue_);
  // Works out the update against what is on disk. The installer is kept only if there is work, and
  // DownloadFiles also reads its presence to divide the progress bar.
  const lanyte::StorageFigures figures = installer->createUpdateSolution(
      target, *filesystem_, paths.platformDir / component, paths.hashCacheFile, paths.stagingDir);
  // Nothing to do (or no valid plan): the runtime on disk is used as it is.
  if (figures.hasWork)
    javaInstaller_ = std::move(installer);
  return std::nullopt;
}

bool ClientStarter::InstallJavaRuntime() {
  // No installer means that nothing has to be installed, which counts as success.
  if (!javaInstaller_)
    return true;
  addLog(LogEntry::Level::Debug, "Downloading Java Runtime " + javaInstaller_->component() + ":" +
                                     javaInstaller_->versionName());
  if (javaInstaller_->run().error) {
    // Clears the path chosen during preparation, so that no later reader takes an executable from
    // a failed installation.
    javaExecutable_.reset();
    return false;
  }
  return true;
}

}  // namespace quillmere_java
