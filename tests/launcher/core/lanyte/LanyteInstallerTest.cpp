/*
 * Runs the installer on real files in a temporary home and judges it by what it leaves on the disk
 * as well as by its result. Tests publish a tree, make an installer, disturb the plan through
 * `adjust` or the disk through a file system that overrides a few calls, and then run it.
 * Afterwards they compare the installed tree with its source, and look at ".version" and
 * "game.sha1" beside it and at the requests the fake received. Loops over cases empty the library
 * first, because leftovers would change the next plan.
 */
#include "launcher/core/lanyte/LanyteInstaller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "common/src/hash/SHA1.h"
#include "tests/launcher/core/lanyte/InstallerFixture.h"
#include "tests/support/filesystem/fault_injecting_filesystem.h"
#include "tests/support/lzma/LzmaAloneEncoder.h"

namespace lanyte::testing {
namespace {

using model::LaunchErrors;
using namespace std::chrono_literals;

// Numbered lines that repeat after 977, such as "line b0", "line b1", so LZMA makes them much
// smaller. Another seed gives other content of the same kind.
std::string compressible(std::size_t size, char seed) {
  std::string bytes;
  for (int i = 0; bytes.size() < size; ++i)
    bytes += std::string("line ") + seed + std::to_string(i % 977) + "\n";
  // The loop stops at or past the size; this cuts the last line so that the length is exact.
  bytes.resize(size);
  return bytes;
}

class LanyteInstallerTest : public InstallerFixture {
 protected:
  // Between the two trees each kind of change occurs: "alpha one" and "alpha two" have the same
  // length, so the size does not give the change away; old.txt and the empty directory go, new.txt
  // comes, and bin/game and big.bin keep their bytes but lose the executable flag. An update thus
  // needs two contents only.
  LanyteInstallerTest() {
    writeFile(tree("v1") / "bin" / "game", "#!/bin/sh\necho v1\n", true);
    writeFile(tree("v1") / "data" / "a.txt", "alpha one");
    writeFile(tree("v1") / "data" / "old.txt", "going away");
    writeFile(tree("v1") / "data" / "big.bin", compressible(300000, 'b'), true);  // decoded
    std::filesystem::create_directories(tree("v1") / "empty");
    writeFile(tree("v2") / "bin" / "game", "#!/bin/sh\necho v1\n", false);  // only the flag
    writeFile(tree("v2") / "data" / "a.txt", "alpha two");
    writeFile(tree("v2") / "data" / "new.txt", "brand new");
    writeFile(tree("v2") / "data" / "big.bin", compressible(300000, 'b'));
  }

  // Each call makes a new installer, so what it knows of an earlier install comes from the disk.
  InstallResult install(const release& target, const std::string& version = "1.0.0") {
    auto made = installer(target, version);
    return made->run();
  }
};

TEST_F(LanyteInstallerTest, RequestsAreTakenBetweenPhases) {
  const release v1 = publish("v1");
  struct Case {
    const char* name;
    // Runs on the finished installer, before run() is called.
    std::function<void(RecordingInstaller&)> before;
    std::vector<std::string> calls;
    bool paused;
    bool installs;
    bool makesTheDirectory;
  };
  // run() reports progress from within a phase, so this pause arrives while the run is under way.
  // It may be asked for at several reports, which has to have the same effect as asking once.
  const auto pauseAtTheInstallPhase = [](RecordingInstaller& i) {
    i.onProgress = [&i](double) {
      if (i.phase() == static_cast<std::int32_t>(InstallerPhase::Install))
        i.pause();
    };
  };
  // A request made before the run leaves nothing behind. One made as the install phase begins
  // comes after the directory was made, so that stays, but no file is in it yet. Both kinds still
  // report onStart and onStop.
  const Case cases[] = {
      {"cancel before the first run", [](RecordingInstaller& i) { i.cancel(); },
       {"onStart", "state Cancelled", "onStop"}, false, false, false},
      {"pause twice is one request", [](RecordingInstaller& i) { i.pause(); i.pause(); },
       {"onStart", "state Paused", "onStop"}, true, false, false},
      {"resume without a pause starts afresh", [](RecordingInstaller& i) { i.resume(); },
       {"onStart", "state Preparing", "resolveDependencies", "onStop"}, false, true, true},
      {"pause as the install phase begins", pauseAtTheInstallPhase,
       {"onStart", "state Paused", "onStop"}, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(base());
    auto made = installer(v1);
    c.before(*made);
    const InstallResult result = made->run();
    // A pause or a cancel is an answer to a request, not an error, and only a pause sets `paused`.
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.paused, c.paused);
    EXPECT_EQ(made->calls(), c.calls);
    EXPECT_EQ(std::filesystem::exists(installDir() / "data" / "a.txt"), c.installs);
    EXPECT_EQ(std::filesystem::exists(base() / ".version"), c.installs);
    EXPECT_EQ(std::filesystem::exists(installDir()), c.makesTheDirectory);
  }
}

TEST_F(LanyteInstallerTest, FailuresAreReportedOnceAndEndTheRunCancelled) {
  const release v1 = publish("v1");
  // The library path is taken by a regular file, so no directory can be made there.
  writeFile(base(), "a file where the library should be");
  auto made = installer(v1);
  const InstallResult result = made->run();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->error, LaunchErrors::CANT_CREATE_DIRECTORY);
  EXPECT_FALSE(result.paused);
  EXPECT_EQ(made->calls(), (std::vector<std::string>{"onStart", "onError CANT_CREATE_DIRECTORY",
                                                      "state Cancelled", "onStop"}));
  // The file has to go, or the second half of the test would fail for the same reason.
  std::filesystem::remove(base());

