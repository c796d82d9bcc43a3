/*
 * Answers page requests under one URL prefix from the shared packed archive, and copies single
 * entries of it to disk. Constructing a provider starts the archive's load. OnRequest hands its
 * work to the archive as a callback and so never blocks on the load, while extractFile does not
 * wait either but fails when no archive is there yet.
 */
#include "launcher/cef_ui/PackagedUiProvider.h"

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "launcher/browser/MimeTypes.h"
#include "launcher/cef_ui/PackedUiArchive.h"

PackagedUiProvider::PackagedUiProvider(std::string prefix,
                                       varnok::filesystem::base_filesystem& filesystem)
    : prefix_(std::move(prefix)), filesystem_(filesystem) {
  if (!prefix_.empty() && prefix_.back() != '/') prefix_ += '/';
  client::PackedUiArchive::startLoading();
}

bool PackagedUiProvider::OnRequest(const std::shared_ptr<browser::ResourceRequest>& request) {
  // Searching backwards from position 0 can match only at the start of the URL.
  if (request->url().rfind(prefix_, 0) != 0) return false;
  // Shares nothing of this provider with the loading thread: the prefix is copied.
  client::PackedUiArchive::whenLoaded(
      [request, prefix = prefix_](std::shared_ptr<const browser::ZipArchive> archive) {
        std::shared_ptr<const std::string> body;
        if (archive) body = archive->file(request->url().substr(prefix.size()));
        if (!body) {
          // OnRequest has already returned true for this request, so a missing archive or entry
          // must still be answered here, or the request would stay pending.
          request->Continue(std::nullopt);
          return;
        }
        browser::ResourceResponse response;
        response.mimeType = browser::mimeTypeForUrl(request->url());
        response.body = std::move(body);
        request->Continue(std::move(response));
      });
  return true;
}

std::optional<model::LaunchError> PackagedUiProvider::extractFile(
    const std::string& name, const varnok::filesystem::path& destination) {
  const auto archive = client::PackedUiArchive::loaded();
  if (!archive) {
    return model::LaunchError(model::LaunchErrors::CANT_COPY_FILE)
        .setFile(destination, filesystem_)
        .setName(name)
        .addDetails("UI isn't available yet.");
  }
  const auto body = archive->file(name);
  if (!body) return model::LaunchError(model::LaunchErrors::CANT_ACCESS_FILE).addDetails(name);
  std::error_code ec;
  auto file = filesystem_.open_file(destination, "wb", ec);
  if (!file) {
    return model::LaunchError(model::LaunchErrors::CANT_ACCESS_FILE)
        .setFile(destination, filesystem_)
        .addDetails(ec.message());
  }
  const bool written = filesystem_.write(file, body->data(), body->size(), ec);
  // A separate code keeps the write's error in ec from being replaced by the close; the details
  // then name the write's error if both failed.
  std::error_code closeError;
  const bool closed = filesystem_.close_file(file, closeError);
  if (!written || !closed) {
    return model::LaunchError(model::LaunchErrors::CANT_WRITE_FILE)
        .setFile(destination, filesystem_)
        .addDetails((written ? closeError : ec).message());
  }
  return std::nullopt;
}
