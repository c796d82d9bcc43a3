/*
 * Exercises a TreatmentTagsStorage against a real file in the test directory and the one
 * TreatmentTags store that all accesses share. SetUp fills that store with stale values, so a load
 * that should replace or clear them cannot pass by finding it empty. The table cases write a file,
 * call load() and check its result, the notification, the tags and the log. The other tests go
 * through start(), which loads and from then on saves each change until the storage is destroyed.
 */
#include <gmock/gmock.h>

#include "launcher/core/model/RegisterModelTypes.h"
#include "launcher/core/model/TreatmentTags.h"
#include "launcher/core/model/TreatmentTagsStorage.h"
#include "tests/launcher/core/utils/PersistenceTestBase.h"

namespace model {
namespace {

using ::testing::ElementsAre;

class TreatmentTagsStorageTest : public PersistenceTestBase {
 protected:
  // Runs once for each suite built on this fixture, the plain and the parameterised one, so
  // registration has to tolerate a repeat in one process.
  static void SetUpTestSuite() { registerModelTypes(); }
  void SetUp() override {
    PersistenceTestBase::SetUp();
    TreatmentTags::WriteAccess access;
    // The store outlives a single test, so it is reset whole before the two stale fields are set.
    access.get() = TreatmentTags();
    access.get().tags = {"stale"};
    access.get().entityTag = "\"old\"";
  }

  static TreatmentTags current() {
    TreatmentTags::WriteAccess access;
    return access.peek();
  }

  // These initialisers run before SetUp, so dir_ and real_ must be ready once the base is
  // constructed. The name must match the file the storage picks inside dir_.
  varnok::filesystem::path file_ = dir_ / "treatment_tags.json";
  TreatmentTagsStorage storage_{real_, dir_};
};

struct LoadCase {
  const char* name;
  const char* text;  // null: no file
  bool loads;
  std::vector<std::string> tags;  // after the load
  const char* logged;             // a log record holds it
};
// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const LoadCase& c, std::ostream* out) {
  *out << c.name;
}

class TreatmentTagsLoadTest : public TreatmentTagsStorageTest,
                              public ::testing::WithParamInterface<LoadCase> {};

// Every load notifies the store's listeners; a file that does not load clears the tags.
TEST_P(TreatmentTagsLoadTest, LoadsOrClearsTheTags) {
  const LoadCase& c = GetParam();
  if (c.text != nullptr)
    writeText(file_, c.text);
  int notified = 0;
  // With false, subscribing must not itself call the listener, or the count below would be 2.
  const Subscription listening =
      TreatmentTags::subscribe([&](const TreatmentTags&) { ++notified; }, false);
  EXPECT_EQ(storage_.load(), c.loads);
  EXPECT_EQ(notified, 1);
  const TreatmentTags tags = current();
  EXPECT_EQ(tags.tags, c.tags);
  EXPECT_EQ(tags.entityTag, c.loads ? tags.entityTag : "");
  if (*c.logged != '\0') {
    EXPECT_TRUE(logged(c.logged)) << c.logged;
  }
  // Checked both ways: the message must appear when the load fails and must not appear when it
  // succeeds.
  EXPECT_EQ(logged("Unable to load treatment tags. Clearing current tags..."), !c.loads);
}

// A file without a version counts as version 0 and is upgraded, while 3 is above the current 2 and
// is refused. The four failing cases each stop for another cause and must log their own reason.
INSTANTIATE_TEST_SUITE_P(
    Files,
    TreatmentTagsLoadTest,
    ::testing::Values(
        LoadCase{"VersionZeroIsUpgraded", R"({"tags": ["a"]})", true, {"a"}, ""},
        LoadCase{"Current",
                 R"({"entityTag": "\"e1\"", "tags": ["a", "b"], "version": 2})",
                 true,
                 {"a", "b"},
                 ""},
        LoadCase{"ExtraMemberIsAWarning",
                 R"({"tags": ["a"], "extra": 1, "version": 2})",
                 true,
                 {"a"},
                 "extra"},
        LoadCase{"Missing", nullptr, false, {}, "doesn't exist"},
        LoadCase{"Newer",
                 R"({"tags": ["a"], "version": 3})",
                 false,
                 {},
                 "Data version 3 is greater than current version 2 but we don't support "
                 "downgrading."},
        LoadCase{"TagsNotAList", R"({"tags": "a", "version": 2})", false, {}, "Expected array"},
        LoadCase{"NotJson", "{tags", false, {}, "Unable to parse contents of"}),
    [](const auto& info) { return std::string(info.param.name); });

// The raw text is compared, so even a rewrite with equal JSON but other spacing or members would
// fail.
TEST_F(TreatmentTagsStorageTest, TheUpgradedLoadDoesNotRewriteTheFile) {
  writeText(file_, R"({"tags": ["a"]})");
  storage_.start();
  EXPECT_EQ(current().entityTag, "");
  EXPECT_EQ(readText(file_), R"({"tags": ["a"]})");
}

// Once started, a change of the store is on disk when the change ends; after the storage is
// gone, changes are no longer written.
TEST_F(TreatmentTagsStorageTest, ChangesAfterStartAreSavedUntilTheStorageGoes) {
  {
    TreatmentTagsStorage storage(real_, dir_);
    storage.start();
    // Starting without a file clears the tags, and that change must not create the file.
    EXPECT_FALSE(exists(file_));
    {
      // The inner scope matters: the save happens when this access is destroyed, before the file
      // is read below.
      TreatmentTags::WriteAccess access;
      access.get().tags = {"x", "y"};
      access.get().entityTag = "\"e2\"";
    }
    const Json::Value saved = parse(readText(file_));
    EXPECT_EQ(saved["version"], 2);
    EXPECT_EQ(saved["entityTag"], "\"e2\"");
    EXPECT_EQ(saved["tags"].size(), 2u);
    storage.start();  // a second start does not subscribe twice
  }
  // This text is not JSON, so a save through a subscription left behind would be sure to replace
  // it.
  writeText(file_, "kept");
  {
    TreatmentTags::WriteAccess access;
    access.get().tags = {"z"};
  }
  EXPECT_EQ(readText(file_), "kept");
}

}  // namespace
}  // namespace model
