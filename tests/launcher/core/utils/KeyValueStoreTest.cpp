/*
 * Exercises a string store kept in a JSON file, using real files in a temporary home. The store
 * loads when it is constructed, saves changes after a delay with the help of an event thread, and
 * writes what is still pending when it is destroyed, so the tests destroy it before they look at
 * the file. A table of file texts pins down which contents load and which breadcrumb and report a
 * refusal leaves.
 */
#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "common/src/threading/EventThread.h"
#include "launcher/core/utils/KeyValueStore.h"
#include "tests/launcher/core/utils/PersistenceTestBase.h"

namespace util {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using varnok::filesystem::fs_operation;
using varnok::filesystem::path;

class KeyValueStoreTest : public EventThreadPersistenceTest {
 protected:
  // The default delay of one hour keeps the timer from firing during a test, so a write seen with
  // it comes from the store's destruction.
  std::unique_ptr<KeyValueStore> makeStore(std::chrono::nanoseconds delay = 1h,
                                           std::optional<std::string> header = std::nullopt) {
    return std::make_unique<KeyValueStore>(faulty_, eventThread_, file_, delay, std::move(header));
  }
  // Counts the renames that put a save in place. Text placed by writeText goes through a plain
  // stream, not faulty_, and is not counted.
  unsigned saves() const { return faulty_.calls(fs_operation::rename, file_); }

