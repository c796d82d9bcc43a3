// The check of the game's files and their downloads, against a fake file service.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include "common/src/build/Constants.h"
#include "common/src/hash/SHA1.h"
#include "common/src/net/CurlApi.h"
#include "launcher/core/model/DownloadQueue.h"
#include "tests/fakes/FakeHttpService.h"
#include "tests/launcher/core/game/starter/StarterFixture.h"
#include "tests/support/environment/LogCapture.h"

namespace quillmere_java {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Takes a starter through RegisterDownload, PrepareFiles, TallyDownloadSize and DownloadFiles, as
// far as the tested stage needs, against files under work() and an HTTP service with four library
// routes. The constructor points the library address at that service and puts a valid client jar
// on disk, so an outcome rests mainly on the libraries a test adds to instance_ and the files it
// writes. The service addresses and the SHA-1 wait are shared beyond one test, so the destructor
// sets both again. ThrowingFilesystem replaces the disk where a stage has to meet an exception.
class FileChecksTest : public StarterFixture {
 protected:
  FileChecksTest() {
    EXPECT_TRUE(varnok::net::CurlApi::load());
    Downloadable::setSha1WaitForTesting(200ms);
    for (const std::string name : {"one", "two", "three", "four"}) {
      // For "one" this is /libraries/one/one/1/one-1.jar. addLibrary() and library() build the
      // same relative path, so the three have to change together.
      service_.route("GET", "/libraries/" + name + "/" + name + "/1/" + name + "-1.jar",
                     [name](const fakes::FakeRequest&) {
                       // The one route that fails: its library is described like the others, but
                       // the fetch gets a 404.
                       if (name == "three")
                         return fakes::FakeResponse::text("gone", 404);
                       return fakes::FakeResponse::text("bytes of " + name);
                     });
    }
    // Starts from a copy of the current addresses, so only the library host changes; the setter
    // returns the previous set for the destructor.
    ServiceAddresses addresses = serviceAddresses();
    addresses.gameLibrariesBaseUrl = service_.url("/libraries/");
    saved_ = setServiceAddressesForTesting(addresses);
    // The client jar is in place and valid.
    writeFile(work() / "versions" / "1.0" / "1.0.jar", "jar");
    // Size 3 and the hash of "jar" match the file written above. If they stopped matching, the jar
    // would join the downloads and upset the counts in the tests.
    instance_.gameJar = std::make_shared<GameJar>(
        "1.0", varnok::filesystem::path::from_generic_string("1.0/1.0.jar"), 3, std::nullopt,
        varnok::hash::sha1OfString("jar"));
  }
  ~FileChecksTest() override {
    setServiceAddressesForTesting(saved_);
    Downloadable::setSha1WaitForTesting(10s);
  }
  // Describes a library without putting a file on disk, so it counts as missing unless the test
  // writes it. Without a size it takes the length of the served body, 12 for "bytes of one".
  void addLibrary(const std::string& name, std::optional<std::uint64_t> size = std::nullopt) {
    const std::string text = "bytes of " + name;
    instance_.libraries.emplace_back(
        varnok::filesystem::path::from_generic_string(name + "/" + name + "/1/" + name + "-1.jar"), false,
        std::vector<std::string>{}, size ? size : std::optional<std::uint64_t>(text.size()),
        varnok::hash::sha1OfString(text), std::nullopt);
  }
  // Where the starter stores a library from addLibrary(): the base directory is work()/libraries,
  // and the rest equals the library's relative path.
  fs::path library(const std::string& name) {
    return work() / "libraries" / name / name / "1" / (name + "-1.jar");
  }