  // A dependency failure is reported and returned, but the run finishes.
  auto withDependency = installer(v1);
  withDependency->dependencyError = model::LaunchError(LaunchErrors::FAILED_TO_RESOLVE_DEPENDENCIES);
  const InstallResult finished = withDependency->run();
  ASSERT_TRUE(finished.error);
  EXPECT_EQ(finished.error->error, LaunchErrors::FAILED_TO_RESOLVE_DEPENDENCIES);
  // The phase and the version file show that the files were installed all the same, although the
  // result carries an error.
  EXPECT_TRUE(withDependency->isInPhase(static_cast<std::int32_t>(InstallerPhase::Stopped)));
  EXPECT_TRUE(std::filesystem::exists(base() / ".version"));

  // A run after a completed one does nothing.
  service_.clearJournal();
  // The same object runs again with `dependencyError` still set. An empty result means that the
  // hook which would return it is not reached.
  const InstallResult again = withDependency->run();
  EXPECT_FALSE(again.error);
  EXPECT_FALSE(again.paused);
  EXPECT_TRUE(service_.journal().empty());
}

// The install directory looks missing once, at the inspection right after the directory
// checks, as for a volume that went away in between.
class MissingInstallDirFilesystem : public varnok::filesystem::posix_filesystem {
 public:
  MissingInstallDirFilesystem(std::string installDir, std::string stagingDir)
      : installDir_(std::move(installDir)), stagingDir_(std::move(stagingDir)) {}
  // The check of the staging directory serves as the signal: from here on, the next exists() for
  // the install directory answers no.
  bool is_writable(const varnok::filesystem::path& p, std::error_code& ec) override {
    armed_ = armed_ || p.string() == stagingDir_;
    return posix_filesystem::is_writable(p, ec);
  }
  bool exists(const varnok::filesystem::path& p, std::error_code& ec) override {
    if (armed_ && p.string() == installDir_) {
      // One wrong answer only; later calls see the directory as it is. The error code is cleared
      // so that the caller reads a plain "no" and not a failed look.
      armed_ = false;
      ec.clear();
      return false;
    }
    return posix_filesystem::exists(p, ec);
  }

 private:
  std::string installDir_;
  std::string stagingDir_;
  bool armed_ = false;
};

TEST_F(LanyteInstallerTest, PhaseWindowsInSinglePrecision) {
  auto made = installer(release{});
  const auto download = made->operationName(static_cast<std::int32_t>(InstallerPhase::Download));
  ASSERT_TRUE(download);
  // The sum has to be built in float and in this order. Rounding depends on both, and the
  // comparisons below are exact, so a sum in double or in another order could miss by the last
  // bit. Download runs from about 0.03 to about 0.73 here.
  const float weights = 0.03f + 0.7f + 0.25f + 0.01f + 0.01f + 0.0f;
  EXPECT_EQ(download->start, static_cast<double>(0.03f / weights));
  EXPECT_EQ(download->end, static_cast<double>((0.03f + 0.7f) / weights));
  EXPECT_EQ(download->downloadState, model::DownloadState::Downloading);
  EXPECT_EQ(download->gameInstanceState, model::GameInstanceState::Downloading);
  const auto finished = made->operationName(static_cast<std::int32_t>(InstallerPhase::Finished));
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->downloadState, model::DownloadState::Succeeded);
  EXPECT_EQ(finished->gameInstanceState, model::GameInstanceState::Ready);
  // These phases are not steps of an operation, so they have no name and no window.
  for (InstallerPhase none : {InstallerPhase::Cancelled, InstallerPhase::Paused,
                              InstallerPhase::Resuming, InstallerPhase::Stopped})
    EXPECT_FALSE(made->operationName(static_cast<std::int32_t>(none)));

  // Declared before the installer that holds its address, and therefore destroyed after it.
  MissingInstallDirFilesystem missing(installDir().string(), staging().string());
  auto fresh = std::make_shared<RecordingInstaller>(
      0, "game", "game", publish("v1"), "1", "", &missing,
      varnok::filesystem::path(base().string()), varnok::filesystem::path(staging().string()),
      queue_);
  // The windows of this case are settled during the run, so it has to run before they are asked
  // for.
  const InstallResult freshResult = fresh->run();
  ASSERT_FALSE(freshResult.error) << freshResult.error->toString();
  // With the install directory missing, the first weight is 0.02 instead of 0.03 and the total
  // about 0.99. Install then runs from 0.72 / 0.99, about 0.727, to 0.97 / 0.99, about 0.980.
  const float total = 0.02f + 0.7f + 0.25f + 0.01f + 0.01f + 0.0f;
  const auto install = fresh->operationName(static_cast<std::int32_t>(InstallerPhase::Install));
  ASSERT_TRUE(install);
  EXPECT_EQ(install->start, static_cast<double>((0.02f + 0.7f) / total));
  EXPECT_EQ(install->end, static_cast<double>((0.02f + 0.7f + 0.25f) / total));
}

class TightFilesystem : public varnok::filesystem::posix_filesystem {
 public:
  varnok::filesystem::space_info space(const varnok::filesystem::path&, std::error_code& ec) override {
    ec.clear();
    // The two large figures are 1073741824 bytes and the last is 4096. An installer that went by
    // the wrong one would name the large number in its error.
    return {true, 1 << 30, 1 << 30, 4096};  // the blocks kept for root count as free
  }
};

