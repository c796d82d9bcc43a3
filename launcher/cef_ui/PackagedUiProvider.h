#pragma once

#include "launcher/cef_ui/UIProvider.h"

namespace varnok::filesystem {
class base_filesystem;
}

// Serves the packed web application: a request under the prefix ("varnok://") gets the entry
// named by the rest of its URL ("launcher/index.html"), status 200, with the MIME type of its
// extension; a URL that names no entry goes to the next provider. Requests that come while the
// archive is still loading are answered in arrival order once it has loaded.
// One per browser's resource manager, plus one for extraction; all share one archive
// (PackedUiArchive). OnRequest on the UI thread; answers come from the loading thread or it.
class PackagedUiProvider : public UIProvider {
 public:
  // `prefix` gets a '/' unless it ends with one or is empty (which matches every URL).
  PackagedUiProvider(std::string prefix, varnok::filesystem::base_filesystem& filesystem);

  bool OnRequest(const std::shared_ptr<browser::ResourceRequest>& request) override;
  // CANT_COPY_FILE "UI isn't available yet." before the archive has loaded (the load starts
  // with this provider) or after it failed; CANT_ACCESS_FILE for an unknown entry or a
  // destination that cannot be created, CANT_WRITE_FILE when the write fails.
  std::optional<model::LaunchError> extractFile(
      const std::string& name, const varnok::filesystem::path& destination) override;

 private:
  std::string prefix_;
  varnok::filesystem::base_filesystem& filesystem_;
};