  path file_ = dir_ / "launcher_ui_state.json";
};

// The store's callers (the UI thread among them) never wait for the disk: while the saver's
// write waits in its fsync, set() and get() return.
TEST_F(KeyValueStoreTest, GetAndSetReturnWhileAWriteWaitsForTheDisk) {
  auto store = makeStore(0ms);
  // The hold must be in force before set(), because with a delay of 0 ms the write could otherwise
  // pass its flush unnoticed.
  faulty_.hold(fs_operation::flush_file);
  store->set("a", "1");
  // Without this wait the calls below could finish before the write starts, and the test would
  // prove nothing.
  ASSERT_TRUE(faulty_.wait_for_held_call(10s)) << "the timed write never reached its flush";
  // Run on another thread so that a blocked store shows up as a timeout instead of hanging the
  // test.
  auto calls = std::async(std::launch::async, [&] {
    store->set("a", "2");
    return store->get("a");
  });
  EXPECT_EQ(calls.wait_for(10s), std::future_status::ready) << "the store waited for the write";
  // Released before get(): had the store been waiting for the write, the future would otherwise
  // never become ready.
  faulty_.release_held();
  EXPECT_EQ(calls.get(), "2");
  store.reset();
  // The held write already carried "1", so "2" can reach the file only through a further save.
  EXPECT_EQ(parse(readText(file_))["data"]["a"], "2");
}

struct LoadCase {
  const char* name;
  const char* text;  // null: no file
  bool loads;
  const char* crumb;  // empty: no breadcrumb at all
  // Whether the crumb's text is also in a report; a missing or invalid "data" leaves just the
  // breadcrumb.
  bool reported;
};

class KeyValueStoreLoadTest : public KeyValueStoreTest,
                              public ::testing::WithParamInterface<LoadCase> {};

TEST_P(KeyValueStoreLoadTest, LoadsOrStartsEmpty) {
  const LoadCase& c = GetParam();
  if (c.text != nullptr)
    writeText(file_, c.text);
  auto store = makeStore();
  EXPECT_EQ(store->loaded(), c.loads);
  if (c.loads) {
    EXPECT_EQ(store->get("a"), "1");
  } else {
    EXPECT_EQ(store->get("a"), std::nullopt) << "nothing of a refused file is kept";
  }
  if (*c.crumb == '\0') {
    EXPECT_THAT(breadcrumbs(), IsEmpty());
  } else {
    EXPECT_TRUE(crumbed(c.crumb)) << c.crumb;
  }
  // Every string contains the empty one, so reported("") is true once any event exists. The second
  // condition makes the left side false for rows without a crumb.
  EXPECT_EQ(reported(c.crumb) && *c.crumb != '\0', c.reported);
  store.reset();
  EXPECT_EQ(saves(), 0u) << "loading never rewrites the file";
}

// The version must be the number 1: the text "1", a missing version and an array as root all end
// in the same message. One bad item refuses the whole file, so in ItemNotText the good "a" is not
// readable either.
INSTANTIATE_TEST_SUITE_P(
    Table,
    KeyValueStoreLoadTest,
    ::testing::Values(
        LoadCase{"Valid", R"({"data": {"a": "1", "b": "2"}, "formatVersion": 1})", true, "", false},
        LoadCase{"Missing", nullptr, false, "", false},
        LoadCase{"NewerFormat", R"({"data": {"a": "1"}, "formatVersion": 2})", false,
                 "Failed to parse state file: version missing or unknown", true},
        LoadCase{"NoFormat", R"({"data": {"a": "1"}})", false,
                 "Failed to parse state file: version missing or unknown", true},
        LoadCase{"FormatAsText", R"({"data": {"a": "1"}, "formatVersion": "1"})", false,
                 "Failed to parse state file: version missing or unknown", true},
        LoadCase{"RootNotObject", R"([1])", false,
                 "Failed to parse state file: version missing or unknown", true},
        LoadCase{"NoData", R"({"formatVersion": 1})", false,
                 "Failed to parse state file: data missing or invalid", false},
        LoadCase{"DataNotObject", R"({"data": [], "formatVersion": 1})", false,
                 "Failed to parse state file: data missing or invalid", false},
        LoadCase{"ItemNotText", R"({"data": {"a": "1", "b": 2}, "formatVersion": 1})", false,
                 "Failed to parse state file: data item invalid", true},
        LoadCase{"NotJson", R"({"data": )", false, "Failed to parse file", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyValueStoreTest, ChangesAreSavedAndLoadBack) {
  {
    // An empty header is still a header: the file then begins with the line "#$" ahead of the
    // JSON.
    auto store = makeStore(10ms, "");
    store->set("theme", "dark");
    store->set("lang", "fr");
    ASSERT_EQ(store->get("theme"), "dark");
  }
  const std::string text = readText(file_);
  EXPECT_EQ(text.rfind("#$\n", 0), 0u);
  // Made without a header, yet it loads the file, so reading does not depend on the header
  // argument.
  auto store = makeStore();
  EXPECT_TRUE(store->loaded());
  EXPECT_EQ(store->get("theme"), "dark");
  EXPECT_EQ(store->get("lang"), "fr");
}

TEST_F(KeyValueStoreTest, WrittenFormat) {
  auto store = makeStore();
  store->set("k", "v");
  store.reset();
  EXPECT_EQ(parse(readText(file_)), parse(R"({"data": {"k": "v"}, "formatVersion": 1})"));
}

TEST_F(KeyValueStoreTest, UnchangedValueOrMissingKeySavesNothing) {
  writeText(file_, R"({"data": {"a": "1"}, "formatVersion": 1})");
  auto store = makeStore();
  // "a" already holds "1" and "missing" does not exist, so nothing is pending when the store is
  // destroyed.
  store->set("a", "1");
  store->remove("missing");
  store.reset();
  EXPECT_EQ(saves(), 0u);
}

TEST_F(KeyValueStoreTest, RemovingTheLastEntrySavesAnEmptyDataObject) {
  writeText(file_, R"({"data": {"a": "1"}, "formatVersion": 1})");
  auto store = makeStore();
  store->remove("a");
  EXPECT_EQ(store->get("a"), std::nullopt);
  store.reset();
  // "data" has to stay an object when it is empty, since a file without one is refused; the reload
  // below confirms that this one is accepted.
  EXPECT_EQ(parse(readText(file_)), parse(R"({"data": {}, "formatVersion": 1})"));
  store = makeStore();
  EXPECT_TRUE(store->loaded());
  EXPECT_THAT(breadcrumbs(), IsEmpty());
}

TEST_F(KeyValueStoreTest, DestroyedWithinTheDelayStillWritesTheChange) {
  auto store = makeStore(5s);
  store->set("a", "1");
  store.reset();
  EXPECT_EQ(parse(readText(file_))["data"]["a"], "1");
}

// A refused file (here a newer format) is not lost to the first change.
TEST_F(KeyValueStoreTest, RefusedFileIsKeptAsideBeforeTheFirstChangeIsSaved) {
  const std::string newer = R"({"data": {"a": "1"}, "formatVersion": 2})";
  writeText(file_, newer);
  auto store = makeStore();
  store->set("b", "2");
  store.reset();
  const std::vector<std::string> names = list(dir_);
  ASSERT_THAT(names, SizeIs(2));
  EXPECT_EQ(names[0], "launcher_ui_state.json");
  EXPECT_EQ(readText(dir_ / names[1]), newer);
  EXPECT_EQ(parse(readText(file_))["data"]["b"], "2");
}

TEST_F(KeyValueStoreTest, ConcurrentChangesAllArrive) {
  auto store = makeStore(1ms);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 50; ++n) {
        store->set("k" + std::to_string(t) + "-" + std::to_string(n), std::to_string(n));
        store->get("k0-0");
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  store.reset();
  // 4 threads with 50 distinct keys each make 200 entries; a lost change would leave fewer.
  EXPECT_EQ(parse(readText(file_))["data"].size(), 200u);
}

}  // namespace
}  // namespace util