TEST_F(LanyteInstallerTest, NotEnoughSpaceSaysHowMuchAfterLeftoversAreGone) {
  const release v1 = publish("v1");
  writeFile(base() / "game.space0", std::string(1000, 'x'));  // a killed run's placeholder
  TightFilesystem tight;
  auto made = std::make_shared<RecordingInstaller>(
      0, "game", "game", v1, "1", "", &tight, varnok::filesystem::path(base().string()),
      varnok::filesystem::path(staging().string()), queue_);
  const InstallResult result = made->run();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->error, LaunchErrors::NOT_ENOUGH_SPACE_FOR_OPERATION);
  ASSERT_TRUE(result.error->data);
  const std::string required = result.error->data->at("spaceRequired");
  EXPECT_EQ(result.error->data->at("spaceAvailable"), "4096");
  // The headroom is asked for on top of what the release itself needs, hence strictly greater.
  EXPECT_GT(std::stoull(required), StorageFigures::kHeadroomBytes);
  EXPECT_EQ(*result.error->details, "The operation requires more free disk space (" + required +
                                        " B) than available (4096 B)");
  // The old placeholder is gone although the run failed, and the empty journal below shows that
  // space is checked before anything is fetched.
  EXPECT_FALSE(std::filesystem::exists(base() / "game.space0"));
  EXPECT_TRUE(service_.journal().empty());
}

// The reservation holds the plan's space, less what the finished downloads already take (but
// for what has not made a step of giving back yet).
TEST_F(LanyteInstallerTest, FinishedDownloadsGiveTheirReservedSpaceBack) {
  fakes::ReleaseBuilder::Options raw;
  // Without compressed downloads the first source of each content is the one fetched, and its size
  // is what arrives in the staging directory. The sum below depends on that.
  raw.lzmaWhenSmaller = false;
  // More than a step, so that a download phase that gave nothing back would show.
  writeFile(tree("v1") / "data" / "large.bin",
            compressible(StorageReserver::kReleaseStep + (1 << 20), 'l'));
  const release v1 = publish("v1", raw);
  auto made = installer(v1);
  std::filesystem::create_directories(installDir());  // as the run's plan sees it
  // Makes the same plan that the run will make for itself and keeps only its storage figures.
  // Nothing may change on the disk in between that would alter them.
  const StorageFigures figures = made->createUpdateSolution(
      v1, fs_, varnok::filesystem::path(installDir().string()),
      varnok::filesystem::path((base() / "game.sha1").string()),
      varnok::filesystem::path(staging().string()));
  // Sources are keyed by digest, so a content that several files share is counted once, as it is
  // fetched once.
  std::uint64_t downloaded = 0;
  for (const auto& [sha1, sources] : v1.sources)
    downloaded += sources.begin()->size;
  // Measured at the first report of the install phase only. The placeholder is gone by the end of
  // the run, and file_size() throws for a missing file.
  std::optional<std::uintmax_t> heldAtTheInstallPhase;
  made->onProgress = [&](double) {
    if (!heldAtTheInstallPhase && made->phase() == static_cast<std::int32_t>(InstallerPhase::Install))
      heldAtTheInstallPhase = std::filesystem::file_size(base() / "game.space0");
  };
  ASSERT_FALSE(made->run().error);
  ASSERT_TRUE(heldAtTheInstallPhase);
  // With 100 units required, 30 downloaded and a step of 10, the placeholder must hold at least 70
  // and less than 80. Had nothing been given back it would still hold 100. large.bin alone is
  // bigger than a step, so that case always lands above the upper bound.
  EXPECT_GE(*heldAtTheInstallPhase, figures.storageRequiredForAction - downloaded);
  EXPECT_LT(*heldAtTheInstallPhase,
            figures.storageRequiredForAction - downloaded + StorageReserver::kReleaseStep);
  EXPECT_FALSE(std::filesystem::exists(base() / "game.space0"));
}

TEST_F(LanyteInstallerTest, InstallUpdateAndRepairFetchOnlyWhatChanged) {
  const release v1 = publish("v1");
  ASSERT_FALSE(install(v1, "1.0.0").error);
  // This compares bytes, links, empty directories and the owner's executable flag in one go.
  EXPECT_EQ(treeOf(installDir()), treeOf(tree("v1")));
  EXPECT_EQ(readFile(base() / ".version"), "1.0.0");
  // The cache lists each file by its path within the install directory, followed by the separator
  // looked for below.
  const std::string cache = readFile(base() / "game.sha1");
  for (const char* file : {"bin/game", "data/a.txt", "data/old.txt", "data/big.bin"})
    EXPECT_NE(cache.find(std::string(file) + " /#// "), std::string::npos) << file;
  EXPECT_FALSE(std::filesystem::exists(staging()));
  EXPECT_FALSE(std::filesystem::exists(base() / "game.space0"));
  // big.bin came compressed: the smaller download is the one fetched.
  const auto firstRequests = contentRequests();
  // One request for each of the four files; the empty directory needs no content.
  EXPECT_EQ(firstRequests.size(), 4u);
  EXPECT_EQ(std::count_if(firstRequests.begin(), firstRequests.end(),
                          [](const std::string& p) { return p.size() > 5 && p.substr(p.size() - 5) == ".lzma"; }),
            1);

  service_.clearJournal();
  // A new installer finds the release complete from what is on the disk and asks for no content.
  ASSERT_FALSE(install(v1, "1.0.0").error);
  EXPECT_TRUE(contentRequests().empty());

  service_.clearJournal();
  const release v2 = publish("v2");
  ASSERT_FALSE(install(v2, "2.0.0").error);
  EXPECT_EQ(treeOf(installDir()), treeOf(tree("v2")));
  EXPECT_EQ(readFile(base() / ".version"), "2.0.0");
  // Downloads run side by side: compare what was fetched, not in which order.
  auto updated = contentRequests();
  std::sort(updated.begin(), updated.end());
  // bin/game changes only its flag and big.bin keeps its bytes, so neither may show up here. Both
  // sides are sorted before they are compared.
  std::vector<std::string> changed{"/c/" + varnok::hash::sha1OfString("brand new"),
                                   "/c/" + varnok::hash::sha1OfString("alpha two")};
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(updated, changed);

  // A repair: no hash cache, one file changed with its size and time kept, another deleted.
  std::filesystem::remove(base() / "game.sha1");
  const auto stamp = std::filesystem::last_write_time(installDir() / "data" / "a.txt");
  // "alpha TWO" is as long as "alpha two", and the old time is put back below. With the cache gone
  // too, only hashing the file can reveal the change.
  writeFile(installDir() / "data" / "a.txt", "alpha TWO");
  std::filesystem::last_write_time(installDir() / "data" / "a.txt", stamp);
  std::filesystem::remove(installDir() / "data" / "new.txt");
  service_.clearJournal();
  ASSERT_FALSE(install(v2, "2.0.0").error);
  EXPECT_EQ(treeOf(installDir()), treeOf(tree("v2")));
  auto repaired = contentRequests();
  std::sort(repaired.begin(), repaired.end());
  // The damaged file and the deleted one are the two contents that the update had fetched, so the
  // same list serves again.
  EXPECT_EQ(repaired, changed);
}

