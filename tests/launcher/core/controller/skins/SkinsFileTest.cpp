// launcher_skins.json at start-up, the default skins, and how changes are written.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "common/src/build/Constants.h"
#include "tests/launcher/core/controller/skins/SkinTestBase.h"

namespace controller {
namespace {

using namespace std::chrono_literals;

// A complete skin object whose text starts with the brace. The ExtraKey row skips that first
// character to put another member in front, so the text must keep beginning with "{".
constexpr const char* kSkinJson =
    R"({"id":"skin_1","skinImage":"data:image/png;base64,QQ==","slim":false,)"
    R"("created":"2020-01-01T00:00:00.000Z","updated":"2020-01-01T00:00:00.000Z"})";

std::string fileOf(const std::string& members) {
  return "{" + members + "}";
}

// One start-up state of the file, with what must be loaded, logged and kept aside because of it.
struct LoadCase {
  const char* name;
  std::optional<std::string> content;  // none: no file
  std::vector<std::string> loaded;     // the custom skins' keys
  const char* logLine;                 // "" for none of the skins lines
  bool keptAside;                      // the next write renames the old file aside first
};

// GoogleTest finds this function by argument-dependent lookup and prints the case's name in
// failures instead of the raw bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* out) {
  *out << c.name;
}

class SkinsFileLoadTest : public SkinTestBase, public ::testing::WithParamInterface<LoadCase> {};

// Each case runs in two phases: the manager starts over the prepared file, then one save shows
// whether the old file is overwritten or kept aside.
TEST_P(SkinsFileLoadTest, LoadsWhatTheFileHolds) {
  const LoadCase& c = GetParam();
  // The file has to be there before the manager starts. A case without content leaves it absent,
  // which is a different case from a file holding an empty object.
  if (c.content)
    writeText(skinsFile(), *c.content);
  makeManager({.saveDelay = 50ms});

  // The skins come out of a std::map, so the keys arrive sorted and c.loaded has to list them in
  // that order.
  std::vector<std::string> keys;
  for (const auto& [key, skin] : storedCustomSkins())
    keys.push_back(key);
  EXPECT_EQ(keys, c.loaded);
  {
    // The block ends this access to the store before the manager is asked to save below.
    model::quillmere_java::Skins::WriteAccess skins;
    const auto& defaults = skins.peek().defaultSkins;
    // The size is asserted first because at() throws for a missing key.
    ASSERT_EQ(defaults.size(), 2u);
    EXPECT_EQ(defaults.at("harth").skinImage, std::string(defaultSkinTextureHarth));
    EXPECT_EQ(defaults.at("wenna").modelImage, std::string(defaultSkinPreviewWenna));
  }
  // An empty logLine has the terminating zero as its first character, so the else branch runs and
  // requires that no line mentions the skins file.
  if (*c.logLine)
    EXPECT_TRUE(logged(c.logLine)) << c.logLine;
  else
    EXPECT_FALSE(logged("skins file")) << "no skins-file line";
  EXPECT_EQ(writes(), 0u) << "loading writes nothing";
  if (!c.content) {
    EXPECT_FALSE(exists(skinsFile()));
  }

  // The first change writes the whole set; a rejected file is kept aside first.
  ASSERT_FALSE(manager_->saveSkin(skinData(customSkin("new", "data:image/png;base64,QQ=="))).error);
  // A file kept aside is renamed once more before the write.
  const auto others = [&] {
    std::size_t count = 0;
    // Searching from position 0 for a match at 0 is a starts-with test. The file's own name is
    // left out, so only longer names such as the file name plus a suffix count.
    for (const std::string& name : list(dir_))
      count += name != kSkinsFileName && name.rfind(kSkinsFileName, 0) == 0;
    return count;
  };
  // Moving the old file aside is a rename too: a rejected file gives 1 + 1 = 2 renames and one
  // other file, an accepted or missing one gives 0 + 1 = 1 and none.
  const std::size_t aside = c.keptAside ? 1u : 0u;
  ASSERT_TRUE(eventually([&] { return writes() == aside + 1 && others() == aside; }))
      << writes() << " renames, " << others() << " other files";
  const Json::Value written = parse(readText(skinsFile()));
  EXPECT_TRUE(written.isMember("new"));
  // What was loaded plus the new skin. In the SlimAsText case nothing was loaded, so 0 + 1 = 1:
  // the valid skin_1 is not in the new file either.
  EXPECT_EQ(written.size(), c.loaded.size() + 1);
  for (const std::string& key : c.loaded) {
    EXPECT_TRUE(written.isMember(key)) << key;
    EXPECT_FALSE(written[key].isMember("extra")) << "unknown keys are dropped";
  }
}

// The rows mark where the reader draws its lines: exactly "null" counts as no skins, but the same
// text with a line end is rejected; one bad skin rejects the whole file; and a skin is kept under
// its key in the file even when its id differs.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, SkinsFileLoadTest,
    ::testing::Values(
        LoadCase{"Missing", std::nullopt, {}, "Failed to read skins file: ", false},
        LoadCase{"EmptyObject", "{}", {}, "", false},
        LoadCase{"ExactlyNull", "null", {}, "", false},
        LoadCase{"NullAndLineEnd", "null\n", {}, "Expected object", true},
        LoadCase{"ExtraKey",
                 fileOf(R"("skin_1":{"extra":1,)" + std::string(kSkinJson + 1)),
                 {"skin_1"},
                 "Unknown key",
                 false},
        LoadCase{"SlimAsText",
                 fileOf(std::string(R"("skin_1":)") + kSkinJson +
                        R"(,"skin_2":{"id":"skin_2","slim":"yes"})"),
                 {},
                 "Failed to load skins file",
                 true},
        LoadCase{"NameDiffersFromId", fileOf(std::string(R"("mine":)") + kSkinJson), {"mine"}, "",
                 false},
        LoadCase{"NotJson", "{", {}, "Failed to parse json string", true}),
    [](const auto& info) { return std::string(info.param.name); });

