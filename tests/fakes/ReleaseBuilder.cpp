/*
 * Walks a directory tree, hands the file contents to the delivery service and describes the tree
 * in a JSON files manifest that is published there too. The work runs from the inside out:
 * contents are stored first because addContent returns the path a download names, then the
 * manifest text is complete and can be hashed, and last the release entry records that text's
 * digest, size and address. productManifest is a separate step that groups such entries by
 * component.
 */
#include "tests/fakes/ReleaseBuilder.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <json/writer.h>

#include "common/src/hash/SHA1.h"
#include "tests/support/lzma/LzmaAloneEncoder.h"

namespace fakes {

namespace {

// Binary mode and the stream-buffer iterators pass each byte through, whitespace included, so
// digest and size match the file on disk. An empty file gives an empty string, not an error.
std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw std::runtime_error("release builder: cannot read " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Json::Value download(const FakeDeliveryService& service, FakeDeliveryService::Host host,
                     const std::string& path, const std::string& bytes) {
  // Digest and size describe the bytes as served: for an LZMA download that is the packed form,
  // not the file it unpacks to.
  Json::Value value;
  value["sha1"] = varnok::hash::sha1OfString(bytes);
  value["size"] = Json::UInt64(bytes.size());
  value["url"] = service.url(host, path);
  return value;
}

std::string compactText(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

}  // namespace

BuiltRelease ReleaseBuilder::build(FakeDeliveryService& service, const std::filesystem::path& tree,
                                   const Options& options) {
  Json::Value files(Json::objectValue);
  std::error_code error;
  // The error_code overloads do not throw. A failed open or increment sets error and ends the
  // loop, which then looks like a normal end until the check below it.
  for (std::filesystem::recursive_directory_iterator it(tree, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().lexically_relative(tree).generic_string();
    // symlink_status does not follow links, so a link to a directory is recorded as a link. The
    // iterator does not descend into it either.
    const auto status = it->symlink_status();
    Json::Value entry;
    if (std::filesystem::is_symlink(status)) {
      entry["type"] = "link";
      entry["target"] = std::filesystem::read_symlink(it->path()).generic_string();
    } else if (std::filesystem::is_directory(status)) {
      entry["type"] = "directory";
    } else if (std::filesystem::is_regular_file(status)) {
      const std::string bytes = readAll(it->path());
      entry["type"] = "file";
      entry["executable"] =
          (status.permissions() & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
      entry["downloads"]["raw"] = download(service, options.host, service.addContent(bytes), bytes);
      // The first test avoids packing when nobody wants it, the second decides whether to keep the
      // result. A 10-byte file packs to more than 10 bytes, as the LZMA-alone header already takes
      // 13, so it stays raw only, unless lzmaPaths names it.
      if (options.lzmaWhenSmaller || options.lzmaPaths.count(name)) {
        std::string packed = testsupport::lzmaAloneOf(bytes);
        if (packed.size() < bytes.size() || options.lzmaPaths.count(name)) {
          const std::string path = service.addContent(packed, true);
          entry["downloads"]["lzma"] = download(service, options.host, path, packed);
        }
      }
    } else {
      throw std::runtime_error("release builder: unsupported entry " + name);
    }
    files[name] = entry;
  }
  if (error)
    throw std::runtime_error("release builder: cannot walk " + tree.string() + ": " +
                             error.message());
  Json::Value manifest;
  manifest["files"] = files;

  BuiltRelease release;
  // This one string is hashed, published and described. Writing the JSON again at each use would
  // tie the digest to the writer giving identical text.
  release.filesManifestText = compactText(manifest);
  release.filesManifestPath =
      "/m/" + varnok::hash::sha1OfString(release.filesManifestText) + ".json";
  service.publish(release.filesManifestPath, release.filesManifestText);
  release.entry["availability"]["group"] = Json::UInt(options.group);
  release.entry["availability"]["progress"] = options.progress;
  release.entry["manifest"] =
      download(service, options.host, release.filesManifestPath, release.filesManifestText);
  release.entry["version"]["name"] = options.versionName;
  release.entry["version"]["released"] = options.released;
  return release;
}

std::string ReleaseBuilder::productManifest(
    const std::map<std::string, std::vector<Json::Value>>& components) {
  Json::Value manifest(Json::objectValue);
  for (const auto& [component, releases] : components) {
    // Starting from an explicit array makes a component without releases come out as [] and not as
    // null.
    Json::Value list(Json::arrayValue);
    for (const Json::Value& release : releases)
      list.append(release);
    manifest[component] = list;
  }
  return compactText(manifest);
}

}  // namespace fakes