TEST_F(LanyteInstallerTest, StagedLeftoversDoNotBlockTheNextTry) {
  const release v1 = publish("v1");
  // Staged downloads are named after the digest of their content, so these are the names the
  // installer will look under.
  const std::string a = varnok::hash::sha1OfString("alpha one");
  const std::string game = varnok::hash::sha1OfString("#!/bin/sh\necho v1\n");
  // Neither leftover can be completed by asking for the rest: the first already has its 9 bytes,
  // and the second holds 400 where the content has 18. Both must be thrown away and fetched anew.
  writeFile(staging() / a, "alpha ONE");          // full size, wrong bytes
  writeFile(staging() / game, std::string(400, 'g'));  // longer than the item
  ASSERT_FALSE(install(v1).error);
  EXPECT_EQ(treeOf(installDir()), treeOf(tree("v1")));

  // Partials on a server that answers every range with the whole file (no content host to
  // fall back on): each is fetched again from its first byte within the run.
  std::filesystem::remove_all(base());
  fakes::ReleaseBuilder::Options raw;
  // big.bin must come uncompressed here, because the half staged for it below is half of its plain
  // bytes.
  raw.lzmaWhenSmaller = false;
  const release whole = publish("v1", raw);
  varnok::net::ContentHosts::setForTesting({});
  fakes::DeliveryFault wholeFile;
  wholeFile.ignoreRange = true;
  for (const char* file : {"bin/game", "data/a.txt", "data/old.txt", "data/big.bin"}) {
    const std::string bytes = readFile(tree("v1") / file);
    service_.setFault(Host::First, "/c/" + varnok::hash::sha1OfString(bytes), wholeFile);
    // For a.txt this stages the first 4 of 9 bytes, "alph". If the whole file were then appended
    // to it, the result would be "alphalpha one"; the fetch has to begin again from nothing
    // instead.
    writeFile(staging() / varnok::hash::sha1OfString(bytes), bytes.substr(0, bytes.size() / 2));
  }
  const InstallResult again = install(whole);
  ASSERT_FALSE(again.error) << again.error->toString();
  EXPECT_EQ(treeOf(installDir()), treeOf(tree("v1")));
}

TEST_F(LanyteInstallerTest, ContentThatIsNotRightIsNeverInstalled) {
  struct Case {
    const char* name;
    // Called after the release is published and before the install.
    std::function<void()> spoil;
    LaunchErrors error;
  };
  const std::string a = "/c/" + varnok::hash::sha1OfString("alpha one");
  fakes::DeliveryFault wrong;
  wrong.wrongBytes = true;
  const Case cases[] = {
      {"wrong bytes on both hosts",
       [&] {
         // Both hosts get the fault, so the outcome does not depend on which of them is asked.
         service_.setFault(Host::First, a, wrong);
         service_.setFault(Host::Second, a, wrong);
       },
       LaunchErrors::DOWNLOAD_HASH_MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(base());
    const release v1 = publish("v1");
    c.spoil();
    const InstallResult result = install(v1);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->error, c.error);
    EXPECT_FALSE(std::filesystem::exists(installDir() / "data" / "a.txt"));
    EXPECT_FALSE(std::filesystem::exists(base() / ".version"));
    // An entry in the cache would let a later run take the file for installed. If no cache was
    // written, the empty string passes as well.
    EXPECT_EQ(readFile(base() / "game.sha1").find("data/a.txt"), std::string::npos);
    service_.clearFaults();
  }
  // Attempts are bounded: five failures of the same content end the run.
  std::size_t attempts = 0;
  // The journal is not cleared between cases. With one row the count belongs to one run; a further
  // row that fetches the same content would add to it.
  for (const auto& request : service_.journal())
    attempts += request.path == a;
  // A mismatch is not a transfer failure: the other host is not asked.
  EXPECT_EQ(attempts, static_cast<std::size_t>(LanyteInstaller::kMaxFailedAttempts));
}

