/*
 * Runs the prepare and download steps of Downloadable against a fake delivery service and a
 * temporary home, then checks the state, the error, the log, the request journal and the transfer
 * counts. A typical test shapes the file at local(), builds the object with file(), lets prepare
 * decide whether a download is needed and then calls fetch, which waits for the result. Content
 * hosts, host preference and the SHA-1 wait are process-wide settings, so the fixture sets them
 * for each test and puts them back afterwards.
 */
#include "launcher/core/game/Downloadable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/hash/SHA1.h"
#include "common/src/net/ContentHosts.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "launcher/core/io/quillmereservices/TransferStats.h"
#include "tests/fakes/FakeDeliveryService.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/support/environment/TemporaryHome.h"

namespace {

using fakes::DeliveryFault;
using fakes::FakeDeliveryService;
using fakes::Sha1SideFile;
using Host = FakeDeliveryService::Host;
using io::quillmereservices::TransferCategory;
using model::LaunchErrors;
using namespace std::chrono_literals;

// Binary mode keeps the bytes unchanged for an exact comparison. A file that can't be opened gives
// an empty string, so the comparison fails instead of throwing.
std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DownloadableTest : public ::testing::Test {
 protected:
  DownloadableTest() {
    EXPECT_TRUE(varnok::net::CurlApi::load());
    // Both fake hosts count as content hosts, which is what lets a failed transfer from First move
    // on to Second.
    varnok::net::ContentHosts::setForTesting(
        {service_.authority(Host::Second), service_.authority(Host::First), "", ""});
    varnok::net::NetRequest::setPreferLanyteHosts(true);
    queue_ = std::make_shared<varnok::net::NetQueue>("QuillmereLauncher/1.0", [] { return true; });
    // The content ends just past 150000 bytes, enough for a partial file of 60000 and for a slowed
    // transfer. The running number makes the lines differ, so a continuation from a wrong offset
    // would change the hash.
    for (int i = 0; content_.size() < 150000; ++i)
      content_ += "library byte run " + std::to_string(i) + "\n";
    service_.publish("/libraries/a.jar", content_);
    // Longer than the 10 seconds the destructor puts back, so a slow machine is less likely to run
    // out the wait and log a hash that could not be retrieved.
    Downloadable::setSha1WaitForTesting(30s);
  }
  ~DownloadableTest() override {
    // The fixture gives up its queue before the host settings change, so they are not switched
    // while it still holds one.
    queue_.reset();
    varnok::net::ContentHosts::setForTesting({});
    varnok::net::NetRequest::setPreferLanyteHosts(false);
    Downloadable::setSha1WaitForTesting(10s);
  }

  std::filesystem::path local() const { return home_.root() / "libraries" / "a.jar"; }
  // The hash argument decides where the expected value comes from: a given one is used directly,
  // while nullopt makes prepare ask the service for the side file.
  std::shared_ptr<Downloadable> file(std::optional<std::string> sha1, bool withSize = true) {
    return std::make_shared<Downloadable>(
        service_.url(Host::First, "/libraries/a.jar"), varnok::filesystem::path(local().string()),
        "a.jar", withSize ? std::optional<std::uint64_t>(content_.size()) : std::nullopt,
        std::move(sha1), true);
  }
  std::string digest() const { return varnok::hash::sha1OfString(content_); }
  // Truncation keeps no tail of a longer earlier file. The stream is a temporary that closes at
  // the end of its statement, so the bytes are written out before prepare looks at the size.
  void place(const std::string& bytes) {
    std::filesystem::create_directories(local().parent_path());
    std::ofstream(local(), std::ios::binary | std::ios::trunc) << bytes;
  }
  // The returned function holds the fixture's address and may be called from another thread than
  // the test's, hence the lock and the rule that it must not outlive the fixture.
  Downloadable::LogFunction logger() {
    return [this](LogEntry entry) {
      std::lock_guard<std::mutex> held(mutex_);
      entries_.push_back(entry.message);
    };
  }
  // Looks through all entries since the last clear, so tests that loop over a table empty the list
  // before each case.
  bool logged(const std::string& fragment) {
    std::lock_guard<std::mutex> held(mutex_);
    for (const auto& entry : entries_)
      if (entry.find(fragment) != std::string::npos)
        return true;
    return false;
  }
  // Hands back what the future holds: an error, or nullopt when download reports none. The logger,
  // queue and statistics are the fixture's, so tests can inspect them afterwards.
  std::optional<model::LaunchError> fetch(Downloadable& downloadable) {
    auto done = downloadable.download(fs_, logger(), queue_, stats_);
    EXPECT_EQ(done.wait_for(30s), std::future_status::ready);
    return done.get();
  }
  // A category without transfers has no key in the snapshot, so default counts are returned for
  // it.
  io::quillmereservices::TransferCounts counts(TransferCategory category) const {
    const auto snapshot = stats_->snapshot();
    const auto found = snapshot.find(static_cast<std::int32_t>(category));
    return found == snapshot.end() ? io::quillmereservices::TransferCounts{} : found->second;
  }

  testsupport::TemporaryHome home_;
  // Holds what goes to the launcher's own log, such as the retry counts. The messages passed to
  // the LogFunction are kept apart in entries_.
  testsupport::LogCapture log_;
  FakeDeliveryService service_;
  std::string content_;
  std::shared_ptr<varnok::net::NetQueue> queue_;
  std::shared_ptr<io::quillmereservices::TransferStats> stats_ =
      std::make_shared<io::quillmereservices::TransferStats>();
  varnok::filesystem::posix_filesystem fs_;
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

TEST_F(DownloadableTest, PrepareDecidesByTheLocalFile) {
  struct Case {
    const char* name;
    // Runs after the path has been removed, so each case starts from nothing.
    std::function<void()> before;
    std::optional<std::string> sha1;
    Downloadable::State state;
    std::optional<LaunchErrors> error;
    // Null where the case makes no claim about the log.
    const char* entry;
  };
  // A file one byte short is reported as incomplete, a longer one is deleted, and one of the right
  // size is judged by its hash. A directory in the file's place makes prepare return an error
  // before it has decided, which is why the state stays Checking.
  const Case cases[] = {
      {"missing", [&] { std::filesystem::remove_all(local()); }, digest(),
       Downloadable::State::NeedsDownload, std::nullopt, nullptr},
      {"a directory", [&] { std::filesystem::create_directories(local()); }, digest(),
       Downloadable::State::Checking, LaunchErrors::CANT_ACCESS_FILE, " isn't a valid file"},
      {"one byte short", [&] { place(content_.substr(0, content_.size() - 1)); }, digest(),
       Downloadable::State::NeedsDownload, std::nullopt, " is incomplete"},
      {"longer", [&] { place(content_ + "x"); }, digest(), Downloadable::State::NeedsDownload,
       std::nullopt, "Deleted Local file "},
      {"right", [&] { place(content_); }, digest(), Downloadable::State::Ready, std::nullopt,
       nullptr},
      {"right size, wrong hash", [&] { place(std::string(content_.size(), 'x')); }, digest(),
       Downloadable::State::NeedsDownload, std::nullopt, " has wrong SHA-1 hash, expected "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have left a file or a directory here, and remove_all handles both.
    std::filesystem::remove_all(local());
    c.before();
    {
      // The inner block releases the lock before prepare runs. The logger takes the same
      // non-recursive mutex and would otherwise block.
      std::lock_guard<std::mutex> held(mutex_);
      entries_.clear();
    }
    auto downloadable = file(c.sha1);
    const auto error = downloadable->prepare(fs_, logger(), queue_);
    EXPECT_EQ(downloadable->state(), c.state);
    EXPECT_EQ(error.has_value(), c.error.has_value());
    if (error && c.error) {
      EXPECT_EQ(error->error, *c.error);
    }
    if (c.entry) {
      EXPECT_TRUE(logged(c.entry)) << c.entry;
    }
  }
}

TEST_F(DownloadableTest, SideFileVariantsSettleAtOnce) {
  struct Case {
    Sha1SideFile variant;
    bool corrupt;  // the local file's bytes differ
    Downloadable::State state;
    bool assumed;  // accepted with " Have to assume it's good."
  };
  // Upper-case digits and blanks still yield a usable hash, so corrupt bytes are noticed. A hash
  // one digit short or a missing side file yields none, and then even corrupt bytes of the right
  // size are accepted.
  const Case cases[] = {
      {Sha1SideFile::Correct, false, Downloadable::State::Ready, false},
      {Sha1SideFile::UpperCaseWithBlanks, false, Downloadable::State::Ready, false},
      {Sha1SideFile::UpperCaseWithBlanks, true, Downloadable::State::NeedsDownload, false},
      {Sha1SideFile::ShortByOne, true, Downloadable::State::Ready, true},
      {Sha1SideFile::Missing, true, Downloadable::State::Ready, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.variant));
    service_.setSha1SideFile("/libraries/a.jar", c.variant);
    // The corrupt bytes have the right length, so the size check passes and only the hash can tell
    // them apart.
    place(c.corrupt ? std::string(content_.size(), 'y') : content_);
    {
      std::lock_guard<std::mutex> held(mutex_);
      entries_.clear();
    }
    auto downloadable = file(std::nullopt);
    EXPECT_FALSE(downloadable->prepare(fs_, logger(), queue_));
    // A rejected side file settles the wait instead of running it out.
    EXPECT_FALSE(logged("was not able to retrieve SHA-1 hash"));
    EXPECT_EQ(downloadable->state(), c.state);
    EXPECT_EQ(logged(" Have to assume it's good."), c.assumed);
  }
}

TEST_F(DownloadableTest, IncompleteFileContinuesWithARange) {
  // Prepare keeps this partial file, and the download appends to it. The checksum then covers the
  // old and the new bytes together.
  place(content_.substr(0, 60000));
  auto downloadable = file(digest());
  ASSERT_FALSE(downloadable->prepare(fs_, logger(), queue_));
  ASSERT_EQ(downloadable->state(), Downloadable::State::NeedsDownload);
  const auto error = fetch(*downloadable);
  EXPECT_FALSE(error) << error->toString();
  EXPECT_EQ(readFile(local()), content_);
  const auto journal = service_.journal();
  ASSERT_EQ(journal.size(), 1u);
  // Bytes 0 to 59999 are already on disk, so the open-ended range starts at the first missing one.
  EXPECT_EQ(journal[0].range, "bytes=60000-");
  EXPECT_TRUE(logged("passed checksum check."));
  EXPECT_EQ(counts(TransferCategory::AzureCDN).numSuccessTrans, 1u);
}

TEST_F(DownloadableTest, MismatchesRetryFiveTimesAndEveryRunIsCounted) {
  DeliveryFault wrong;
  // The transfer itself succeeds and only the checksum fails, which takes the retry path for
  // mismatches and not the one for failed transfers.
  wrong.wrongBytes = true;
  service_.setFault(Host::First, "/libraries/a.jar", wrong);
  // The Server header decides the category: with this value the runs count as AwsCDN, while the
  // tests that leave it unset find theirs under AzureCDN.
  service_.setResponseHeaders({{"Server", "AmazonS3"}});
  auto downloadable = file(digest());
  ASSERT_FALSE(downloadable->prepare(fs_, logger(), queue_));
  const auto error = fetch(*downloadable);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error, LaunchErrors::DOWNLOAD_HASH_MISMATCH);
  EXPECT_EQ(error->name, "a.jar");
  // The first attempt plus five retries make six requests, and each of them counts as a failed
  // transfer below although its bytes arrived.
  EXPECT_EQ(service_.journal().size(), 6u);
  EXPECT_TRUE(log_.contains("after (5) retries"));
  // The mismatching file is removed, so no file with wrong content stays under the library's name.
  EXPECT_FALSE(std::filesystem::exists(local()));
  EXPECT_EQ(counts(TransferCategory::AwsCDN).numFailedTrans, 6u);
  EXPECT_EQ(counts(TransferCategory::AwsCDN).numSuccessTrans, 0u);
}

TEST_F(DownloadableTest, AFailedTransferMovesToTheOtherContentHostOnce) {
  DeliveryFault down;
  // The fault is set on First alone, so the single retry on Second delivers the file: one failed
  // and one successful transfer.
  down.status = 503;
  service_.setFault(Host::First, "/libraries/a.jar", down);
  auto downloadable = file(digest());
  ASSERT_FALSE(downloadable->prepare(fs_, logger(), queue_));
  EXPECT_FALSE(fetch(*downloadable));
  const auto journal = service_.journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1].host, service_.authority(Host::Second));
  EXPECT_EQ(readFile(local()), content_);
  EXPECT_TRUE(log_.contains("after (1) retries"));
  EXPECT_EQ(counts(TransferCategory::AzureCDN).numFailedTrans, 1u);
  EXPECT_EQ(counts(TransferCategory::AzureCDN).numSuccessTrans, 1u);

  // Elsewhere than on a content host a failure is final at once.
  varnok::net::ContentHosts::setForTesting({});
  // The earlier part left a complete file, which prepare would accept without a download.
  std::filesystem::remove(local());
  service_.clearJournal();
  auto other = file(digest());
  ASSERT_FALSE(other->prepare(fs_, logger(), queue_));
  const auto error = fetch(*other);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error, LaunchErrors::FAILED_TO_DOWNLOAD);
  EXPECT_EQ(service_.journal().size(), 1u);
  EXPECT_TRUE(log_.contains("after (0) retries"));
}

