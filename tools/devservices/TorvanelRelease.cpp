#include "tools/devservices/TorvanelRelease.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "tests/fakes/ReleaseBuilder.h"

namespace devservices {
namespace {

namespace fs = std::filesystem;

// A directory of its own under the system's temporary one, removed with the object.
class TemporaryTree {
 public:
  TemporaryTree() {
    std::string pattern = (fs::temp_directory_path() / "quill-torvanel-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a directory for the Torvanel release");
    root_ = pattern;
  }
  ~TemporaryTree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  TemporaryTree(const TemporaryTree&) = delete;
  TemporaryTree& operator=(const TemporaryTree&) = delete;
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

}  // namespace

TorvanelRelease::TorvanelRelease(std::uint16_t port, const fs::path& gameProgram)
    : service_(port) {
  TemporaryTree tree;
  std::error_code error;
  // The executable is the game directory joined with the product id.
  if (!fs::copy_file(gameProgram, tree.root() / "torvanel", error))
    throw std::runtime_error("cannot read the Torvanel game " + gameProgram.string() + ": " +
                             error.message());
  fs::permissions(tree.root() / "torvanel", fs::perms::owner_exec | fs::perms::group_exec |
                                                fs::perms::others_exec,
                  fs::perm_options::add);
  std::ofstream(tree.root() / "readme.txt")
      << "Torvanel, served by the local default services.\n";
  fakes::ReleaseBuilder::Options options;
  options.versionName = kVersion;
  const fakes::BuiltRelease release = fakes::ReleaseBuilder::build(service_, tree.root(), options);
  service_.publish(productManifestPath(),
                   fakes::ReleaseBuilder::productManifest({{"torvanel", {release.entry}}}));
}

std::string TorvanelRelease::metadataBaseUrl() const {
  return service_.url(fakes::FakeDeliveryService::Host::First, "/v1/products");
}

std::string TorvanelRelease::productManifestPath() {
  return fakes::FakeDeliveryService::productManifestPath("torvanel", "linux-x64", "release");
}

}  // namespace devservices
