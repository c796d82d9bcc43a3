/*
 * Runs DownloadJob against local fake servers and checks the staged file, the requests made and
 * the error it ended with. DownloadJob::create starts the job, whose steps run on other threads; a
 * test waits for isDone() on a shared signal before it reads the outcome. The fixture serves one
 * generated content from two addresses and registers them as content hosts in process-wide
 * settings, which its destructor resets. File system wrappers count reads, make a write fail, or
 * hold a step so that a cancel or a second download comes at a known moment.
 */
#include "launcher/core/lanyte/DownloadJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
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
#include "tests/fakes/FakeDeliveryService.h"
#include "tests/fakes/FakeHttpService.h"
#include "tests/fakes/RawSocketServer.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/support/filesystem/fault_injecting_filesystem.h"
#include "tests/support/environment/TemporaryHome.h"

namespace lanyte {
namespace {

using fakes::DeliveryFault;
using fakes::FakeDeliveryService;
using Host = FakeDeliveryService::Host;
using model::LaunchErrors;
using namespace std::chrono_literals;

// Builds the same bytes on each call: "block 0;block 7919;block 5831;" and so on. The numbers do
// not repeat within the first 10007 blocks, so bytes written at a wrong offset change the hash.
// The loop stops after the block that reaches 200000 bytes, so the size can be slightly above
// that; use bytes_.size(), not the constant.
std::string content() {
  std::string bytes;
  for (int i = 0; bytes.size() < 200000; ++i)
    bytes += "block " + std::to_string(i * 7919 % 10007) + ";";
  return bytes;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected bytes fails
// instead of throwing.
std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
  // The staging folder does not exist at first. The temporary stream below closes at the end of
  // its statement, so the bytes are readable once this function returns.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

class DownloadJobTest : public ::testing::Test {
 protected:
  // Leaves both addresses registered and the content served, so a test can create a job right
  // away.
  DownloadJobTest() {
    EXPECT_TRUE(varnok::net::CurlApi::load());
    // The fake's second address stands for the older generation of content hosts.
    varnok::net::ContentHosts::setForTesting(
        {service_.authority(Host::Second), service_.authority(Host::First), "", ""});
    varnok::net::NetRequest::setPreferLanyteHosts(true);
    queue_ = std::make_shared<varnok::net::NetQueue>("QuillmereLauncher/1.0", [] { return true; });
    path_ = service_.addContent(bytes_);
  }
  ~DownloadJobTest() override {
    // The queue goes first, while the host settings and the fake service it may be using still
    // stand. The settings are process-wide and would otherwise reach the next test.
    queue_.reset();
    varnok::net::ContentHosts::setForTesting({});
    varnok::net::NetRequest::setPreferLanyteHosts(false);
  }

  // Describes the fixture's content as a job expects it. Raw content is checked against its hash;
  // another compression leaves the item without an expected one. The destination is named after
  // the content's hash, so items made here share one staged file, and a test that runs two jobs at
  // once must change it.
  DownloadItem item(Compression compression = Compression::Raw) const {
    DownloadItem item;
    item.compression = compression;
    item.contentSha1 = varnok::hash::sha1OfString(bytes_);
    item.sha1 = compression == Compression::Raw ? item.contentSha1 : "";
    item.url = service_.url(Host::First, path_);
    item.size = static_cast<std::uint32_t>(bytes_.size());
    item.destination = varnok::filesystem::path((home_.root() / "staging" / item.contentSha1).string());
    return item;
  }
  std::filesystem::path staged(const DownloadItem& item) const {
    return std::filesystem::path(item.destination.string());
  }

  // Polls the job as the installer does, until it is done.
  bool finish(const std::shared_ptr<DownloadJob>& job) {
    // Ends the wait with false if a job hangs, so the calling test fails instead of blocking the
    // run.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::unique_lock<std::mutex> held(signal_->mutex);
    while (!job->isDone()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      // Releases the mutex while it waits. The signal is shared by the fixture's jobs, so a wake
      // may concern another one, and the loop asks isDone() again after each wake or at most 40
      // ms.
      signal_->changed.wait_for(held, 40ms);
    }
    return true;
  }
  // For tests that need no special file system. A timeout is recorded but does not end the test,
  // and the job is returned either way.
  std::shared_ptr<DownloadJob> run(const DownloadItem& item) {
    auto job = DownloadJob::create(item, fs_, queue_, signal_);
    EXPECT_TRUE(finish(job));
    return job;
  }

  // Members are destroyed in reverse order, so the home declared first outlives the queue, the
  // service and the file system that work with files in it.
  testsupport::TemporaryHome home_;
  testsupport::LogCapture log_;
  const std::string bytes_ = content();
  FakeDeliveryService service_;
  std::string path_;
  std::shared_ptr<varnok::net::NetQueue> queue_;
  varnok::filesystem::posix_filesystem fs_;
  std::shared_ptr<DownloadSignal> signal_ = std::make_shared<DownloadSignal>();
};

// The reads that hashing the whole file at `path` once takes.
unsigned readsOfOnePass(varnok::filesystem::base_filesystem& real, const DownloadItem& item) {
  // Measures the number instead of assuming a buffer size. It depends on the file's present
  // length, so it has to be taken before a job changes the file.
  varnok::filesystem::fault_injecting_filesystem counted(real);
  std::error_code ec;
  EXPECT_TRUE(varnok::hash::sha1OfFile(counted, item.destination, ec)) << ec.message();
  return counted.calls(varnok::filesystem::fs_operation::read, item.destination);
}

TEST_F(DownloadJobTest, StagedFileDecidesWhetherAndHowToFetch) {
  // One state of the staged file before the job, with the requests and reads it should lead to.
  struct Case {
    const char* name;
    Compression compression;
    std::optional<std::string> before;  // the staged file, none when absent
    std::size_t requests;
    std::string range;  // of the first request
    // Times the staged file is read through: received bytes are hashed as they arrive, so
    // only the old bytes of a file that may be kept are read, once.
    unsigned passes;
    bool ignoresRange = false;  // a server off the content hosts that answers 200 to a range
    // What the caller tells of the staged file: a file there although it was told absent
    // appeared after the caller looked.
    StagedFile told = StagedFile::unknown;
    bool asLink = false;  // the staged name is a link to a file outside holding `before`
  };
  const std::string partial = bytes_.substr(0, 70000);
  std::string otherBytes = bytes_;
  // One flipped bit keeps the size right, so nothing but hashing can tell this file from the real
  // one.
  otherBytes[100] ^= 1;
  // For example, "partial" stages 70000 bytes: they are read once for the hash, a single request
  // asks for "bytes=70000-", and the answer is appended. "Longer than the item" is ruled out by
  // its size alone, so it is fetched whole without a read. A link, or a file the caller said was
  // absent, is not resumed either.
  const Case cases[] = {
      {"full size, no expected hash", Compression::Lzma, std::string(bytes_.size(), 'z'), 0, "", 0},
      {"full size, hash matches", Compression::Raw, bytes_, 0, "", 1},
      {"full size with other bytes", Compression::Raw, otherBytes, 1, "", 1},
      {"longer than the item", Compression::Raw, bytes_ + "tail", 1, "", 0},
      {"partial", Compression::Raw, partial, 1, "bytes=70000-", 1},
      {"partial, the range ignored", Compression::Raw, partial, 2, "bytes=70000-", 1, true},
      {"none", Compression::Raw, std::nullopt, 1, "", 0},
      {"a link to a partial", Compression::Raw, partial, 1, "", 0, false, StagedFile::unknown, true},
      {"told absent, none there", Compression::Raw, std::nullopt, 1, "", 0, false, StagedFile::absent},
      {"told absent, a partial there", Compression::Raw, partial, 1, "", 0, false, StagedFile::absent},
      {"told absent, a link there", Compression::Raw, partial, 1, "", 0, false, StagedFile::absent, true},
  };
  const std::filesystem::path outside = home_.root() / "outside";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.clearJournal();
    service_.clearFaults();
    DeliveryFault wholeFile;
    wholeFile.ignoreRange = true;
    if (c.ignoresRange)
      service_.setFault(Host::First, path_, wholeFile);
    // With no content hosts set, the fake counts as an ordinary server. Its 200 answer to a range
    // holds the whole file and cannot be appended to the 70000 old bytes, which is why that case
    // expects a second request.
    varnok::net::ContentHosts::setForTesting(
        c.ignoresRange ? varnok::net::ContentHosts{}
                       : varnok::net::ContentHosts{service_.authority(Host::Second),
                                                   service_.authority(Host::First), "", ""});
    const DownloadItem planned = item(c.compression);
    // The cases share one destination, so the previous case's file must go. Removing a link leaves
    // its target alone.
    std::filesystem::remove(staged(planned));
    unsigned onePass = 0;
    if (c.asLink) {
      writeFile(outside, *c.before);
      std::filesystem::create_directories(staged(planned).parent_path());
      std::filesystem::create_symlink(outside, staged(planned));
    } else if (c.before) {
      writeFile(staged(planned), *c.before);
      // Measured through the plain file system, before the counting wrapper exists, so these reads
      // are not charged to the job.
      onePass = readsOfOnePass(fs_, planned);
    }
    varnok::filesystem::fault_injecting_filesystem counted(fs_);
    const auto job = DownloadJob::create(planned, counted, queue_, signal_, c.told);
    ASSERT_TRUE(finish(job));
    EXPECT_FALSE(job->error()) << job->error()->toString();
    // The product is 0 both when no pass is expected and when there was no regular file to
    // measure.
    EXPECT_EQ(counted.calls(varnok::filesystem::fs_operation::read, planned.destination),
              c.passes * onePass);
    const auto journal = service_.journal();
    ASSERT_EQ(journal.size(), c.requests);
    if (c.requests == 0) {
      // Without a request the file must stay as it was, even the one of 'z' bytes that has the
      // right size and no hash to fail.
      EXPECT_EQ(readFile(staged(planned)), *c.before);
      continue;
    }
    EXPECT_EQ(journal[0].range, c.range);
    if (c.requests == 2) {
      EXPECT_EQ(journal[1].range, "");  // the whole file again, from its first byte
    }
    EXPECT_EQ(readFile(staged(planned)), bytes_);
    // Counts the whole file, not just the bytes received: a resumed job includes the 70000 old
    // ones, and one that starts over must not count them twice.
    EXPECT_EQ(job->bytesWritten(), bytes_.size());
    // The link itself must be replaced by a regular file. Writing through it would have changed
    // the file outside the staging folder.
    if (c.asLink) {
      EXPECT_FALSE(std::filesystem::is_symlink(staged(planned)));
      EXPECT_EQ(readFile(outside), *c.before);
    }
  }
}

TEST_F(DownloadJobTest, PartialFileWithOtherBytesFailsTheHashOverBothParts) {
  const DownloadItem planned = item();
  // The size ends up right and the server's part is good, so the mismatch shows up only if the
  // hash runs over the old bytes as well.
  std::string spoiled = bytes_.substr(0, 70000);
  spoiled[10] ^= 1;  // the old part is wrong; the new part from the server is right
  writeFile(staged(planned), spoiled);
  const auto job = run(planned);
  ASSERT_TRUE(job->error());
  EXPECT_EQ(job->error()->error, LaunchErrors::DOWNLOAD_HASH_MISMATCH);
  // A single request: the mismatch ends the job and does not start a fresh download.
  EXPECT_EQ(service_.journal().size(), 1u);
}

TEST_F(DownloadJobTest, FailuresAndTheOtherContentHost) {
  // A fault for each address, and the outcome; no error means that the file must arrive complete.
  struct Case {
    const char* name;
    std::optional<DeliveryFault> first;
    std::optional<DeliveryFault> second;
    bool onContentHost;
    std::optional<LaunchErrors> error;
    std::vector<std::string> hosts;  // where the requests went, in order
    bool diskFullOnce = false;        // the first write of received bytes fails
  };
  DeliveryFault wrong;
  wrong.wrongBytes = true;
  DeliveryFault reset;
  // The connection breaks after 50000 bytes, so the other host takes over when part of the file is
  // already staged.
  reset.cutAfterBytes = 50000;
  DeliveryFault down;
  down.status = 503;
  const std::string first = service_.authority(Host::First);
  const std::string second = service_.authority(Host::Second);
  // A broken transfer or a 503 sends the job to the other content host. Wrong bytes do not, and
  // neither does a failed local write, which another server could not cure. Outside the content
  // hosts there is no second address to try, so the first failure is final.
  const Case cases[] = {
      {"wrong bytes", wrong, std::nullopt, true, LaunchErrors::DOWNLOAD_HASH_MISMATCH, {first}},
      {"reset mid-body, the other serves", reset, std::nullopt, true, std::nullopt,
       {first, second}},
      {"first fails, the other sends wrong bytes", down, wrong, true,
       LaunchErrors::DOWNLOAD_HASH_MISMATCH, {first, second}},
      {"not a content host", down, std::nullopt, false, LaunchErrors::FAILED_TO_DOWNLOAD,
       {first}},
      {"a failed write of received bytes", std::nullopt, std::nullopt, true,
       LaunchErrors::CANT_WRITE_FILE, {first}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.clearFaults();
    service_.clearJournal();
    if (c.first)
      service_.setFault(Host::First, path_, *c.first);
    if (c.second)
      service_.setFault(Host::Second, path_, *c.second);
    varnok::net::ContentHosts::setForTesting(
        c.onContentHost ? varnok::net::ContentHosts{second, first, "", ""}
                        : varnok::net::ContentHosts{});
    DownloadItem planned = item();
    std::filesystem::remove(staged(planned));
    varnok::filesystem::fault_injecting_filesystem disk(fs_);
    // Just one write fails; later ones would succeed. The job must still end with that error and
    // not carry on with a gap in the file.
    if (c.diskFullOnce)
      disk.inject({varnok::filesystem::fs_operation::write,
                   std::make_error_code(std::errc::no_space_on_device), planned.destination, 1});
    const auto job = DownloadJob::create(planned, disk, queue_, signal_);
    ASSERT_TRUE(finish(job));
    if (c.error) {
      ASSERT_TRUE(job->error());
      EXPECT_EQ(job->error()->error, *c.error);
      // A mismatch has to name both the address and the staged file. The assertion on the file
      // guards the dereference after it.
      if (*c.error == LaunchErrors::DOWNLOAD_HASH_MISMATCH) {
        EXPECT_TRUE(job->error()->url);
        ASSERT_TRUE(job->error()->file);
        EXPECT_EQ(job->error()->file->path, planned.destination.string());
      }
    } else {
      EXPECT_FALSE(job->error()) << job->error()->toString();
      EXPECT_EQ(readFile(staged(planned)), bytes_);
    }
    const auto journal = service_.journal();
    std::vector<std::string> hosts;
    for (const auto& request : journal)
      hosts.push_back(request.host);
    // Compares order as well as number, so an extra request or a swapped host fails here.
    EXPECT_EQ(hosts, c.hosts);
    if (journal.size() == 2) {
      EXPECT_EQ(journal[1].range, "");  // the retry starts from the first byte
    }
  }
}

// A body that does not match the manifest's size: never more than the size is staged, and the
// transfer ends as a failed download without asking again.
TEST_F(DownloadJobTest, NoBytePastTheSizeAndNoneMissing) {
  // The first 1000 bytes are exactly what the item asks for. With the tail the body has 6000, so
  // in the cases built from both, hash and size would be right if the job just stopped reading at
  // 1000.
  const std::string declared(1000, 'd');
  const std::string tail(5000, 't');
  struct Case {
    const char* name;
    // Starts the server of the case; answers its address and keeps it until the case ends.
    std::function<std::string(std::shared_ptr<void>&)> serve;
    std::uint32_t size;
    std::string sha1;
  };
  // Returns a function that starts the server only when its case runs. These bytes go out as
  // written, which allows a response without a length. The owner is a shared_ptr<void> so that
  // both kinds of server fit, and it still destroys the right type.
  const auto raw = [](std::string bytes) {
    return [bytes](std::shared_ptr<void>& kept) {
      auto server = std::make_shared<fakes::RawSocketServer>(fakes::RawSocketServer::Script{bytes});
      kept = server;
      return server->url("/item");
    };
  };
  const auto http = [](fakes::FakeResponse response) {
    return [response](std::shared_ptr<void>& kept) {
      auto server = std::make_shared<fakes::FakeHttpService>();
      server->route("GET", "/item", [response](const fakes::FakeRequest&) { return response; });
      kept = server;
      return server->url("/item");
    };
  };
  fakes::FakeResponse endless;
  endless.body = declared;
  endless.endless = true;
  fakes::FakeResponse bomb;
  // 16 MiB once unpacked against an item of 1000 bytes, so the limit has to apply to the unpacked
  // bytes, not to the small number sent.
  bomb.body = std::string(std::size_t{16} << 20, '\0');  // some 16 KiB sent
  bomb.gzip = true;
  const std::string sha1 = varnok::hash::sha1OfString(declared);
  const Case cases[] = {
      {"a body past its length",
       raw("HTTP/1.1 200 OK\r\nContent-Length: 6000\r\n\r\n" + declared + tail), 1000, sha1},
      {"a body without a length", raw("HTTP/1.1 200 OK\r\n\r\n" + declared + tail), 1000, sha1},
      {"an endless body", http(endless), 1000, sha1},
      {"a gzip bomb", http(bomb), 1000, sha1},
      {"a body shorter than declared", raw("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"), 10,
       varnok::hash::sha1OfString("abc")},
  };
  // No content hosts, so a failure has no other address to move on to.
  varnok::net::ContentHosts::setForTesting({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<void> server;
    DownloadItem planned = item();
    planned.url = c.serve(server);
    planned.size = c.size;
    // The short body "abc" has the hash given for it, so only the size, 3 against 10, can make
    // that case fail.
    planned.sha1 = planned.contentSha1 = c.sha1;
    std::filesystem::remove(staged(planned));
    const auto job = run(planned);
    // file_size throws if the file is missing, so the staged file must exist here, even after a
    // failure.
    EXPECT_LE(std::filesystem::file_size(staged(planned)), c.size);
    // Goes on to the next case instead of ending the test, and keeps the null error from being
    // dereferenced below.
    if (!job->error()) {
      ADD_FAILURE() << "no error";
      continue;
    }
    EXPECT_EQ(job->error()->error, LaunchErrors::FAILED_TO_DOWNLOAD);
    EXPECT_NE(job->error()->details.value_or("").find("Size mismatch"), std::string::npos)
        << job->error()->toString();
  }
}

// Holds the job's first step inside its look at the staged file until the test lets it go.
// Once closed, any call is a use after the caller let the file system go.
class GatedFilesystem : public varnok::filesystem::posix_filesystem {
 public:
  bool close_file(varnok::filesystem::file_handle& file, std::error_code& ec) override {
    noteLateCall();
    return posix_filesystem::close_file(file, ec);
  }
  bool remove_file(const varnok::filesystem::path& p, std::error_code& ec) override {
    noteLateCall();
    return posix_filesystem::remove_file(p, ec);
  }
  varnok::filesystem::file_handle open_file(const varnok::filesystem::path& p,
                                            std::string_view mode,
                                            varnok::filesystem::creation_mode creation,
                                            std::error_code& ec) override {
    noteLateCall();
    return posix_filesystem::open_file(p, mode, creation, ec);
  }
  // Does not block later calls; it only makes them count. The flag and the counter are atomic
  // because the test sets and reads them while the job may be on another thread.
  void close() { closed_ = true; }
  int lateCalls() const { return lateCalls_; }
  varnok::filesystem::file_status symlink_status(const varnok::filesystem::path& p,
                                                 std::error_code& ec) override {
    std::unique_lock<std::mutex> held(mutex_);
    // Announces the arrival first, then waits. Because the wait tests open_, a gate opened before
    // the job got here lets it straight through, and once open it stays open.
    entered_ = true;
    changed_.notify_all();
    changed_.wait(held, [this] { return open_; });
    return posix_filesystem::symlink_status(p, ec);
  }
  void waitUntilEntered() {
    std::unique_lock<std::mutex> held(mutex_);
    changed_.wait(held, [this] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> held(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  void noteLateCall() {
    if (closed_)
      ++lateCalls_;
  }
  std::mutex mutex_;
  // Serves both directions, the job's arrival and the test's release, so each side waits on its
  // own flag and wakes are sent to all.
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
  std::atomic<bool> closed_{false};
  std::atomic<int> lateCalls_{0};
};

// Holds every write into one file until the test lets it go, as a slow disk would.
class HeldWritesFilesystem : public varnok::filesystem::posix_filesystem {
 public:
  using posix_filesystem::open_file;
  explicit HeldWritesFilesystem(varnok::filesystem::path held) : held_(std::move(held)) {}

  varnok::filesystem::file_handle open_file(const varnok::filesystem::path& p,
                                            std::string_view mode,
                                            varnok::filesystem::creation_mode creation,
                                            std::error_code& ec) override {
    varnok::filesystem::file_handle file = posix_filesystem::open_file(p, mode, creation, ec);
    std::lock_guard<std::mutex> held(mutex_);
    // write() receives a handle and no path, so the handle of the held file is remembered when it
    // is opened.
    if (p == held_)
      heldFile_ = file;
    return file;
  }
  bool write(varnok::filesystem::file_handle file, const void* data, std::size_t count,
             std::error_code& ec) override {
    {
      // The lock ends with this block, before the real write. It is also released during the wait,
      // so writes to other files pass while the held one stands still.
      std::unique_lock<std::mutex> held(mutex_);
      if (file == heldFile_) {
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(held, [this] { return released_; });
      }
    }
    return posix_filesystem::write(file, data, count, ec);
  }
  bool waitForHeldWrite() {
    std::unique_lock<std::mutex> held(mutex_);
    // Gives up after 20 seconds with false, so the test can still release the write and clean up.
    return changed_.wait_for(held, 20s, [this] { return waiting_; });
  }
  void release() {
    std::lock_guard<std::mutex> held(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const varnok::filesystem::path held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  varnok::filesystem::file_handle heldFile_ = nullptr;
  bool waiting_ = false;
  bool released_ = false;
};

// The network queue's worker hands received bytes to the file workers: one file that is slow
// to write holds up no other download.
TEST_F(DownloadJobTest, ASlowWriteHoldsUpNoOtherDownload) {
  const DownloadItem slowItem = item();
  std::string otherBytes = bytes_;
  // Reversed bytes give a file of the same size with another hash, and so another destination that
  // the wrapper does not hold.
  std::reverse(otherBytes.begin(), otherBytes.end());
  DownloadItem otherItem = item();
  otherItem.url = service_.url(Host::First, service_.addContent(otherBytes));
  otherItem.contentSha1 = otherItem.sha1 = varnok::hash::sha1OfString(otherBytes);
  otherItem.destination =
      varnok::filesystem::path((home_.root() / "staging" / otherItem.contentSha1).string());
  HeldWritesFilesystem disk(slowItem.destination);
  const auto slow = DownloadJob::create(slowItem, disk, queue_, signal_);
  // Kept and checked only at the end. A failed assertion here would leave the test and destroy the
  // disk while the slow job is still waiting inside it.
  const bool held = disk.waitForHeldWrite();
  const auto other = DownloadJob::create(otherItem, disk, queue_, signal_);
  const bool otherFinished = finish(other);
  // Taken before the release; afterwards the slow job could finish and this would prove nothing.
  const bool slowStillWriting = !slow->isDone();
  disk.release();
  ASSERT_TRUE(finish(slow));
  ASSERT_TRUE(held);
  EXPECT_TRUE(otherFinished);
  EXPECT_TRUE(slowStillWriting);
  EXPECT_FALSE(other->error());
  EXPECT_EQ(readFile(staged(otherItem)), otherBytes);
  EXPECT_FALSE(slow->error());
  EXPECT_EQ(readFile(staged(slowItem)), bytes_);
}

TEST_F(DownloadJobTest, CancelBeforeTheRequestMakesNone) {
  GatedFilesystem gated;
  auto job = DownloadJob::create(item(), gated, queue_, signal_);
  // The job now stands in its look at the staged file, before a request, so the cancel comes at a
  // known point and not by luck of timing.
  gated.waitUntilEntered();
  job->cancel();
  gated.open();
  ASSERT_TRUE(finish(job));
  // Done: the caller may let its objects go, whichever thread the job itself ends on.
  gated.close();
  EXPECT_FALSE(job->error());
  // Watches the job without keeping it alive. Another thread may hold the last reference for a
  // moment after isDone(), so the loop allows up to 5 seconds for it to go.
  const std::weak_ptr<DownloadJob> ending = job;
  job.reset();
  for (int i = 0; i < 500 && !ending.expired(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(ending.expired());
  // Read after the job is destroyed, when it can make no further calls, so 0 is final.
  EXPECT_EQ(gated.lateCalls(), 0);
  EXPECT_TRUE(service_.journal().empty());
}

TEST_F(DownloadJobTest, CancelDuringTheTransferEndsWithoutError) {
  DeliveryFault slow;
  slow.bytesPerSecond = 20000;  // ten seconds for the whole content
  service_.setFault(Host::First, path_, slow);
  const DownloadItem planned = item();
  auto job = DownloadJob::create(planned, fs_, queue_, signal_);
  // Waits up to 4 seconds for the first bytes, so that the cancel falls inside the transfer and
  // not before it.
  for (int i = 0; i < 400 && job->bytesWritten() == 0; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_GT(job->bytesWritten(), 0u);
  job->cancel();
  ASSERT_TRUE(finish(job));
  EXPECT_FALSE(job->error());
  // A size below the full content shows that the cancel cut the transfer short. The partial file
  // stays in place.
  EXPECT_LT(std::filesystem::file_size(staged(planned)), bytes_.size());
}

TEST_F(DownloadJobTest, GoneQueueEndsWithInternalError) {
  // A weak_ptr that was never set locks to null, just as one whose queue has been destroyed. The
  // job must then still reach isDone(), with an error, and not leave its caller waiting.
  std::weak_ptr<varnok::net::NetQueue> gone;
  auto job = DownloadJob::create(item(), fs_, gone, signal_);
  ASSERT_TRUE(finish(job));
  ASSERT_TRUE(job->error());
  EXPECT_EQ(job->error()->error, LaunchErrors::INTERNAL_ERROR);
  EXPECT_TRUE(log_.contains("The NetQueue object is no longer available"));
  EXPECT_TRUE(service_.journal().empty());
}

}  // namespace
}  // namespace lanyte
