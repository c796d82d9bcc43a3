/*
 * Builds one small release in a temporary directory and publishes it on the delivery fake handed
 * to the constructor, all before the constructor returns. The files are written first, the release
 * builder then reads that directory, and the product manifest is published last because it needs
 * the entry the builder returns. An optional rate limit is then set on the asset pack alone, found
 * by the hash of its contents. Afterwards the object only holds a reference to the fake, which it
 * uses to form addresses.
 */
#include "tools/devservices/TorvanelRelease.h"

#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "common/src/hash/SHA1.h"
#include "tests/fakes/ReleaseBuilder.h"

namespace devservices {
namespace {

namespace fs = std::filesystem;

// A directory of its own under the system's temporary one, removed with the object.
class TemporaryTree {
 public:
  TemporaryTree() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // and holds the real name afterwards.
    std::string pattern = (fs::temp_directory_path() / "quill-torvanel-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a directory for the Torvanel release");
    root_ = pattern;
  }
  ~TemporaryTree() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // A copy would remove the directory while the other object still uses it.
  TemporaryTree(const TemporaryTree&) = delete;
  TemporaryTree& operator=(const TemporaryTree&) = delete;
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

}  // namespace

// Bytes that do not pack smaller, the same on every run.
std::string assetPack() {
  std::string bytes(TorvanelRelease::kAssetBytes, '\0');
  // The fixed start value makes the pack, and so its SHA-1 and its path on the hosts, equal on
  // every run.
  std::uint32_t state = 0x9e3779b9u;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // Takes the top byte of the state, since the low bits of such a generator repeat after short
    // cycles.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

TorvanelRelease::TorvanelRelease(fakes::FakeDeliveryService& service, const fs::path& gameProgram,
                                 std::size_t assetBytesPerSecond)
    : service_(service) {
  // Lives only until the constructor ends, so the builder has to be done with the files by then.
  TemporaryTree tree;
  std::error_code error;
  // The executable is the game directory joined with the product id.
  if (!fs::copy_file(gameProgram, tree.root() / "torvanel", error))
    throw std::runtime_error("cannot read the Torvanel game " + gameProgram.string() + ": " +
                             error.message());
  fs::permissions(tree.root() / "torvanel", fs::perms::owner_exec | fs::perms::group_exec |
                                                fs::perms::others_exec,
                  fs::perm_options::add);
  // The unnamed stream closes at the end of the statement, so the text is on disk before the
  // builder reads it.
  std::ofstream(tree.root() / "readme.txt")
      << "Torvanel, served by the local default services.\n";
  const std::string asset = assetPack();
  std::ofstream(tree.root() / "assets.pak", std::ios::binary) << asset;
  fakes::ReleaseBuilder::Options options;
  options.versionName = kVersion;
  const fakes::BuiltRelease release = fakes::ReleaseBuilder::build(service_, tree.root(), options);
  service_.publish(productManifestPath(),
                   fakes::ReleaseBuilder::productManifest({{"torvanel", {release.entry}}}));
  if (assetBytesPerSecond != 0) {
    fakes::DeliveryFault slow;
    slow.bytesPerSecond = assetBytesPerSecond;
    // Served raw: its bytes do not pack smaller.
    const std::string path = "/c/" + varnok::hash::sha1OfString(asset);
    // Both hosts get the limit; otherwise a client that turns to the other one would receive the
    // pack at full speed.
    for (const auto host : {fakes::FakeDeliveryService::Host::First, fakes::FakeDeliveryService::Host::Second})
      service_.setFault(host, path, slow);
  }
}

std::string TorvanelRelease::metadataBaseUrl() const {
  return service_.url(fakes::FakeDeliveryService::Host::First, "/v1/products");
}

std::string TorvanelRelease::productManifestPath() {
  return fakes::FakeDeliveryService::productManifestPath("torvanel", "linux-x64", "release");
}

}  // namespace devservices