// This runs once and without a parameter, so nothing in it may call GetParam().
TEST_F(SkinsFileLoadTest, TheDefaultSkinsAreOurOwnArtWithTheirIds) {
  struct Case {
    const model::quillmere_java::Skin& skin;
    const char* id;
    const char* name;
    bool slim;
    const char* created;
    std::string_view hash;
  };
  for (const Case& c :
       {Case{defaultSkinHarth, "harth", "Harth", false, "2011-11-18T03:16:21.357Z",
             defaultSkinTextureHashHarth},
        Case{defaultSkinWenna, "wenna", "Wenna", true, "2014-01-09T12:02:42.357Z",
             defaultSkinTextureHashWenna}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.skin.id, c.id);
    EXPECT_EQ(c.skin.name, std::optional<std::string>(c.name));
    EXPECT_EQ(c.skin.slim, c.slim);
    EXPECT_EQ(c.skin.created, c.created);
    EXPECT_EQ(c.skin.updated, c.created);
    // The hash is a string_view, which does not convert to std::string implicitly, hence the
    // explicit construction.
    EXPECT_EQ(c.skin.textureId, std::optional<std::string>(std::string(c.hash)));
    EXPECT_EQ(c.skin.textureId->size(), 64u);
    EXPECT_EQ(c.skin.skinImage.rfind(pngDataUrlPrefix, 0), 0u);
    EXPECT_FALSE(c.skin.capeId);
  }
}

class SkinsSavingTest : public SkinTestBase {};

// Both changes fall within one 600 ms delay, so the added skin must never reach the disk and only
// skin_1 from the prepared file remains.
TEST_F(SkinsSavingTest, ASaveAndADeleteWithinTheDelayWriteOnceTheStateAfterTheDelete) {
  writeText(skinsFile(), fileOf(std::string(R"("skin_1":)") + kSkinJson));
  makeManager({.saveDelay = 600ms});
  // The skin is saved with an empty id; the delete below uses the id that the manager returns.
  const auto saved = manager_->saveSkin(skinData(customSkin("", "data:image/png;base64,QUI=")));
  ASSERT_TRUE(saved.value);
  ASSERT_FALSE(manager_->deleteSkin(skinReference(saved.value->id)).error);
  ASSERT_TRUE(eventually([&] { return writes() == 1; }));
  // 800 ms is longer than the save delay, so a second write scheduled by either change would have
  // happened by the next check.
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(writes(), 1u);
  const Json::Value written = parse(readText(skinsFile()));
  EXPECT_EQ(written.getMemberNames(), std::vector<std::string>{"skin_1"});
}

TEST_F(SkinsSavingTest, DeletingTheLastCustomSkinIsWrittenAndStaysDeleted) {
  makeManager({.saveDelay = 50ms});
  const auto saved = manager_->saveSkin(skinData(customSkin("", "data:image/png;base64,QQ==")));
  // Waiting for the first write gives the delete a write of its own; otherwise both changes could
  // fall within one delay and be written together.
  ASSERT_TRUE(eventually([&] { return writes() == 1; }));
  ASSERT_FALSE(manager_->deleteSkin(skinReference(saved.value->id)).error);
  ASSERT_TRUE(eventually([&] { return writes() == 2; }));
  EXPECT_EQ(parse(readText(skinsFile())), Json::Value(Json::objectValue));

  // Stopping also empties the store in memory, so whatever the second manager shows must come from
  // the file.
  stopManager();
  makeManager({.saveDelay = 50ms});
  EXPECT_TRUE(storedCustomSkins().empty());
}

TEST_F(SkinsSavingTest, TwoChangesLessThanTheDelayApartGiveOneWriteADelayAfterTheSecond) {
  makeManager({.saveDelay = 600ms});
  manager_->saveSkin(skinData(customSkin("a", "data:image/png;base64,QQ==")));
  std::this_thread::sleep_for(360ms);
  manager_->saveSkin(skinData(customSkin("b", "data:image/png;base64,QQ==")));
  const auto second = std::chrono::steady_clock::now();
  // Counted from the first save this ends at about 360 + 400 = 760 ms: past the first deadline at
  // 600 ms, but before the second at 360 + 600 = 960 ms.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(writes(), 0u) << "the first change's deadline moved with the second";
  ASSERT_TRUE(eventually([&] { return writes() == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - second, 600ms);
  EXPECT_EQ(parse(readText(skinsFile())).size(), 2u);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(writes(), 1u);
}

TEST_F(SkinsSavingTest, APendingChangeIsWrittenWhenTheManagerGoes) {
  // With a delay of an hour the timer cannot be what writes within the test; only stopping the
  // manager can.
  makeManager({.saveDelay = 1h});
  manager_->saveSkin(skinData(customSkin("a", "data:image/png;base64,QQ==")));
  EXPECT_EQ(writes(), 0u);
  stopManager();
  EXPECT_EQ(writes(), 1u);
  EXPECT_TRUE(parse(readText(skinsFile())).isMember("a"));
}

}  // namespace
}  // namespace controller
