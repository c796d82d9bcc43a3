#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "common/src/lanyte/Manifests.h"
#include "common/src/lanyte/Release.h"
#include "common/src/lanyte/SelectionStrategy.h"
#include "launcher/core/controller/TelemetryCallback.h"

class EventThread;

namespace varnok::net {
class NetQueue;
}

namespace lanyte {

// Keeps an installer-service installation of the launcher current with patches. On its own
// event thread it identifies the installed launcher from its uninstall entry, reads the launcher
// manifest, picks the release of "launcher-msi-patch", chooses the patch for the installed
// product with the highest version above the installed one, and downloads it to `patchFile`
// while the msiPatch model shows the progress; "readyToInstall" then says the page may ask for
// installPatch. Installations in the program-files directory are never patched.
//
// Only content with the release's digests is used: the files manifest must have the SHA-1 its
// release entry names (when it names one), the download is hash-checked, and installPatch hashes
// the file again before the applier (platform::PatchApplier) sees it.
//
// Threads: the owner constructs, sets the telemetry sink, starts and destroys it; the check runs
// on the event thread; installPatch on any other thread. Every wait of the check is at most
// 100 ms before it looks at `running`, so the destructor returns promptly.
class MSIPatchInstaller {
 public:
  struct PatchName {
    std::string productCode;
    std::string version;
  };
  struct PatchCandidate {
    varnok::filesystem::path path;
    file_entry file;
    ContentSource source;
  };

  // Reads the settings and the installed launcher's identity at once. Never fails.
  MSIPatchInstaller(std::shared_ptr<varnok::net::NetQueue> queue, varnok::filesystem::path patchFile,
                    varnok::filesystem::base_filesystem* fs, std::string manifestUrl);
  ~MSIPatchInstaller();
  MSIPatchInstaller(const MSIPatchInstaller&) = delete;
  MSIPatchInstaller& operator=(const MSIPatchInstaller&) = delete;

  // Starts the event thread and posts the patch check once.
  void start();
  // Applies the ready patch; true when the applier applied it (the file is then deleted).
  bool installPatch();

  // Set by the owner between construction and start.
  controller::TelemetryCallback telemetrySink;

  // The product code and version a release file's name gives, or both empty (logged) when it
  // is no patch name: "{GUID}_a.b.c.d.msp" at the top level, GUID in upper-case hexadecimal.
  static PatchName parsePatchName(const std::string& name);
  // Negative, zero or positive as version `a` is below, equal to or above `b`, comparing the
  // "."-separated parts as numbers (a missing part counts as 0; a part that is not a number is
  // compared as text).
  static int compareVersions(std::string_view a, std::string_view b);
  // The newest patch of `release` for `productCode` above `installedVersion`, logged as it goes.
  static std::optional<PatchCandidate> findPatch(const release& release,
                                                 const std::string& productCode,
                                                 const std::string& installedVersion);

 private:
  enum class FetchOutcome { ok, failed, aborted };
  struct Fetched {
    FetchOutcome outcome = FetchOutcome::failed;
    std::string body;
  };

  void checkForPatch();
  void sendTelemetry();
  Fetched fetch(const std::string& url);
  product fetchManifest();
  std::optional<release> fetchPatchRelease(const ComponentReleases& manifest);
  bool download(const PatchCandidate& candidate);

  std::shared_ptr<EventThread> eventThread;
  std::shared_ptr<varnok::net::NetQueue> netQueue;
  varnok::filesystem::path patchFile;
  SelectionStrategy updateStrategy;
  std::uint32_t deviceValue = 0;
  std::string productCode;
  std::string installedVersion;
  std::optional<bool> isDefaultLocation;
  varnok::filesystem::base_filesystem* fs;
  std::string manifestUrl;
  std::atomic<bool> installed{false};
  std::atomic<bool> running{true};

  std::mutex patchLock_;
  std::string patchSha1_;  // content digest of the downloaded patch; guarded by patchLock_
};

}  // namespace lanyte
