/*
 * Looks for a newer patch for the installed launcher, downloads it in the background and applies
 * it on request. start() posts checkForPatch() to the event thread, which fetches the product
 * manifest, then the manifest of the selected release, picks a patch for the installed product
 * code and version, and downloads it to patchFile. The outcome reaches installPatch() through the
 * shared MSIPatch model (path and ready flag) and through patchSha1_, guarded by patchLock_. Until
 * both are set, installPatch() refuses. The network waits watch `running`, which the destructor
 * clears to end them.
 */
#include "launcher/core/lanyte/MSIPatchInstaller.h"

#include <asio/post.hpp>

#include <chrono>
#include <future>
#include <regex>
#include <utility>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/hash/SHA1.h"
#include "common/src/lanyte/ReleaseSelection.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/net/DownloadToStringBufferHandler.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "common/src/text/StringUtils.h"
#include "common/src/threading/EventThread.h"
#include "launcher/core/lanyte/DownloadJob.h"
#include "launcher/core/lanyte/InstalledLauncher.h"
#include "launcher/core/lanyte/LzmaFile.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/MSIPatch.h"
#include "launcher/platform/patch/PatchApplier.h"
#include "launcher/platform/registry/RegistryFile.h"

namespace lanyte {
namespace {

using namespace std::chrono_literals;

// The waits look at `running` again after each step, so this is roughly how long a stop can go
// unnoticed.
constexpr auto kWaitStep = 100ms;
constexpr std::string_view kPatchComponent = "launcher-msi-patch";
// Far above any launcher or files manifest; a bigger answer is refused.
constexpr std::size_t kMaxDocumentBytes = std::size_t{16} << 20;

// Without a device id the stored strategy is not looked at and stable is used. With an id the
// stored strategy counts, and CONTROLLED_EXPERIMENT stands in when none is set.
SelectionStrategy chooseUpdateStrategy(const model::LauncherSettings& settings) {
  if (!settings.deviceId) {
    QUILL_LOG(Info) << "Suspected new installation. Defaulting to stable update strategy.";
    return SelectionStrategy::STABLE_VERSIONS;
  }
  return settings.updateStrategy.value_or(SelectionStrategy::CONTROLLED_EXPERIMENT);
}

bool isNumber(std::string_view part) {
  return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
}

// Digit strings compared by value without a bound on their length.
int compareNumbers(std::string_view a, std::string_view b) {
  // Without leading zeros the longer string is the bigger number: "007" becomes "7" and is less
  // than "12" by length alone. For "000" the search finds nothing, and std::min turns that into
  // the full size, so it becomes empty, as "0" does, and the two are equal.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size())
    return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

// Cuts the first part off `text` and returns it: "1.2.3" gives "1" and leaves "2.3". The last part
// leaves `text` empty, which is what ends the loop in compareVersions().
std::string_view nextPart(std::string_view& text) {
  const std::size_t dot = text.find('.');
  const std::string_view part = text.substr(0, dot);
  text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  return part;
}

}  // namespace

MSIPatchInstaller::MSIPatchInstaller(std::shared_ptr<varnok::net::NetQueue> queue,
                                     varnok::filesystem::path file,
                                     varnok::filesystem::base_filesystem* filesystem,
                                     std::string url)
    : eventThread(EventThread::create()),
      netQueue(std::move(queue)),
      patchFile(std::move(file)),
      fs(filesystem),
      manifestUrl(std::move(url)) {
  {
    // The inner scope gives the settings back before the registry is read.
    model::LauncherSettings::WriteAccess settings;
    updateStrategy = chooseUpdateStrategy(settings.peek());
    // Only the low 32 bits of the device id are kept, and a missing id counts as 0.
    deviceValue = static_cast<std::uint32_t>(settings.peek().deviceId.value_or(0));
  }
  varnok::filesystem::posix_filesystem registryFilesystem;
  const platform::RegistryFile registry(registryFilesystem, platform::RegistryFile::defaultPath());
  productCode = findInstalledProductCode(registry);
  installedVersion = readInstalledVersion(registry, productCode);
  isDefaultLocation = isDefaultInstallLocation(registry, productCode);
  if (productCode.empty()) {
    QUILL_LOG_BREADCRUMB(Warning, update)
        << "Unable to determine product id for quillmere launcher installation.";
  }
  if (installedVersion.empty()) {
    QUILL_LOG_BREADCRUMB(Warning, update)
        << "Unable to determine the version of product " << productCode;
  }
}

MSIPatchInstaller::~MSIPatchInstaller() {
  // The flag falls before the thread is stopped, because fetch() and download() loop on that
  // thread until they see it.
  running = false;
  eventThread->stop();
}

void MSIPatchInstaller::start() {
  eventThread->start();
  // The check waits on the network, so it runs on the event thread and start() does not wait for
  // its result.
  asio::post(eventThread->ioContext, [this] { checkForPatch(); });
}

void MSIPatchInstaller::checkForPatch() {
  if (productCode.empty() || installedVersion.empty()) {
    QUILL_LOG(Warning)
        << "Unable to determine patch product id and/or version. Aborting patch download.";
    return;
  }
  // Empty means that the location is unknown, which is not the same as false. This check must stay
  // ahead of sendTelemetry(), which reads the value without testing it.
  if (!isDefaultLocation) {
    QUILL_LOG(Warning) << "Unable to determine install location. Aborting patch download.";
    return;
  }
  sendTelemetry();
  // Telemetry has gone out by now, so default locations are reported too, although they are not
  // patched.
  if (*isDefaultLocation) {
    QUILL_LOG(Info) << "Not patching installs in default location.";
    return;
  }
  const product manifest = fetchManifest();
  if (!manifest) {
    QUILL_LOG(Warning) << "Unable to get product manifest. Aborting patch download.";
    return;
  }
  const std::optional<release> patchRelease = fetchPatchRelease(*manifest);
  if (!patchRelease) {
    QUILL_LOG(Warning) << "Unable to get release. Aborting patch download.";
    return;
  }
  const std::optional<PatchCandidate> candidate =
      findPatch(*patchRelease, productCode, installedVersion);
  if (!candidate) {
    QUILL_LOG(Debug) << "Unable to find patch. Aborting patch download.";
    return;
  }
  if (!download(*candidate))
    return;
  {
    // The digest is stored before readyToInstall is set. In the other order, installPatch() could
    // see the flag, find no digest and refuse a good patch.
    std::lock_guard held(patchLock_);
    patchSha1_ = candidate->file.sha1;
  }
  model::MSIPatch::WriteAccess patch;
  patch.get().patchPath = patchFile.string();
  patch.get().readyToInstall = true;
}

void MSIPatchInstaller::sendTelemetry() {
  QUILL_LOG(Info) << "Sending telemetry product id: " << productCode << ", "
                  << "MSI version: " << installedVersion << ", "
                  << "default location: " << (*isDefaultLocation ? 1 : 0);
  if (!telemetrySink)
    return;
  Json::Value data(Json::objectValue);
  data["product_id"] = productCode;
  data["msi_version"] = installedVersion;
  data["is_default_location"] = *isDefaultLocation ? "default" : "custom";
  telemetrySink("MSIPatchInstaller", io::quillmereservices::PrivacyTagEnterprise::SupportData,
                data);
}

MSIPatchInstaller::Fetched MSIPatchInstaller::fetch(const std::string& url) {
  Fetched fetched;
  if (!netQueue)
    return fetched;
  auto handler = std::make_shared<varnok::net::DownloadToStringBufferHandler>();
  auto request = std::make_shared<varnok::net::NetRequest>(url);
  request->maxBodyBytes = kMaxDocumentBytes;
  request->setHandler(handler);
  std::future<void> done = request->getFuture();
  netQueue->enqueue(request);
  while (running && done.wait_for(kWaitStep) != std::future_status::ready) {
  }
  // Tested before the result, so a stop wins even over an answer that has just arrived. The body
  // is taken from the handler only after the future is ready, when the request has finished with
  // it.
  if (!running) {
    request->cancelled = 1;
    fetched.outcome = FetchOutcome::aborted;
    return fetched;
  }
  if (request->error.result == varnok::net::NetResult::Success) {
    fetched.outcome = FetchOutcome::ok;
    fetched.body = std::move(handler->buffer);
  }
  return fetched;
}

product MSIPatchInstaller::fetchManifest() {
  Fetched fetched = fetch(manifestUrl);
  // Aborted means the installer is going away, so it ends quietly; only a real failure is
  // reported.
  if (fetched.outcome == FetchOutcome::aborted)
    return std::nullopt;
  if (fetched.outcome == FetchOutcome::failed) {
    QUILL_LOG_REPORT(Error) << "Could not get manifest from lanyte backend.";
    return std::nullopt;
  }
  product manifest = parseReleaseManifest(fetched.body);
  if (!manifest)
    QUILL_LOG_REPORT(Error) << "Launcher manifest was not valid while checking for updates.";
  return manifest;
}

std::optional<release> MSIPatchInstaller::fetchPatchRelease(const ComponentReleases& manifest) {
  const auto component = manifest.find(std::string(kPatchComponent));
  if (component == manifest.end()) {
    QUILL_LOG_BREADCRUMB(Warning, update) << "Remote manifest has no launcher-msi-patch component.";
    return std::nullopt;
  }
  const Release* chosen = selectRelease(component->second,
                                        static_cast<std::int32_t>(updateStrategy), deviceValue);
  if (chosen == nullptr) {
    QUILL_LOG_BREADCRUMB(Warning, update) << "There are no launcher-msi-patch releases.";
    return std::nullopt;
  }
  Fetched fetched = fetch(chosen->manifest.url);
  if (fetched.outcome == FetchOutcome::aborted)
    return std::nullopt;
  if (fetched.outcome == FetchOutcome::failed) {
    QUILL_LOG_BREADCRUMB(Warning, update)
        << "Could not get manifest for launcher-msi-patch release from lanyte backend.";
    return std::nullopt;
  }
  // Every digest of the patch comes from this document, so it must be the one the release names.
  if (!chosen->manifest.sha1.empty() &&
      !varnok::text::iequals(varnok::hash::sha1OfString(fetched.body), chosen->manifest.sha1)) {
    QUILL_LOG_BREADCRUMB(Warning, update)
        << "Manifest of launcher-msi-patch release does not have the SHA-1 of its release entry.";
    return std::nullopt;
  }
  release patchRelease = parseRelease(fetched.body);
  if (!patchRelease.valid) {
    QUILL_LOG_BREADCRUMB(Warning, update) << "Unable to create release from manifest contents.";
    return std::nullopt;
  }
  return patchRelease;
}

MSIPatchInstaller::PatchName MSIPatchInstaller::parsePatchName(const std::string& name) {
  static const std::regex pattern(
      R"(^(\{[A-F0-9]{8}-[A-F0-9]{4}-[A-F0-9]{4}-[A-F0-9]{4}-[A-F0-9]{12}\})_(\d+\.\d+\.\d+\.\d+)\.(.*)$)",
      std::regex::ECMAScript);
  std::smatch match;
  if (!std::regex_match(name, match, pattern)) {
    QUILL_LOG(Warning) << "Filename: '" << name << "' is malformed and could not be parsed.";
    return {};
  }
  if (match[3].str() != "msp") {
    QUILL_LOG(Warning) << "Filename: '" << name << "' is the wrong type.";
    return {};
  }
  return {match[1].str(), match[2].str()};
}

int MSIPatchInstaller::compareVersions(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    std::string_view left = nextPart(a);
    std::string_view right = nextPart(b);
    if (left.empty())
      left = "0";
    if (right.empty())
      right = "0";
    // Numbers compare by value, so "1.10" is above "1.9", where text order would put it below. If
    // either part is not a number, both compare as text.
    const int order = isNumber(left) && isNumber(right) ? compareNumbers(left, right)
                                                        : left.compare(right);
    if (order != 0)
      return order < 0 ? -1 : 1;
  }
  return 0;
}

std::optional<MSIPatchInstaller::PatchCandidate> MSIPatchInstaller::findPatch(
    const release& release, const std::string& productCode, const std::string& installedVersion) {
  std::string best = installedVersion;
  std::optional<PatchCandidate> candidate;
  for (const auto& [path, file] : release.files) {
    const std::string name = path.generic_string();
    const PatchName patch = parsePatchName(name);
    if (patch.productCode.empty()) {
      QUILL_LOG_BREADCRUMB(Warning, update) << "Unable to parse name of patch: " << name;
      continue;
    }
    // Equal versions are skipped as well, so the installed version is not offered again, and of
    // two patches with the same version the first one stays.
    if (patch.productCode != productCode || compareVersions(best, patch.version) >= 0)
      continue;
    const auto sources = release.sources.find(file.sha1);
    if (sources == release.sources.end() || sources->second.empty()) {
      QUILL_LOG_BREADCRUMB(Warning, update) << "Unable to find any sources for " << name;
      continue;
    }
    // Only the first source is considered; if it is of another kind, the patch is passed over even
    // when more sources follow.
    const ContentSource& source = *sources->second.begin();
    if (source.kind != ContentSource::kManifestKind) {
      QUILL_LOG_BREADCRUMB(Warning, update) << name << " is not downloadable.";
      continue;
    }
    candidate = PatchCandidate{path, file, source};
    // Raised only here, after the source checks, so a newer patch that cannot be downloaded does
    // not shut out an older one that can.
    best = patch.version;
  }
  return candidate;
}

bool MSIPatchInstaller::download(const PatchCandidate& candidate) {
  DownloadItem item;
  item.compression = candidate.source.compression;
  // Two digests travel with the item: contentSha1 is that of the patch itself, sha1 that of the
  // bytes the source delivers. For a packed patch they belong to different files.
  item.contentSha1 = candidate.file.sha1;
  item.sha1 = candidate.source.sha1;
  item.url = candidate.source.url;
  item.size = candidate.source.size;
  // A packed patch is fetched beside the patch file and unpacked into it.
  const bool packed = candidate.source.compression == Compression::Lzma;
  // For a patch file "a.msp" the packed download goes to "a.msp.lzma" in the same directory.
  item.destination = packed ? patchFile.parent_path() / (patchFile.filename() + ".lzma") : patchFile;
  // Shared with the job: a job cancelled when the installer goes signals nothing destroyed.
  const auto signal = std::make_shared<DownloadSignal>();
  const std::shared_ptr<DownloadJob> job = DownloadJob::create(item, *fs, netQueue, signal);
  while (running && !job->isDone()) {
    {
      std::unique_lock held(signal->mutex);
      // The destructor clears `running` without notifying this signal, so the wait needs its time
      // limit to notice a stop. The limit also makes the loop publish progress while the job is
      // silent.
      signal->changed.wait_for(held, kWaitStep, [&] { return !running || job->isDone(); });
    }
    // signal->mutex is already released here, so opening the shared model does not hold up a job
    // that wants to signal.
    model::MSIPatch::WriteAccess patch;
    patch.get().bytesExpected = static_cast<std::int64_t>(job->expectedSize());
    patch.get().bytesReceived = static_cast<std::int64_t>(job->bytesWritten());
  }
  if (!running) {
    // The job works through the filesystem this installer lends it until it is done.
    job->cancel();
    std::unique_lock held(signal->mutex);
    while (!job->isDone())
      signal->changed.wait_for(held, kWaitStep);
    return false;
  }
  if (const std::optional<model::LaunchError> error = job->error()) {
    QUILL_LOG_BREADCRUMB(Warning, product)
        << "Download of patch failed with error " << error->toString();
    return false;
  }
  if (!packed)
    return true;
  const DecodedFile decoded = decompressLzmaFile(*fs, item.destination, patchFile);
  std::error_code ec;
  // The packed file is of no use after decoding, whether that worked or not. A failed removal does
  // not change the result, so its error is not looked at.
  fs->remove(item.destination, ec);
  if (decoded.error || !varnok::text::iequals(decoded.sha1, candidate.file.sha1)) {
    QUILL_LOG_BREADCRUMB(Warning, product)
        << "Download of patch failed with error: the unpacked patch does not have its SHA-1";
    return false;
  }
  return true;
}

// Applies the downloaded patch at most once with success. `installed` is set only after the
// applier returns 0, so a failed attempt may be repeated.
bool MSIPatchInstaller::installPatch() {
  if (installed) {
    QUILL_LOG(Warning) << "Attempting to install patch, but we already installed it. Aborting...";
    return false;
  }
  std::string path;
  {
    // The path is copied out so that the model is not held while the file is hashed and applied.
    model::MSIPatch::WriteAccess patch;
    if (!patch.peek().readyToInstall) {
      QUILL_LOG(Warning) << "Attempting to install patch before it is ready. Aborting...";
      return false;
    }
    path = patch.peek().patchPath;
  }
  QUILL_LOG_BREADCRUMB(Info, update) << "Attempting to install patch: " << path;
  const varnok::filesystem::path patch = varnok::filesystem::path::from_native_string(path);
  std::string expected;
  {
    std::lock_guard held(patchLock_);
    expected = patchSha1_;
  }
  // The file may have changed since it was downloaded; only the checked content is applied.
  std::error_code ec;
  const std::optional<std::string> actual = varnok::hash::sha1OfFile(*fs, patch, ec);
  // No stored digest, an unreadable file and a different digest are all refused alike.
  if (expected.empty() || !actual || !varnok::text::iequals(*actual, expected)) {
    QUILL_LOG_REPORT(Error) << "Patch file " << path
                            << " does not have the downloaded content. Aborting...";
    return false;
  }
  const std::uint32_t result = platform::PatchApplier::current()->apply(patch);
  if (result != 0) {
    QUILL_LOG_REPORT(Error) << "Failed to apply patch. Returned with error code: " << result;
    return false;
  }
  // Set before the file is removed: the patch is in by now, so a failed removal is reported but
  // the call still returns true and a second call is refused.
  installed = true;
  if (!fs->remove(patch, ec)) {
    QUILL_LOG_REPORT(Error) << "Failed to clean up patch: " << path
                            << " with error code: " << ec.value();
  }
  return true;
}

}  // namespace lanyte