// The progress timer of a launch reads the size while the network thread writes it.
TEST_F(DownloadableTest, LocalSizeIsReadWhileTheTransferWritesIt) {
  DeliveryFault slow;
  // A little over 150000 bytes at this rate take about half a second, which gives the reader time
  // to see a size before the end.
  slow.bytesPerSecond = 300000;
  service_.setFault(Host::First, "/libraries/a.jar", slow);
  auto downloadable = file(digest());
  ASSERT_FALSE(downloadable->prepare(fs_, logger(), queue_));
  std::atomic<bool> done{false};
  // A plain integer is enough: the reader alone writes it, and the test reads it after join.
  std::uint64_t seen = 0;
  std::thread reader([&] {
    while (!done)
      seen = std::max(seen, downloadable->localSize().value_or(0));
  });
  EXPECT_FALSE(fetch(*downloadable));
  done = true;
  reader.join();
  EXPECT_GT(seen, 0u);
  EXPECT_EQ(downloadable->localSize(), content_.size());
}

TEST_F(DownloadableTest, GoneQueueDownloadsNothing) {
  auto downloadable = file(digest());
  std::weak_ptr<varnok::net::NetQueue> gone;
  auto done = downloadable->download(fs_, logger(), gone, stats_);
  // Waiting for zero seconds requires the future to be ready when download returns, so a caller
  // can't hang on a queue that no longer exists.
  ASSERT_EQ(done.wait_for(0s), std::future_status::ready);
  // No error is returned although nothing was fetched. The log entry is the sign that the download
  // did not happen.
  EXPECT_FALSE(done.get());
  EXPECT_TRUE(logged("Unable to get NetQueue instance."));
  EXPECT_TRUE(service_.journal().empty());
}

}  // namespace