// A files manifest whose LZMA download checks out as sent but does not decode to the content
// it stands for: a stream of other bytes, and a stream cut short.
TEST_F(LanyteInstallerTest, LzmaContentThatDecodesWrongIsRefused) {
  const std::string original = compressible(200000, 'z');
  std::string other = original;
  // One byte differs and the length stays the same, so only the digest of the decoded bytes can
  // tell the two apart.
  other[1000] = '#';
  const std::string fullStream = testsupport::lzmaAloneOf(original);
  const std::pair<const char*, std::string> cases[] = {
      {"a stream of other bytes", testsupport::lzmaAloneOf(other)},
      {"a stream cut short", fullStream.substr(0, fullStream.size() / 2)},
  };
  for (const auto& [name, stream] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(base());
    // The plain content is on the host and in the manifest as well. The run still has to end in an
    // error once the compressed one, the smaller of the two, decodes wrongly.
    const std::string raw = service_.addContent(original);
    const std::string packed = service_.addContent(stream, true);
    // Written by hand so that the digest and size of the LZMA entry are those of the damaged
    // stream. The transfer then passes its check, and the failure can only come from decoding.
    const std::string manifest =
        R"({"files":{"pack.bin":{"type":"file","downloads":{)"
        R"("raw":{"sha1":")" + varnok::hash::sha1OfString(original) + R"(","size":)" +
        std::to_string(original.size()) + R"(,"url":")" + service_.url(Host::First, raw) +
        R"("},"lzma":{"sha1":")" + varnok::hash::sha1OfString(stream) + R"(","size":)" +
        std::to_string(stream.size()) + R"(,"url":")" + service_.url(Host::First, packed) +
        R"("}}}}})";
    const release target = parseRelease(manifest);
    // A slip in the text above would otherwise make the install fail for another reason.
    ASSERT_TRUE(target.valid);
    const InstallResult result = install(target);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->error, LaunchErrors::CANT_DECOMPRESS);
    EXPECT_FALSE(std::filesystem::exists(installDir() / "pack.bin"));
    EXPECT_EQ(readFile(base() / "game.sha1").find("pack.bin"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(base() / ".version"));
  }
}

TEST_F(LanyteInstallerTest, WritesNeverLeaveTheInstallDirectoryThroughALink) {
  writeFile(tree("deep") / "sub" / "file.txt", "inside");
  const release target = publish("deep");
  const std::filesystem::path outside = home_.root() / "outside";
  std::filesystem::create_directories(outside);

  // A link where the release has a directory is removed as a link, never followed; what was
  // found out through the link (a removal below it, refused) does not hold for the directory
  // made in its place.
  std::filesystem::create_directories(installDir());
  // The release has a directory named "sub", and here that name leads out of the install
  // directory.
  std::filesystem::create_directory_symlink(outside, installDir() / "sub");
  std::filesystem::create_directory(outside / "deeper");
  {
    auto made = installer(target);
    made->adjust = [](UpdateSolution& solution) {
      InstallOperation below;
      below.kind = OperationKind::RMDIR;
      below.target = varnok::filesystem::path("sub/deeper");
      // Placed first so that it runs while "sub" is still the link. At the end of the plan it
      // would meet the real directory.
      solution.operations.insert(solution.operations.begin(), below);
    };
    const InstallResult result = made->run();
    ASSERT_FALSE(result.error) << result.error->toString();
  }
  EXPECT_TRUE(std::filesystem::exists(outside / "deeper"));
  // Taken away by the test itself, so that an empty directory proves that nothing else was written
  // there.
  std::filesystem::remove(outside / "deeper");
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_EQ(treeOf(installDir()), treeOf(tree("deep")));

  // A download whose destination lies outside the staging directory is never made.
  {
    std::filesystem::remove_all(base());
    service_.clearJournal();
    writeFile(outside / "victim", "keep me");
    auto made = installer(target);
    made->adjust = [&](UpdateSolution& solution) {
      // back() needs at least one download; the emptied library makes sure the plan has one.
      solution.downloads.back().destination = varnok::filesystem::path((outside / "victim").string());
    };
    const InstallResult result = made->run();
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->error, LaunchErrors::FAILED_TO_DOWNLOAD);
    EXPECT_EQ(readFile(outside / "victim"), "keep me");
    // The destination is refused before the content is asked for, so the fake sees no request.
    EXPECT_TRUE(contentRequests().empty());
  }

  // A plan whose target lies below a link to outside fails that operation and writes nothing.
  for (OperationKind kind : {OperationKind::COPY_FILE, OperationKind::MKDIR,
                             OperationKind::DELETE_FILE, OperationKind::SET_PERMISSIONS}) {
    SCOPED_TRACE(reflection::enumName(kind));
    std::filesystem::remove_all(base());
    // Written anew for each kind, which also puts its mode back to one without the executable
    // flag.
    writeFile(outside / "victim", "keep me");
    auto made = installer(target);
    made->adjust = [&](UpdateSolution& solution) {
      // The link is planted from `adjust`, after the inspection, so the plan cannot have taken it
      // into account and the check has to happen when the operation runs.
      std::filesystem::create_directories(installDir());
      std::filesystem::create_directory_symlink(outside, installDir() / "escape");
      InstallOperation op;
      op.kind = kind;
      // Borrowed from the plan's last operation, so that the copy names a source the plan itself
      // uses. What matters here is the target.
      op.source = solution.operations.empty() ? PathText() : solution.operations.back().source;
      // Making a directory needs a free name. The other kinds aim at the existing file, where a
      // change of bytes or mode would show.
      op.target = varnok::filesystem::path(kind == OperationKind::MKDIR ? "escape/dir" : "escape/victim");
      // Makes a mode change through the link visible: the victim would gain the owner's executable
      // flag that the last check looks for.
      op.executable = true;
      solution.operations.push_back(op);
    };
    const InstallResult result = made->run();
    ASSERT_TRUE(result.error);
    ASSERT_TRUE(result.error->file);
    // The error has to name the path of the refused operation, not just say that something failed.
    EXPECT_NE(result.error->file->path.find("escape"), std::string::npos);
    EXPECT_EQ(readFile(outside / "victim"), "keep me");
    EXPECT_FALSE(std::filesystem::exists(outside / "dir"));
    EXPECT_EQ(std::filesystem::status(outside / "victim").permissions() &
                  std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
  }
}

