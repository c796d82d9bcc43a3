#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "common/src/threading/EventThread.h"
#include "launcher/core/utils/ASyncFileSaver.h"
#include "launcher/platform/dpapi/DataProtection.h"
#include "tests/launcher/core/utils/PersistenceTestBase.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::SizeIs;
using varnok::filesystem::fs_operation;
using varnok::filesystem::path;

class ASyncFileSaverTest : public EventThreadPersistenceTest {
 protected:
  std::unique_ptr<ASyncFileSaver> makeSaver(std::chrono::nanoseconds delay,
                                            std::optional<std::string> header = std::nullopt,
                                            bool protect = false) {
    return std::make_unique<ASyncFileSaver>(target_, faulty_, eventThread_, delay,
                                            std::move(header), protect);
  }
  static Json::Value document(int n) {
    Json::Value value;
    value["n"] = n;
    return value;
  }
  unsigned renames() const { return faulty_.calls(fs_operation::rename, target_); }

  path target_ = dir_ / "state.json";
};

TEST_F(ASyncFileSaverTest, BurstOfSavesGivesOneWriteOfTheLastDocument) {
  auto saver = makeSaver(1s);  // far longer than the burst, even on a loaded machine
  for (int n = 0; n < 10; ++n)
    saver->save(document(n));
  ASSERT_TRUE(eventually([&] { return exists(target_); })) << "the delayed write never came";
  saver.reset();
  EXPECT_EQ(renames(), 1u);
  EXPECT_EQ(parse(readText(target_)), document(9));
  EXPECT_THAT(list(dir_), ElementsAre("state.json"));
  EXPECT_EQ(mode(target_), 0600u);
}

// A change within the delay moves the write to a delay after that change: once the first
// change's deadline has passed, nothing is on disk yet. The look only counts when it ended before
// the second change's deadline; a machine too slow for that makes the round inconclusive and it
// is tried again.
TEST_F(ASyncFileSaverTest, ChangesWithinTheDelayPostponeTheWrite) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kDelay = 600ms;
  bool conclusive = false;
  for (int round = 0; round < 5 && !conclusive; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove(target_.string());
    auto saver = makeSaver(kDelay);
    saver->save(document(1));
    const Clock::time_point firstSaved = Clock::now();
    std::this_thread::sleep_for(kDelay / 2);
    const Clock::time_point secondSaving = Clock::now();
    saver->save(document(2));
    std::this_thread::sleep_until(firstSaved + kDelay + kDelay / 4);
    const bool writtenEarly = exists(target_);
    if (Clock::now() < secondSaving + kDelay) {
      conclusive = true;
      EXPECT_FALSE(writtenEarly) << "the write came at the first change's deadline";
    }
    ASSERT_TRUE(eventually([&] { return exists(target_); })) << "the delayed write never came";
    saver.reset();
    EXPECT_EQ(parse(readText(target_)), document(2));
  }
  EXPECT_TRUE(conclusive) << "never looked between the two deadlines";
}

TEST_F(ASyncFileSaverTest, NullDocumentIsIgnored) {
  auto saver = makeSaver(1ms);
  saver->save(Json::Value());
  saver->saveNow(Json::Value());
  saver.reset();
  EXPECT_FALSE(exists(target_));
  EXPECT_EQ(faulty_.calls(fs_operation::open_file), 0u);
}

TEST_F(ASyncFileSaverTest, DestructionWritesThePendingDocument) {
  auto saver = makeSaver(1h);
  saver->save(document(5));
  saver.reset();
  EXPECT_EQ(parse(readText(target_)), document(5));
}

TEST_F(ASyncFileSaverTest, SaveNowWritesOnTheCallingThread) {
  auto saver = makeSaver(1h);
  saver->saveNow(document(6));
  EXPECT_EQ(parse(readText(target_)), document(6));
}

// Saving what the file holds already writes nothing: neither a second save of one document
// nor a later start that saves the document it loaded, sealed or not.
TEST_F(ASyncFileSaverTest, ADocumentTheFileHoldsAlreadyIsNotWrittenAgain) {
  for (const bool protect : {false, true}) {
    std::filesystem::remove(target_.string());
    auto saver = makeSaver(1h, std::nullopt, protect);
    saver->saveNow(document(1));
    const unsigned written = renames();
    saver->saveNow(document(1));
    EXPECT_EQ(renames(), written) << protect;
    auto nextStart = makeSaver(1h, std::nullopt, protect);
    ASSERT_EQ(nextStart->load(), document(1)) << protect;
    nextStart->saveNow(document(1));
    EXPECT_EQ(renames(), written) << protect;
    nextStart->saveNow(document(2));
    EXPECT_EQ(renames(), written + 1) << protect;
  }
}

