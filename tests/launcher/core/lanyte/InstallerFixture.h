/*
 * Gives installer tests a place to run: a temporary home, a fake delivery service that stands for
 * both content hosts, and an installer that records its hook calls. A test writes a source tree
 * below tree(), publish() turns it into content on the fake and a release, and installer() makes
 * an installer for that release, whose run() fills installDir(). The outcome is then read from
 * treeOf(), from the recorded calls and from the requests the fake saw. The host settings are
 * process-wide: the constructor sets them and the destructor resets them.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/lanyte/Manifests.h"
#include "common/src/lanyte/Release.h"
#include "common/src/net/ContentHosts.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "launcher/core/lanyte/LanyteInstaller.h"
#include "tests/fakes/FakeDeliveryService.h"
#include "tests/fakes/ReleaseBuilder.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/support/environment/TemporaryHome.h"

namespace lanyte::testing {

// An installer kind that records every hook call in order.
class RecordingInstaller : public LanyteInstaller {
 public:
  using LanyteInstaller::LanyteInstaller;
  using LanyteInstaller::phase;

  // The getters copy under the lock, so a test may call them while hooks still arrive from other
  // threads.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> held(mutex_);
    return calls_;
  }
  std::vector<model::LaunchError> errors() const {
    std::lock_guard<std::mutex> held(mutex_);
    return errors_;
  }
  std::vector<double> fractions() const {
    std::lock_guard<std::mutex> held(mutex_);
    return fractions_;
  }
  // These four are read without the lock, so set them before run(). An empty one leaves the
  // behaviour as it is.
  std::optional<model::LaunchError> dependencyError;
  std::function<void()> onStageProgress;  // called with each download progress report
  std::function<void(double)> onProgress;  // called with each phase progress report
  std::function<void(UpdateSolution&)> adjust;  // changes the plan

 protected:
  // A set error replaces the base class's work altogether; without one, the base class decides.
  std::optional<model::LaunchError> resolveDependencies() override {
    note("resolveDependencies");
    return dependencyError ? dependencyError : LanyteInstaller::resolveDependencies();
  }
  bool adjustUpdateSolution(std::optional<UpdateSolution>& solution) override {
    // A plan has to be there whenever `adjust` is set, as it is dereferenced directly.
    if (adjust)
      adjust(*solution);
    return false;
  }
  void onStart() override { note("onStart"); }
  void onStop() override { note("onStop"); }
  void reportProgress(double fraction, bool) override {
    {
      // The lock ends with this block, before the callback runs: a callback that asks for calls()
      // or fractions() would otherwise wait for a mutex its own thread holds.
      std::lock_guard<std::mutex> held(mutex_);
      fractions_.push_back(fraction);
    }
    if (onProgress)
      onProgress(fraction);
  }
  void reportStageProgress(std::uint64_t, std::uint64_t, bool) override {
    if (onStageProgress)
      onStageProgress();
  }
  void onError(const model::LaunchError& error) override {
    // note() takes the same mutex, which is not recursive, so it has to come before the lock
    // below.
    note("onError " + std::string(reflection::enumName(error.error)));
    std::lock_guard<std::mutex> held(mutex_);
    errors_.push_back(error);
  }
  void onDownloadStateChanged(model::DownloadState state) override {
    // States go into the same list as the other calls, so tests can check their order against
    // onStart, onStop and errors.
    note("state " + std::string(reflection::enumName(state)));
  }

 private:
  void note(std::string call) {
    std::lock_guard<std::mutex> held(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<model::LaunchError> errors_;
  std::vector<double> fractions_;
};

// A file that cannot be opened reads as an empty string. A check that some text is not in a file
// therefore also passes when there is no file.
inline std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& file, const std::string& bytes,
                      bool executable = false) {
  // Missing parents are made and an old file is cut to nothing first. The mode is set outright
  // below, so the umask of the test run does not matter.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  std::filesystem::permissions(file, executable ? std::filesystem::perms(0755)
                                                : std::filesystem::perms(0644));
}

// Every entry of a tree: directories as "dir/", files with their bytes and an "x" when
// executable, links with their target.
inline std::map<std::string, std::string> treeOf(const std::filesystem::path& root) {
  std::map<std::string, std::string> entries;
  // The iterator does not descend into linked directories, so a link shows up as one entry and
  // what lies behind it stays out of the comparison. A missing root throws.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).generic_string();
    // The status of the link itself; status() would follow it and list a link to a directory as a
    // directory.
    const auto status = entry.symlink_status();
    if (std::filesystem::is_symlink(status)) {
      entries[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (std::filesystem::is_directory(status)) {
      // The slash keeps an empty directory visible in the map and apart from an empty file of the
      // same name.
      entries[name + "/"] = "";
    } else {
      const bool executable = (status.permissions() & std::filesystem::perms::owner_exec) !=
                              std::filesystem::perms::none;
      entries[name] = readFile(entry.path()) + (executable ? " [x]" : "");
    }
  }
  return entries;
}

// A work directory, the delivery fake as both content hosts, and a network queue.
class InstallerFixture : public ::testing::Test {
 protected:
  using Host = fakes::FakeDeliveryService::Host;

  InstallerFixture() {
    // A constructor cannot use ASSERT, which returns from the function, so a failed load is only
    // noted here.
    EXPECT_TRUE(varnok::net::CurlApi::load());
    lanyte::registerManifestTypes();
    varnok::net::ContentHosts::setForTesting(
        {service_.authority(Host::Second), service_.authority(Host::First), "", ""});
    varnok::net::NetRequest::setPreferLanyteHosts(true);
    queue_ = std::make_shared<varnok::net::NetQueue>("QuillmereLauncher/1.0", [] { return true; });
  }
  ~InstallerFixture() override {
    // The fixture lets go of the queue before the host settings that its requests were made under
    // are reset.
    queue_.reset();
    varnok::net::ContentHosts::setForTesting({});
    varnok::net::NetRequest::setPreferLanyteHosts(false);
  }

  // The last part of installDir() must agree with the "game" arguments in installer(). The source
  // trees lie beside the library, so remove_all(base()) resets an install without touching them.
  std::filesystem::path base() const { return home_.root() / "library"; }
  std::filesystem::path installDir() const { return base() / "game"; }
  std::filesystem::path staging() const { return base() / "staging"; }
  std::filesystem::path tree(const std::string& name) const { return home_.root() / "trees" / name; }

  // Publishes the tree `name` and answers the release it describes.
  release publish(const std::string& name, fakes::ReleaseBuilder::Options options = {}) {
    // The release comes from parsing the manifest text, so tests run on what the parser makes of
    // it.
    const auto built = fakes::ReleaseBuilder::build(service_, tree(name), options);
    return parseRelease(built.filesManifestText);
  }

  std::shared_ptr<RecordingInstaller> installer(const release& target,
                                                const std::string& version = "1.0.0") {
    auto made = std::make_shared<RecordingInstaller>(
        0, "game", "game", target, version, "release", &fs_,
        varnok::filesystem::path(base().string()), varnok::filesystem::path(staging().string()),
        queue_);
    // Waits of a few milliseconds keep the tests that fail several times short.
    made->setRetryDelaysForTesting(std::chrono::milliseconds(1), std::chrono::milliseconds(4));
    return made;
  }

  // The content requests the fake saw ("/c/..."), in order.
  std::vector<std::string> contentRequests() const {
    std::vector<std::string> paths;
    for (const auto& request : service_.journal()) {
      // Searching backwards from position 0 can only match at the start, which makes this a prefix
      // test.
      if (request.path.rfind("/c/", 0) == 0)
        paths.push_back(request.path);
    }
    return paths;
  }

  testsupport::TemporaryHome home_;
  testsupport::LogCapture log_;
  fakes::FakeDeliveryService service_;
  std::shared_ptr<varnok::net::NetQueue> queue_;
  varnok::filesystem::posix_filesystem fs_;
};

}  // namespace lanyte::testing