// An update that fails leaves the old release whole: what the run cannot do is refused before
// anything changes, and every content is verified before the first old file goes.
TEST_F(LanyteInstallerTest, AFailedUpdateKeepsTheOldRelease) {
  // Against v1 this keeps bin/game and the empty directory, changes a.txt and big.bin and drops
  // old.txt. A run that began to replace or delete before it failed would therefore leave a
  // different tree.
  writeFile(tree("v3") / "bin" / "game", "#!/bin/sh\necho v1\n", true);
  writeFile(tree("v3") / "data" / "a.txt", "alpha three");
  writeFile(tree("v3") / "data" / "big.bin", compressible(300000, 'c'));
  std::filesystem::create_directories(tree("v3") / "empty");
  // The staged name of big.bin once decoded. The over-long copy takes it as its source and the
  // write fault is bound to it, so it has to follow the installer's own naming.
  const std::string decoded =
      (staging() / (varnok::hash::sha1OfString(compressible(300000, 'c')) + ".decoded")).string();
  struct Case {
    const char* name;
    // Empty in the rows that break the disk instead of the plan; the hook then leaves the plan
    // alone.
    std::function<void(UpdateSolution&)> adjust;
    std::optional<varnok::filesystem::fault> fault;
    LaunchErrors error;
    bool syncsWhileDownloading = false;  // puts each finished download on the disk at once
  };
  const auto addOperation = [](OperationKind kind, std::string source, std::string target) {
    // Captured by value, because the parameters are gone by the time the plan is made and this
    // runs.
    return [=](UpdateSolution& solution) {
      InstallOperation op;
      op.kind = kind;
      op.source = varnok::filesystem::path(source);
      op.target = varnok::filesystem::path(target);
      solution.operations.push_back(op);
    };
  };
  const Case cases[] = {
      {"a digest mismatch after decoding",
       [](UpdateSolution& solution) {
         // The download and the operation get the same wrong digest, so the plan agrees with
         // itself. The digest of the transfer stays right, and the mismatch appears only once the
         // stream is decoded.
         const std::string other = varnok::hash::sha1OfString("something else");
         for (DownloadItem& item : solution.downloads)
           if (item.compression == Compression::Lzma)
             item.contentSha1 = other;
         for (InstallOperation& op : solution.operations)
           if (op.kind == OperationKind::DECOMPRESS)
             op.sha1 = other;
       },
       std::nullopt, LaunchErrors::CANT_DECOMPRESS},
      {"an over-long name",
       addOperation(OperationKind::COPY_FILE, decoded, "data/" + std::string(300, 'n')),
       std::nullopt, LaunchErrors::CANT_WRITE_FILE},
      {"a link entry", addOperation(OperationKind::CREATE_SYMLINK, "data/link", "a.txt"),
       std::nullopt, LaunchErrors::CANT_CREATE_SYMLINK},
      {"a full disk while decoding", nullptr,
       varnok::filesystem::fault{varnok::filesystem::fs_operation::write,
                                 std::make_error_code(std::errc::no_space_on_device),
                                 varnok::filesystem::path(decoded)},
       LaunchErrors::CANT_DECOMPRESS},
      {"staged contents that cannot be put on the disk", nullptr,
       varnok::filesystem::fault{varnok::filesystem::fs_operation::sync_filesystem,
                                 std::make_error_code(std::errc::io_error),
                                 varnok::filesystem::path(staging().string())},
       LaunchErrors::CANT_MOVE_FILE},
      // The later syncs would not report the write that this one lost.
      {"finished downloads that cannot be put on the disk while more arrive", nullptr,
       varnok::filesystem::fault{varnok::filesystem::fs_operation::sync_filesystem,
                                 std::make_error_code(std::errc::io_error),
                                 varnok::filesystem::path(staging().string()), 1},
       LaunchErrors::CANT_WRITE_FILE, true},
  };
  const release v1 = publish("v1");
  const release v3 = publish("v3");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(base());
    // The old release goes in through the real file system, so that the fault can hit nothing but
    // the update.
    ASSERT_FALSE(install(v1, "1.0.0").error);
    varnok::filesystem::fault_injecting_filesystem faulty(fs_);
    if (c.fault)
      faulty.inject(*c.fault);
    auto made = std::make_shared<RecordingInstaller>(
        0, "game", "game", v3, "3.0.0", "release", &faulty,
        varnok::filesystem::path(base().string()), varnok::filesystem::path(staging().string()),
        queue_);
    made->setRetryDelaysForTesting(1ms, 4ms);
    if (c.syncsWhileDownloading)
      made->setStagingSyncEveryForTesting(1);
    made->adjust = c.adjust;
    const InstallResult result = made->run();
    // Checked before the error, so that the state of the old release is judged even when the run
    // wrongly succeeds.
    EXPECT_EQ(treeOf(installDir()), treeOf(tree("v1")));
    EXPECT_EQ(readFile(base() / ".version"), "1.0.0");
    if (!result.error) {
      ADD_FAILURE() << "the update did not fail";
      // The next check dereferences the error, which is not there in this case.
      continue;
    }
    EXPECT_EQ(result.error->error, c.error) << result.error->toString();
  }
}