  fakes::FakeHttpService service_;
  ServiceAddresses saved_;
};

// The repeated "one" is dropped with a log line, while the client jar is dropped because it is
// valid.
TEST_F(FileChecksTest, AFileNamedTwiceIsCheckedOnceAndPresentFilesAreDropped) {
  testsupport::LogCapture logs;
  addLibrary("one");
  addLibrary("one");
  addLibrary("two");
  auto starter = makeStarter();
  starter->RegisterDownload(kInstanceId);
  ASSERT_TRUE(starter->PrepareFiles());
  EXPECT_EQ(logs.count(", since it's a duplicate"), 1u);
  // The client jar and three library entries make 4, so this count is taken before the duplicate
  // and the valid jar drop out.
  EXPECT_EQ(countMessage("Have 4 total files to check or download"), 1u);
  // The valid client jar needs nothing; the two libraries are to fetch.
  ASSERT_EQ(starter->downloads().size(), 2u);
  // The list keeps the order in which the libraries were added.
  EXPECT_EQ(starter->downloads()[0]->name(), "one-1.jar");
  EXPECT_EQ(starter->downloads()[1]->name(), "two-1.jar");
}

// The tally adds expected size minus local size: "bytes" holds 5 of 12 bytes, which leaves 7. An
// unknown size adds 0, whether the file is there or not.
TEST_F(FileChecksTest, TheSizeTallyCountsOnlyWhatIsMissing) {
  const std::uint64_t whole = std::string("bytes of one").size();
  const struct {
    const char* name;
    std::optional<std::string> local;  // none: no file on disk
    std::optional<std::uint64_t> expected;
    std::uint64_t total;
    bool warned;
    // What the file has grown to between the check and the tally (another writer).
    std::optional<std::int64_t> grewTo = std::nullopt;
  } cases[] = {
      {"partial file", "bytes", whole, whole - 5, false},
      {"missing file", std::nullopt, whole, whole, false},
      {"larger than announced: removed by the check", "bytes of one and then some more", whole, whole, false},
      {"grew past its size after the check", "bytes", whole, 0, true, static_cast<std::int64_t>(whole) + 20},
      {"size unknown, missing", std::nullopt, std::nullopt, 0, false},
      {"size unknown, present", "bytes of zero", std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture logs;
    // All cases share one fixture, so the file of the case before has to go first.
    fs::remove_all(work() / "libraries");
    if (c.local)
      writeFile(library("one"), *c.local);
    instance_.libraries.clear();
    // Built by hand because addLibrary() replaces an absent size with the real one and so can't
    // describe an unknown size.
    instance_.libraries.emplace_back(
        varnok::filesystem::path::from_generic_string("one/one/1/one-1.jar"), false, std::vector<std::string>{},
        c.expected, varnok::hash::sha1OfString("bytes of one"), std::nullopt);
    auto starter = makeStarter();
    starter->RegisterDownload(kInstanceId);
    starter->PrepareFiles();
    // Sets the recorded local size to 32 against 12 expected. Unsigned subtraction would wrap to a
    // huge total; the case expects 0 and a warning instead.
    if (c.grewTo)
      starter->downloads().back()->localSizeCell() = *c.grewTo;
    starter->TallyDownloadSize();
    EXPECT_EQ(starter->totalBytes(), c.total);
    EXPECT_EQ(logs.contains("has more than is available?"), c.warned);
  }
}

// Throws while it looks at one file, as a failing disk driver might.
class ThrowingFilesystem : public varnok::filesystem::posix_filesystem {
 public:
  // An empty path makes no real file throw, which lets a test switch the failure on later.
  explicit ThrowingFilesystem(varnok::filesystem::path throwsFor) : throwsFor_(std::move(throwsFor)) {}
  // Throws instead of filling ec, so the failure bypasses the caller's error code handling. Paths
  // are compared as given, so the test must use the form the starter asks for.
  varnok::filesystem::file_status status(const varnok::filesystem::path& p, std::error_code& ec) override {
    if (p == throwsFor())
      throw std::runtime_error("the disk answered nonsense");
    return posix_filesystem::status(p, ec);
  }
  void setThrowsFor(varnok::filesystem::path p) {
    std::lock_guard<std::mutex> held(lock_);
    throwsFor_ = std::move(p);
  }

 private:
  // Returns a copy, so the lock is not held during the comparison or the real status call.
  varnok::filesystem::path throwsFor() {
    std::lock_guard<std::mutex> held(lock_);
    return throwsFor_;
  }

  std::mutex lock_;
  varnok::filesystem::path throwsFor_;  // Guarded by lock_.
};

// The broken file comes first in the list, so finding "two" checked shows that the loop went on
// after the exception.
TEST_F(FileChecksTest, AnExceptionWhileCheckingOneFileFailsThatFileAndTheCheckGoesOn) {
  addLibrary("one");
  addLibrary("two");
  ThrowingFilesystem throwing(path(library("one")));
  // Built directly to pass in the filesystem, which is declared first and therefore outlives this
  // pointer to the starter.
  auto starter = std::make_shared<ClientStarter>(controller_, &instance_, callbacks_, &throwing);
  starter->RegisterDownload(kInstanceId);
  EXPECT_FALSE(starter->PrepareFiles());
  const model::GameInstance failed = record();
  EXPECT_EQ(failed.state, model::GameInstanceState::LaunchFailed);
  ASSERT_EQ(failed.errors.size(), 1u);
  EXPECT_EQ(failed.errors[0].error, model::LaunchErrors::INTERNAL_ERROR);
  // The error's name carries the file, and its details carry the exception's text unchanged.
  EXPECT_EQ(failed.errors[0].name, "Preparing one-1.jar");
  EXPECT_EQ(failed.errors[0].details, "the disk answered nonsense");
  EXPECT_EQ(countMessage("Preparations encountered errors"), 1u);
  // The file after it was still checked: missing, so it is to download.
  bool twoChecked = false;
  // The flag starts as false, so "two" missing from the list fails the test just as a wrong state
  // does.
  for (const auto& file : starter->downloads())
    if (file->name() == "two-1.jar")
      twoChecked = file->state() == Downloadable::State::NeedsDownload;
  EXPECT_TRUE(twoChecked);
}

// Downloads run in the order added: "one" and "two" arrive, "three" gets the 404, and "four" must
// not be started.
TEST_F(FileChecksTest, AFailingDownloadStopsTheOnesAfterIt) {
  for (const char* name : {"one", "two", "three", "four"})
    addLibrary(name);
  auto starter = makeStarter();
  starter->RegisterDownload(kInstanceId);
  ASSERT_TRUE(starter->PrepareFiles());
  ASSERT_TRUE(starter->TallyDownloadSize());
  // The joined texts give the sum of the four sizes: 12 + 12 + 14 + 13 = 51 bytes.
  EXPECT_EQ(countMessage("Quillmere client 1.0 requires " +
                         std::to_string(std::string("bytes of onebytes of twobytes of threebytes of four").size()) + " bytes to download."),
            1u);
  EXPECT_FALSE(starter->DownloadFiles());
  EXPECT_EQ(readFile(library("one")), "bytes of one");
  EXPECT_EQ(readFile(library("two")), "bytes of two");
  EXPECT_FALSE(fs::exists(library("four")));
  const model::GameInstance failed = record();
  ASSERT_EQ(failed.errors.size(), 1u);
  EXPECT_EQ(failed.state, model::GameInstanceState::LaunchFailed);
  // A missing file alone would not prove that "four" was left alone, so the requests are searched
  // too.
  for (const auto& request : service_.journal())
    EXPECT_EQ(request.path.find("four"), std::string::npos) << request.path;
}

// The file on disk matches in size and hash, so the download list ends up empty and
// DownloadFiles() still reports success.
TEST_F(FileChecksTest, WithEveryFilePresentThereIsNothingToDownload) {
  writeFile(library("one"), "bytes of one");
  addLibrary("one");
  auto starter = makeStarter();
  starter->RegisterDownload(kInstanceId);
  ASSERT_TRUE(starter->PrepareFiles());
  starter->TallyDownloadSize();
  EXPECT_TRUE(starter->DownloadFiles());
  EXPECT_EQ(countMessage("Quillmere client 1.0 is ready to start."), 1u);
  EXPECT_EQ(countMessage("Nothing to download!"), 1u);
}

TEST_F(FileChecksTest, AnAssetIndexIdThatClimbsIsRefusedBeforeAnyFileIsWritten) {
  writeFile(work() / "canary.txt", "canary");
  // Used as part of a file name, this id would lead out of the assets directory. The empty journal
  // below shows that it is refused before the index is requested.
  instance_.assetIndex = std::make_shared<AssetIndex>("../..", std::nullopt, std::nullopt, service_.url("/i.json"));
  auto starter = makeStarter();
  const auto error = starter->PrepareAssetIndex();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error, model::LaunchErrors::CORRUPT_ASSET_INDEX);
  EXPECT_EQ(readFile(work() / "canary.txt"), "canary");
  EXPECT_FALSE(fs::exists(work() / "assets"));
  EXPECT_TRUE(service_.journal().empty());
}

TEST_F(FileChecksTest, AnExceptionInAStartStageFailsTheLaunchAndClosesItsDownload) {
  // Nothing throws yet: PrepareFiles() has to pass so that the exception falls into Start().
  ThrowingFilesystem throwing{varnok::filesystem::path()};
  auto starter = std::make_shared<ClientStarter>(controller_, &instance_, callbacks_, &throwing);
  const std::string id = starter->RegisterDownload(kInstanceId);
  ASSERT_TRUE(starter->PrepareFiles());
  // The start finds the client jar through the filesystem, which now throws.
  throwing.setThrowsFor(path(work() / "versions" / "1.0" / "1.0.jar"));
  // get() waits for the stages to finish. The exception does not come out of it; it shows as a
  // result with both parts false and as an error in the record.
  const ClientStarter::Result result = starter->Start().get();
  EXPECT_FALSE(result.first);
  EXPECT_FALSE(result.second);
  const model::GameInstance failed = record();
  EXPECT_EQ(failed.state, model::GameInstanceState::LaunchFailed);
  ASSERT_EQ(failed.errors.size(), 1u);
  EXPECT_EQ(failed.errors[0].error, model::LaunchErrors::INTERNAL_ERROR);
  EXPECT_EQ(failed.errors[0].details, "the disk answered nonsense");
  model::DownloadQueue::WriteAccess queue;
  EXPECT_EQ(queue.peek().pool.at(id).state, model::DownloadState::Errored);
  // Exactly one entry: the failed launch must close its download, and must not close it twice.
  EXPECT_EQ(std::count(queue.peek().completed.begin(), queue.peek().completed.end(), id), 1);
}

}  // namespace
}  // namespace quillmere_java
