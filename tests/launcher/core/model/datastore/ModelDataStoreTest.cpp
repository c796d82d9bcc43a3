/*
 * Tests which source answers ModelDataStore::get(): the memory, the fetcher or the copy persisted
 * in launcher_gamer_pics.json. open() gives each store the fixture's hand-moved clock, and
 * fetcher() counts its calls, so a test can tell a remembered value from a fetched one. Destroying
 * a store writes its pending save, so tests drop one store before they read the file or open the
 * next.
 */
#include "launcher/core/model/ModelDataStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/threading/EventThread.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/support/environment/TemporaryHome.h"
#include "tests/support/json/JsonTestSupport.h"

namespace {

using Bytes = std::vector<char>;
using Store = ModelDataStore<Bytes>;
using namespace std::chrono_literals;

class ModelDataStoreTest : public ::testing::Test {
 protected:
  ModelDataStoreTest() {
    std::filesystem::create_directories(home.workDirectory());
    eventThread->start();
  }
  // Tests hold their stores in locals or temporaries, so these are gone, with their last save
  // written, before the thread stops.
  ~ModelDataStoreTest() override { eventThread->stop(); }

  std::unique_ptr<Store> open() {
    auto store = std::make_unique<Store>(&filesystem, file, eventThread);
    // The clock reads the member at each call, so adding to now moves the time of a store that is
    // already open.
    store->setClockForTesting([this] { return now; });
    return store;
  }
  // A fetcher that counts its calls and answers `answer`.
  Store::Fetcher fetcher(std::optional<Bytes> answer) {
    return [this, answer](std::string) {
      ++fetches;
      return answer;
    };
  }
  Json::Value fileJson() const {
    std::ifstream in(home.workDirectory() / "launcher_gamer_pics.json");
    std::ostringstream text;
    text << in.rdbuf();
    return json_test::parsed(text.str());
  }
  void writeFile(const std::string& text) const {
    std::ofstream(home.workDirectory() / "launcher_gamer_pics.json") << text;
  }

  // Must stay above file, whose initialiser uses the home: members are built in declaration order.
  testsupport::TemporaryHome home;
  testsupport::LogCapture log;
  varnok::filesystem::posix_filesystem filesystem;
  varnok::filesystem::path file{(home.workDirectory() / "launcher_gamer_pics.json").string()};
  std::shared_ptr<EventThread> eventThread = EventThread::create();
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  int fetches = 0;
  // The zero and the 0xFF byte would expose a store that treats the picture as text.
  const Bytes picture{'\x89', 'P', 'N', 'G', '\0', '\xFF'};
};

TEST_F(ModelDataStoreTest, MemoryAnswersForADayThenTheFetcherAgain) {
  auto store = open();
  struct Step {
    std::chrono::seconds after;
    int fetches;
  };
  // An entry aged exactly 86400 seconds still answers, and one second more brings a second fetch.
  // The hit at 86400 did not extend its life, as age runs from the fetch. The new entry then
  // answers an hour later.
  const Step steps[] = {{0s, 1}, {0s, 1}, {86400s, 1}, {1s, 2}, {3600s, 2}};
  for (const Step& step : steps) {
    now += step.after;
    EXPECT_EQ(store->get("2535400000000001", fetcher(picture)), picture);
    EXPECT_EQ(fetches, step.fetches);
  }
  EXPECT_EQ(store->get("2535400000000002", fetcher(picture)), picture);
  EXPECT_EQ(fetches, 3);
}

TEST_F(ModelDataStoreTest, FailedFetchAnswersWithThePersistedCopyOfAnEarlierRun) {
  open()->get("k", fetcher(picture));  // the store writes its pending save when it goes
  auto later = open();
  EXPECT_EQ(later->get("k", fetcher(std::nullopt)), picture);
  EXPECT_EQ(later->get("other", fetcher(std::nullopt)), std::nullopt);
  // A persisted copy does not enter the memory: the fetcher is asked every time.
  EXPECT_EQ(later->get("k", fetcher(std::nullopt)), picture);
  // One fetch in the first run and three in the second: the fetcher is asked before the persisted
  // copy is used.
  EXPECT_EQ(fetches, 4);
}

TEST_F(ModelDataStoreTest, PersistedValueIsAStringOfSignedBytes) {
  open()->get("k", fetcher(Bytes{'\x01', '\xFF', '\x80', '\x7F'}));
  const Json::Value json = fileJson();
  EXPECT_EQ(json["formatVersion"], 1);
  ASSERT_TRUE(json["data"]["k"].isString());
  // The value is JSON text inside a JSON string, so it is parsed a second time. 0xFF is stored as
  // -1 and 0x80 as -128.
  EXPECT_TRUE(json_test::jsonEq(json_test::parsed(json["data"]["k"].asString()),
                                json_test::parsed("[1, -1, -128, 127]")));
}

TEST_F(ModelDataStoreTest, RemoveForgetsMemoryAndFile) {
  auto store = open();
  store->get("k", fetcher(picture));
  store->get("keep", fetcher(picture));
  store->remove("k");
  // The failing fetcher would let any copy left in the file show up as the answer.
  EXPECT_EQ(store->get("k", fetcher(std::nullopt)), std::nullopt);
  EXPECT_EQ(fetches, 3);
  store.reset();
  EXPECT_FALSE(fileJson()["data"].isMember("k"));
  EXPECT_TRUE(fileJson()["data"].isMember("keep"));
}

TEST_F(ModelDataStoreTest, PersistedValueThatDoesNotReadGivesNothing) {
  // In order: a number too large for a signed byte, an element that is no number, an object
  // instead of a list, and broken JSON.
  const char* stored[] = {R"([1, 300])", R"(["a"])", R"({"a": 1})", R"([1,)"};
  for (const char* text : stored) {
    Json::Value document;
    document["formatVersion"] = 1;
    document["data"]["k"] = text;
    writeFile(json_test::canonical(document));
    // The log gathers over the whole loop, so each text is checked by the increase of one.
    const std::size_t before = log.count("Failed to parse json");
    EXPECT_EQ(open()->get("k", fetcher(std::nullopt)), std::nullopt) << text;
    EXPECT_EQ(log.count("Failed to parse json"), before + 1) << text;
    // The text stays as it was.
    EXPECT_EQ(fileJson()["data"]["k"], text);
  }
}

// Nothing is remembered for the key, so get() reaches the empty std::function, and the exception
// of that call must pass through to the caller.
TEST_F(ModelDataStoreTest, EmptyFetcherThrows) {
  auto store = open();
  EXPECT_THROW(store->get("k", Store::Fetcher()), std::bad_function_call);
}

}  // namespace