// Each kind of write the installer makes, with a link to a file outside planted at its name
// after the plan is made and before that write: the outside file keeps its bytes and its mode,
// and the run still installs the release.
TEST_F(LanyteInstallerTest, NoWriteGoesThroughALinkAtItsName) {
  const std::string big = varnok::hash::sha1OfString(compressible(300000, 'b'));
  const std::string a = varnok::hash::sha1OfString("alpha one");
  // Lies outside the library, so emptying the library for each case does not remove it.
  const std::filesystem::path victim = home_.root() / "outside" / "victim";
  const std::pair<const char*, std::filesystem::path> cases[] = {
      {"a staged download of the full size", staging() / a},
      {"a staged partial download", staging() / big},
      {"a decoded download", staging() / (big + ".decoded")},
      {"a decompressed file", installDir() / "data" / "big.bin"},
      {"a copied file", installDir() / "data" / "a.txt"},
      {"a reservation placeholder", base() / "game.space0"},
      {"the version file", base() / ".version"},
      {"the hash cache", base() / "game.sha1"},
  };
  for (const auto& [name, planted] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(base());
    writeFile(victim, "alpha ONE");  // the size of a.txt, a part of big.bin's download
    // A mode that the test's own trees do not use, so that setting either 0644 or 0755 through the
    // link would be noticed.
    std::filesystem::permissions(victim, std::filesystem::perms(0640));
    auto made = installer(publish("v1"));
    made->adjust = [&](UpdateSolution&) {
      std::filesystem::create_directories(planted.parent_path());
      // remove() does not mind a missing file, while create_symlink() fails if the name is taken.
      std::filesystem::remove(planted);  // the inspection's hash cache
      std::filesystem::create_symlink(victim, planted);
    };
    const InstallResult result = made->run();
    // The message is built only when the check fails, so the error is not dereferenced on success.
    EXPECT_FALSE(result.error) << result.error->toString();
    EXPECT_EQ(readFile(victim), "alpha ONE");
    EXPECT_EQ(std::filesystem::status(victim).permissions(), std::filesystem::perms(0640));
    // Surviving the link is not enough: the planted name has to be replaced and the release
    // installed in full.
    EXPECT_EQ(treeOf(installDir()), treeOf(tree("v1")));
  }
}

// Records, relative to the library, the names made, the files removed, the modes set and the
// syncs of whole file systems, in their order.
class DurabilityRecordingFilesystem : public varnok::filesystem::posix_filesystem {
 public:
  // The slash is added so that cutting the prefix leaves "game/..." and not "/game/...".
  explicit DurabilityRecordingFilesystem(std::string base) : base_(std::move(base) + "/") {}

  bool rename(const varnok::filesystem::path& from, const varnok::filesystem::path& to,
              std::error_code& ec) override {
    // The two kinds of rename get different first words, so that a prefix search for "name " does
    // not find the synced ones.
    note("synced name " + to.string());
    return posix_filesystem::rename(from, to, ec);
  }
  bool rename_unsynced(const varnok::filesystem::path& from, const varnok::filesystem::path& to,
                       std::error_code& ec) override {
    note("name " + to.string());
    return posix_filesystem::rename_unsynced(from, to, ec);
  }
  bool remove_file(const varnok::filesystem::path& p, std::error_code& ec) override {
    // Events are noted before the call is made, so they mark the attempt and its place in the
    // order, whether or not it succeeds.
    note("gone " + p.string());
    return posix_filesystem::remove_file(p, ec);
  }
  bool set_executable(const varnok::filesystem::path& p, bool executable,
                      std::error_code& ec) override {
    note("mode " + p.string());
    return posix_filesystem::set_executable(p, executable, ec);
  }
  bool sync_filesystem(const varnok::filesystem::path& directory, std::error_code& ec) override {
    note("sync " + directory.string());
    return posix_filesystem::sync_filesystem(directory, ec);
  }

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> held(mutex_);
    return events_;
  }

 private:
  void note(const std::string& event) {
    // With the base "/h/library/", "sync /h/library/staging" becomes "sync staging". An event
    // outside the library keeps its full path.
    const std::size_t at = event.find(base_);
    std::lock_guard<std::mutex> held(mutex_);
    events_.push_back(at == std::string::npos ? event
                                              : event.substr(0, at) + event.substr(at + base_.size()));
  }
  const std::string base_;
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// An update is on the disk before it is reported: the staged contents are synced before the
// first of them gets its name, and every name, mode and removal of the install directory
// before ".version" is written. Durability costs two syncs of the file system, not one per
// file and folder; without the second the run fails and leaves the version file as it was.
TEST_F(LanyteInstallerTest, AnUpdateIsOnTheDiskBeforeItIsReported) {
  const release v1 = publish("v1");
  const release v2 = publish("v2");
  // Installed through the plain file system, so that the record holds the events of the update
  // alone.
  ASSERT_FALSE(install(v1, "1.0.0").error);
  DurabilityRecordingFilesystem recording(base().string());
  auto made = std::make_shared<RecordingInstaller>(
      1, "game", "game", v2, "2.0.0", "release", &recording,
      varnok::filesystem::path(base().string()), varnok::filesystem::path(staging().string()),
      queue_);
  ASSERT_FALSE(made->run().error);
  EXPECT_EQ(treeOf(installDir()), treeOf(tree("v2")));
  const std::vector<std::string> events = recording.events();
  // The places of the events that begin with `prefix`; the end when there is none.
  const auto at = [&](const std::string& prefix) {
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].rfind(prefix, 0) == 0)
        places.push_back(i);
    }
    // The list is then never empty, so front() and back() are valid. An event that did not occur
    // counts as later than all others and fails the "less than" checks below.
    if (places.empty())
      places.push_back(events.size());
    return places;
  };
  EXPECT_EQ(at("sync ").size(), 2u);
  // Equal to the size means that there was no such event.
  EXPECT_EQ(at("synced name game/").front(), events.size());  // no sync of a folder per file
  EXPECT_EQ(at("name game/").size(), 2u);                     // a.txt, new.txt
  EXPECT_EQ(at("gone game/data/old.txt").size(), 1u);
  EXPECT_LT(at("sync staging").front(), at("name game/").front());
  const std::size_t installSynced = at("sync game").front();
  // back() takes the last event of each kind: not just the first change but the final one must
  // come before the sync.
  for (const char* change : {"name game/", "gone game/", "mode game/"})
    EXPECT_LT(at(change).back(), installSynced) << change;
  EXPECT_LT(installSynced, at("synced name .version").front());

  // A file system that cannot put the changes on the disk fails the run, and ".version" still
  // names the release that was there.
  std::filesystem::remove_all(base());
  ASSERT_FALSE(install(v1, "1.0.0").error);
  varnok::filesystem::fault_injecting_filesystem faulty(fs_);
  // Bound to the install directory, so the earlier sync of the staging directory still succeeds
  // and the run gets as far as changing files.
  faulty.inject({varnok::filesystem::fs_operation::sync_filesystem,
                 std::make_error_code(std::errc::io_error),
                 varnok::filesystem::path(installDir().string())});
  auto failing = std::make_shared<RecordingInstaller>(
      1, "game", "game", v2, "2.0.0", "release", &faulty,
      varnok::filesystem::path(base().string()), varnok::filesystem::path(staging().string()),
      queue_);
  const InstallResult result = failing->run();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->error, LaunchErrors::CANT_WRITE_FILE);
  // The installed tree is not compared here, since its files may already have changed. What counts
  // is that the version file does not claim the new release.
  EXPECT_EQ(readFile(base() / ".version"), "1.0.0");
}