TEST_F(ASyncFileSaverTest, LinkAtTheTargetStays) {
  const path shared = path(root_) / "shared.json";
  writeText(shared, "{}");
  ASSERT_EQ(symlink(shared.string().c_str(), target_.string().c_str()), 0);
  auto saver = makeSaver(1h);
  saver->saveNow(document(8));
  std::error_code ec;
  EXPECT_EQ(real_.symlink_status(target_, ec).type, varnok::filesystem::file_type::symlink);
  EXPECT_EQ(parse(readText(shared)), document(8));
}

TEST_F(ASyncFileSaverTest, MissingDirectoryIsCreatedPrivately) {
  target_ = dir_ / "sub" / "state.json";
  auto saver = makeSaver(1h);
  saver->saveNow(document(1));
  EXPECT_EQ(parse(readText(target_)), document(1));
  EXPECT_EQ(mode(dir_ / "sub"), 0700u);
}

TEST_F(ASyncFileSaverTest, LoadOfMissingFileLogsNothing) {
  auto saver = makeSaver(1h);
  EXPECT_FALSE(saver->load());
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(breadcrumbs().empty());
}

TEST_F(ASyncFileSaverTest, LoadOfUnreadableFileLogsAndReports) {
  writeText(target_, "{}");
  inject(fs_operation::open_file, std::errc::permission_denied);
  auto saver = makeSaver(1h);
  EXPECT_FALSE(saver->load());
  EXPECT_TRUE(crumbed("Failed to read file: /.../state.json: Permission denied"));
  EXPECT_TRUE(reported("Failed to read file"));
}

struct LoadCase {
  const char* name;
  const char* text;
  bool loads;
  const char* crumb;
};

// Deeper than the JSON reader goes: it gives up by throwing.
const std::string kNestedTooDeeply(5000, '[');