TEST_F(LanyteInstallerTest, PauseStopsTheJobsAndResumeContinues) {
  // Nine files, one more than the eight transfers allowed at a time. Seed and size differ for
  // each, so they are nine separate contents.
  for (int i = 0; i < 9; ++i)
    writeFile(tree("many") / ("f" + std::to_string(i)), compressible(120000 + i, 'a' + i));
  fakes::ReleaseBuilder::Options options;
  options.lzmaWhenSmaller = false;
  const release target = publish("many", options);
  fakes::DeliveryFault slow;
  // At this rate a file of 120000 bytes takes more than a second, so transfers are still going
  // when the pause arrives.
  slow.bytesPerSecond = 100000;
  for (const auto& [sha1, sources] : target.sources)
    service_.setFault(Host::First, "/c/" + sha1, slow);
  auto made = installer(target);
  bool paused = false;
  made->onStageProgress = [&] {
    // Three requests in the journal mean that downloads have really begun. The flag makes sure
    // that only one pause is asked for.
    if (!paused && service_.journal().size() >= 3) {
      paused = true;
      made->pause();
    }
  };
  const InstallResult first = made->run();
  EXPECT_TRUE(first.paused);
  EXPECT_FALSE(first.error);
  EXPECT_LE(service_.maxOpenTransfers(), 8u);
  // The pause fell into the download phase, so nothing may have been installed yet.
  EXPECT_FALSE(std::filesystem::exists(installDir() / "f0"));
  // The second run need not be slow; this lets it finish quickly.
  service_.clearFaults();
  // The journal is kept, so requests from this index on are those of the resumed run.
  const std::size_t requestsBefore = contentRequests().size();
  // The same installer goes on, as the queue of the paused run lives in it. A new one would have
  // to plan again.
  made->resume();
  const InstallResult second = made->run();
  EXPECT_FALSE(second.error);
  EXPECT_FALSE(second.paused);
  EXPECT_EQ(treeOf(installDir()), treeOf(tree("many")));
  // The resumed run goes on with the paused run's queue: no second plan, and each content
  // asked for at most once more.
  EXPECT_EQ(log_.count("Inspecting files in "), 1u);
  const auto requests = contentRequests();
  std::map<std::string, int> resumed;
  for (std::size_t i = requestsBefore; i < requests.size(); ++i)
    ++resumed[requests[i]];
  EXPECT_LE(requests.size() - requestsBefore, target.sources.size());
  for (const auto& [content, count] : resumed)
    EXPECT_EQ(count, 1) << content;
}

TEST_F(LanyteInstallerTest, GoneQueueFailsInsteadOfInstallingWhatIsStaged) {
  const release v1 = publish("v1");
  auto made = installer(v1);
  // The installer was given the queue when it was made. The test holds only as long as the
  // installer does not keep it alive, so that dropping the fixture's pointer ends it before the
  // run.
  queue_.reset();
  const InstallResult result = made->run();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->error, LaunchErrors::FAILED_TO_DOWNLOAD);
  // Without a queue no content can arrive, and going on to the install phase regardless must not
  // count as success.
  EXPECT_FALSE(std::filesystem::exists(installDir() / "data" / "a.txt"));
}

}  // namespace
}  // namespace lanyte::testing