class ASyncFileSaverLoadTest : public ASyncFileSaverTest,
                               public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ASyncFileSaverLoadTest, Loads) {
  writeText(target_, GetParam().text);
  auto saver = makeSaver(1h);
  const std::optional<Json::Value> loaded = saver->load();
  ASSERT_EQ(loaded.has_value(), GetParam().loads);
  if (loaded) {
    EXPECT_EQ((*loaded)["a"], 1);
  } else {
    EXPECT_TRUE(reported("Failed to parse file as JSON"));
  }
  if (*GetParam().crumb != '\0') {
    EXPECT_TRUE(crumbed(GetParam().crumb));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    ASyncFileSaverLoadTest,
    ::testing::Values(LoadCase{"Plain", R"({"a": 1})", true, ""},
                      LoadCase{"WithComment", "// note\n{\"a\": 1}", true, ""},
                      LoadCase{"WithHeader", "#$\nsome header\n$#\n{\"a\": 1}", true, ""},
                      LoadCase{"HeaderWithoutJson", "#$\nsome header\n$#\n", false,
                               "Failed to find header ending in file: /.../state.json"},
                      LoadCase{"NotJson", "{\"a\": ", false,
                               "Failed to parse file /.../state.json as JSON"},
                      LoadCase{"NestedTooDeeply", kNestedTooDeeply.c_str(), false,
                               "Failed to parse file /.../state.json as JSON"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ASyncFileSaverTest, NewFileGetsTheDefaultHeader) {
  auto saver = makeSaver(1h, "");
  saver->saveNow(document(1));
  EXPECT_THAT(readText(target_),
              ::testing::StartsWith(std::string("#$\n") + ASyncFileSaver::kDefaultHeader +
                                    "\n$#\n{\n  \"n\" : 1\n}"));
  EXPECT_EQ(saver->load(), document(1));
}

// A file an editor saved with a byte-order mark loads as the same document, header and all,
// instead of being moved aside as bad.
TEST_F(ASyncFileSaverTest, AByteOrderMarkIsNotPartOfTheDocument) {
  auto saver = makeSaver(1h, "my header");
  for (const char* text : {"\xEF\xBB\xBF{\"n\": 3}", "\xEF\xBB\xBF#$\nmy header\n$#\n{\"n\": 3}"}) {
    writeText(target_, text);
    EXPECT_EQ(saver->load(), document(3)) << text;
  }
  saver.reset();
  EXPECT_THAT(list(dir_), ElementsAre("state.json"));
}

TEST_F(ASyncFileSaverTest, FileLoadedWithoutHeaderIsRewrittenWithoutOne) {
  writeText(target_, R"({"n": 0})");
  auto saver = makeSaver(1h, "my header");
  ASSERT_TRUE(saver->load());
  saver->saveNow(document(1));
  EXPECT_EQ(readText(target_).rfind("{", 0), 0u);
  writeText(target_, "#$\nold\n$#\n{}");
  ASSERT_TRUE(saver->load());
  saver->saveNow(document(2));
  EXPECT_EQ(readText(target_).rfind("#$\nmy header\n$#\n{", 0), 0u);
}

TEST_F(ASyncFileSaverTest, ProtectedFileSealsTheWholeTextAndLoadsBack) {
  auto saver = makeSaver(1h, "", true);
  saver->saveNow(document(7));
  const std::string sealed = readText(target_);
  EXPECT_EQ(sealed.rfind("QMLP1", 0), 0u);
  std::string plain;
  ASSERT_FALSE(platform::dpapi::unprotectData(sealed, plain));
  EXPECT_EQ(plain.rfind("#$\n", 0), 0u);
  EXPECT_EQ(makeSaver(1h, "", true)->load(), document(7));
}

TEST_F(ASyncFileSaverTest, ProtectedFileOfAnotherUserIsNotLoadedAndKeptAside) {
  makeSaver(1h, std::nullopt, true)->saveNow(document(1));
  const std::string sealed = readText(target_);
  setenv("XDG_DATA_HOME", (root_ + "/another-user").c_str(), 1);
  auto saver = makeSaver(1h, std::nullopt, true);
  EXPECT_FALSE(saver->load());
  EXPECT_TRUE(reported("Failed to read file"));
  saver->saveNow(document(2));
  const std::vector<std::string> names = list(dir_);
  ASSERT_THAT(names, SizeIs(2));
  EXPECT_EQ(readText(dir_ / names[1]), sealed);
}

// With the key damaged nothing can be sealed: the file that did not load stays in place, where
// the next start (with the key repaired) finds it.
TEST_F(ASyncFileSaverTest, UnloadableProtectedFileStaysWhileNothingCanBeSealed) {
  makeSaver(1h, std::nullopt, true)->saveNow(document(1));
  const std::string sealed = readText(target_);
  const path key =
      path(home_.root().string()) / "data" / "quillmere-launcher" / "file-protection.key";
  const std::string goodKey = readText(key);
  writeText(key, "damaged");
  auto saver = makeSaver(1h, std::nullopt, true);
  EXPECT_FALSE(saver->load());
  saver->saveNow(document(2));
  EXPECT_TRUE(logged("Failed to save /.../state.json"));
  EXPECT_THAT(list(dir_), ElementsAre("state.json"));
  EXPECT_EQ(readText(target_), sealed);
  writeText(key, goodKey);
  EXPECT_EQ(makeSaver(1h, std::nullopt, true)->load(), document(1));
}

TEST_F(ASyncFileSaverTest, UnloadableFileIsKeptAsideBeforeTheFirstWrite) {
  writeText(target_, "{ damaged");
  auto saver = makeSaver(1h);
  EXPECT_FALSE(saver->load());
  saver->saveNow(document(1));
  saver->saveNow(document(2));
  const std::vector<std::string> names = list(dir_);
  ASSERT_THAT(names, SizeIs(2));
  EXPECT_THAT(names[1], MatchesRegex(R"(state\.json\.bad-[0-9]{8}T[0-9]{6}Z)"));
  EXPECT_EQ(readText(dir_ / names[1]), "{ damaged");
  EXPECT_EQ(parse(readText(target_)), document(2));
}

TEST_F(ASyncFileSaverTest, FileThatLoadsOnALaterTryIsNotKeptAside) {
  writeText(target_, "{ damaged");
  auto saver = makeSaver(1h);
  EXPECT_FALSE(saver->load());
  writeText(target_, R"({"n": 0})");
  EXPECT_EQ(saver->load(), document(0));
  saver->saveNow(document(1));
  EXPECT_THAT(list(dir_), ElementsAre("state.json"));
}

TEST_F(ASyncFileSaverTest, OwnerRejectedFileIsKeptAsideBeforeTheFirstWrite) {
  writeText(target_, R"({"formatVersion": 9})");
  auto saver = makeSaver(1h);
  ASSERT_TRUE(saver->load());
  saver->keepLoadedFileAside();
  saver->saveNow(document(1));
  EXPECT_THAT(list(dir_), SizeIs(2));
}

// The rename is the last step: when it fails, the temporary file holds the document, the target
// keeps the old one, and the document stays pending, so the saver's end still writes it. The
// write runs on this thread and the retry is an hour away, so nothing moves while the test looks.
TEST_F(ASyncFileSaverTest, FailedRenameKeepsTheDocumentPending) {
  writeText(target_, R"({"n": 0})");
  inject(fs_operation::rename, std::errc::permission_denied, target_, 1);
  auto saver = makeSaver(1h);
  saver->saveNow(document(1));
  EXPECT_TRUE(logged("Couldn't rename /.../state.json."));
  EXPECT_TRUE(logged(".tmp: : (13) Permission denied"));
  EXPECT_TRUE(logged("Failed to save /.../state.json"));
  EXPECT_EQ(parse(readText(target_)), document(0));
  EXPECT_THAT(list(dir_), ElementsAre("state.json"));
  saver.reset();
  EXPECT_EQ(parse(readText(target_)), document(1));
  EXPECT_EQ(renames(), 2u);
  EXPECT_THAT(list(dir_), ElementsAre("state.json"));
}

// A timed write that fails is tried again after the delay, without further changes.
TEST_F(ASyncFileSaverTest, FailedRenameIsRetriedWithoutNewChanges) {
  inject(fs_operation::rename, std::errc::permission_denied, target_, 1);
  auto saver = makeSaver(50ms);
  saver->save(document(3));
  ASSERT_TRUE(eventually([&] { return exists(target_); }));
  EXPECT_EQ(parse(readText(target_)), document(3));
}

// A save that keeps failing is retried at growing intervals, not every delay.
TEST_F(ASyncFileSaverTest, RetriesBackOff) {
  inject(fs_operation::rename, std::errc::permission_denied, target_);
  auto saver = makeSaver(20ms);
  saver->save(document(1));
  std::this_thread::sleep_for(1500ms);
  const unsigned attempts = renames();
  EXPECT_GE(attempts, 1u);
  EXPECT_LE(attempts, 8u) << "one attempt per 20 ms delay would make about 75";
  saver.reset();  // the final attempt fails too; nothing re-arms
}

TEST_F(ASyncFileSaverTest, FailedFlushNeverReplacesTheTarget) {
  writeText(target_, R"({"n": 0})");
  inject(fs_operation::flush_file, std::errc::no_space_on_device);
  auto saver = makeSaver(1h);
  saver->saveNow(document(1));
  EXPECT_EQ(parse(readText(target_)), document(0));
  EXPECT_THAT(list(dir_), ElementsAre("state.json"));
  EXPECT_TRUE(logged("Couldn't save /.../state.json."));
  EXPECT_TRUE(logged(".tmp: : (28) No space left on device"));
  EXPECT_TRUE(logged("Failed to save /.../state.json"));
}

// A slow disk never stalls the owner: save() returns while the timed write waits in its fsync,
// and the document saved last is the one that ends on disk.
TEST_F(ASyncFileSaverTest, SaveReturnsWhileAWriteWaitsForTheDisk) {
  auto saver = makeSaver(0ms);
  faulty_.hold(fs_operation::flush_file);
  saver->save(document(1));
  ASSERT_TRUE(faulty_.wait_for_held_call(10s)) << "the timed write never reached its flush";
  auto saved = std::async(std::launch::async, [&] { saver->save(document(2)); });
  EXPECT_EQ(saved.wait_for(10s), std::future_status::ready) << "save() waited for the write";
  faulty_.release_held();
  saved.wait();
  saver.reset();
  EXPECT_EQ(parse(readText(target_)), document(2));
  EXPECT_THAT(list(dir_), ElementsAre("state.json"));
}

TEST_F(ASyncFileSaverTest, SavesFromManyThreadsEndWithOneCompleteDocument) {
  auto saver = makeSaver(1ms);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 200; ++n)
        saver->save(document(t * 1000 + n));
    });
  }
  for (auto& thread : threads)
    thread.join();
  saver.reset();
  const int n = parse(readText(target_))["n"].asInt();
  EXPECT_EQ(n % 1000, 199);
}

// A saver that outlives its event thread's run still writes on destruction, and its timer
// goes with the event thread.
TEST_F(ASyncFileSaverTest, SaverDestroyedAfterTheEventThreadStopped) {
  auto saver = makeSaver(1h);
  saver->save(document(4));
  eventThread_->stop();
  saver.reset();
  eventThread_.reset();
  EXPECT_EQ(parse(readText(target_)), document(4));
}

}  // namespace
