/*
 * Writes index texts into a temporary assets directory and checks what AssetIndex::load makes of
 * them: objects grouped by hash, two flags, or an error that names the file. The texts are put
 * together by entry and objectsOf, and the fixture's load stores them under the index's id before
 * reading them back. The cases pin down that a hash is 40 hex digits, that a name stays below its
 * root, and that an id can't lead out of the indexes directory.
 */
#include "launcher/core/game/launch/AssetIndex.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/src/build/Constants.h"
#include "common/src/filesystem/posix_filesystem.h"
#include "tests/support/environment/TemporaryHome.h"

namespace {

// Parentheses matter: braces would build a string from the two characters 40 and 'a' instead of
// forty times 'a'.
const std::string kHashA(40, 'a');
// Holds digits and letters of both cases, so a check that took only lower-case hex would refuse
// it.
const std::string kHashB = "0123456789abcdef0123456789ABCDEF01234567";

class AssetIndexTest : public ::testing::Test {
 protected:
  // Writes assets/indexes/<id>.json and loads it.
  std::optional<model::LaunchError> load(AssetIndex& index, const std::string& text) {
    // Does nothing when the directory exists, so a test may load many times.
    std::filesystem::create_directories(assets_ / "indexes");
    // The name comes from the index's id, and opening truncates, so each text replaces the last
    // one of that id. The temporary stream closes before load reads the file.
    std::ofstream(assets_ / "indexes" / (index.getId() + ".json"), std::ios::binary) << text;
    return index.load(varnok::filesystem::path(assets_.string()), filesystem_);
  }

  // Has to stay ahead of assets_, whose initializer uses it.
  testsupport::TemporaryHome home_{"quill-assets"};
  std::filesystem::path assets_ = home_.workDirectory() / "assets";
  varnok::filesystem::posix_filesystem filesystem_;
};

struct IndexCase {
  const char* name;
  std::string text;
  std::optional<model::LaunchErrors> error;
  std::string details;  // exact, when an error is expected
  // Also checked when an error is expected, since entries read before the bad one remain.
  std::size_t objects;
};

// The second text goes behind the closing brace of the objects, so it has to bring its own comma:
// ",\"extra\":1" gives {"objects":{...},"extra":1}.
std::string objectsOf(const std::string& entries, const std::string& more = "") {
  return "{\"objects\":{" + entries + "}" + more + "}";
}
// Nothing is escaped, so names and hashes must not contain quotes or backslashes.
std::string entry(const std::string& name, const std::string& hash, int size = 5) {
  return "\"" + name + "\":{\"hash\":\"" + hash + "\",\"size\":" + std::to_string(size) + "}";
}

TEST_F(AssetIndexTest, LoadOutcomes) {
  using model::LaunchErrors;
  // These 30 characters are later filled up with ten 'a' to 40, so the length is right and only
  // the check of the characters can refuse the hash.
  const std::string padded = "../../../../../home/u/.profile";
  // Two names with one hash make one object, even with sizes 5 and 9. Unknown keys alone do not
  // fail a load, but once another key has a wrong type they are listed in the details next to it.
  const IndexCase cases[] = {
      {"empty objects", "{\"objects\":{}}", std::nullopt, "", 0},
      {"one content under two names", objectsOf(entry("a/b.txt", kHashA) + "," + entry("c.txt", kHashA, 9)),
       std::nullopt, "", 1},
      {"upper-case hex digits", objectsOf(entry("x", kHashB)), std::nullopt, "", 1},
      {"39-character hash", objectsOf(entry("short", std::string(39, 'a'))),
       LaunchErrors::CORRUPT_ASSET_INDEX, "Invalid 'objects'->'short'->'hash' key", 0},
      {"41-character hash", objectsOf(entry("long", std::string(41, 'a'))),
       LaunchErrors::CORRUPT_ASSET_INDEX, "Invalid 'objects'->'long'->'hash' key", 0},
      {"hash holding a path", objectsOf(entry("p", padded + std::string(40 - padded.size(), 'a'))),
       LaunchErrors::CORRUPT_ASSET_INDEX, "Invalid 'objects'->'p'->'hash' key", 0},
      {"hash holding a slash", objectsOf(entry("s", std::string(20, 'a') + "/" + std::string(19, 'a'))),
       LaunchErrors::CORRUPT_ASSET_INDEX, "Invalid 'objects'->'s'->'hash' key", 0},
      {"rooted name", objectsOf(entry("/x", kHashA)), LaunchErrors::CORRUPT_ASSET_INDEX,
       "Invalid 'objects'->'/x' key", 0},
      {"climbing name", objectsOf(entry("a/../../x", kHashA)), LaunchErrors::CORRUPT_ASSET_INDEX,
       "Invalid 'objects'->'a/../../x' key", 0},
      {"empty component", objectsOf(entry("a//x", kHashA)), LaunchErrors::CORRUPT_ASSET_INDEX,
       "Invalid 'objects'->'a//x' key", 0},
      {"objects before a bad entry stay", objectsOf(entry("a", kHashA) + "," + entry("b", "zz")),
       LaunchErrors::CORRUPT_ASSET_INDEX, "Invalid 'objects'->'b'->'hash' key", 1},
      {"unknown top-level key alone", objectsOf(entry("a", kHashA), ",\"extra\":1"), std::nullopt,
       "", 1},
      {"unknown key inside an object", "{\"objects\":{\"a\":{\"hash\":\"" + kHashA + "\",\"size\":1,\"x\":2}}}",
       std::nullopt, "", 1},
      {"unknown key with a type error", "{\"extra\":1,\"virtual\":\"yes\",\"objects\":{}}",
       LaunchErrors::CORRUPT_ASSET_INDEX,
       "idx.json.extra: Unknown key\nidx.json.virtual: Expected boolean value\n", 0},
      {"repeated key", "{\"objects\":{\"a\":{\"hash\":\"" + kHashA + "\",\"hash\":\"" + kHashA + "\"}}}",
       LaunchErrors::CORRUPT_ASSET_INDEX, "", 0},
      {"not JSON", "{\"objects\":", LaunchErrors::CORRUPT_ASSET_INDEX, "", 0},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh index for each case keeps earlier objects out of the count.
    AssetIndex index("idx", std::nullopt, std::nullopt, std::nullopt);
    const auto error = load(index, c.text);
    // Both sides must agree on whether there is an error before either value is read below.
    ASSERT_EQ(error.has_value(), c.error.has_value()) << (error ? error->toString() : "");
    if (error) {
      EXPECT_EQ(error->error, *c.error);
      ASSERT_TRUE(error->file.has_value());
      EXPECT_EQ(error->file->filename, "idx.json");
      // An empty text leaves the wording open, as for the repeated key and the broken JSON, where
      // only the error kind and the file are checked.
      if (!c.details.empty()) {
        EXPECT_EQ(error->details.value_or(""), c.details);
      }
    }
    EXPECT_EQ(index.objects().size(), c.objects);
  }
}

TEST_F(AssetIndexTest, ObjectsGroupNamesByHash) {
  AssetIndex index("t1", 10, kHashA, std::nullopt);
  // The objects follow the sorted names and not the order of the text: "a/b.txt" comes before
  // "c.txt", so the object of kHashA is first although it is written second.
  ASSERT_FALSE(load(index, objectsOf(entry("c.txt", kHashB, 7) + "," + entry("a/b.txt", kHashA, 5) +
                                         "," + entry("b.txt", kHashA, 9),
                                     ",\"virtual\":true,\"map_to_resources\":true")));
  EXPECT_TRUE(index.isVirtual());
  EXPECT_TRUE(index.mapToResources());
  ASSERT_EQ(index.objects().size(), 2u);
  const AssetObject& first = *index.objects()[0];
  EXPECT_EQ(first.hash, kHashA);
  // The first two digits of the hash form the directory, here "aa".
  EXPECT_EQ(first.hashPath, "aa/" + kHashA);
  // The size comes from "a/b.txt"; the 9 given with "b.txt" for the same hash does not replace it.
  EXPECT_EQ(first.size, 5u);
  ASSERT_EQ(first.virtualPaths.size(), 2u);
  EXPECT_EQ(first.virtualPaths[0].generic_string(), "a/b.txt");
  EXPECT_EQ(first.virtualPaths[1].generic_string(), "b.txt");
  EXPECT_EQ(index.findObject("a/b.txt"), index.objects()[0]);
  EXPECT_EQ(index.findObject("c.txt"), index.objects()[1]);
  // Lookup takes the name as the index spells it, so a backslash is not read as a separator.
  EXPECT_EQ(index.findObject("a\\b.txt"), nullptr);
  EXPECT_EQ(index.findObject("missing"), nullptr);
}

TEST_F(AssetIndexTest, ReadFailuresAndUnsafeId) {
  // Calls load directly and not through the fixture, so no file is written for this id.
  AssetIndex missing("absent", std::nullopt, std::nullopt, std::nullopt);
  const auto error = missing.load(varnok::filesystem::path(assets_.string()), filesystem_);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error, model::LaunchErrors::CANT_READ_ASSET_INDEX);
  EXPECT_EQ(error->details.value_or(""), "Unable to get file size");

  // Each id would leave the indexes directory, name a subdirectory or name nothing. The error kind
  // equals that of an unreadable file, so the details tell the two apart.
  for (const char* id : {"..", "../../work", "a/b", ""}) {
    SCOPED_TRACE(id);
    AssetIndex unsafe(id, std::nullopt, std::nullopt, std::nullopt);
    const auto refused = unsafe.load(varnok::filesystem::path(assets_.string()), filesystem_);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error, model::LaunchErrors::CANT_READ_ASSET_INDEX);
    EXPECT_EQ(refused->details.value_or(""), "Invalid asset index id");
  }
}

TEST_F(AssetIndexTest, UrlFallsBackToTheLegacyIndexHost) {
  EXPECT_EQ(AssetIndex("t1", std::nullopt, std::nullopt, std::string("http://x/t1.json")).getUrl(),
            "http://x/t1.json");
  // Without a given URL, the id and ".json" are appended straight to the base address, which is
  // why the base has to end with a slash.
  EXPECT_EQ(AssetIndex("legacy", std::nullopt, std::nullopt, std::nullopt).getUrl(),
            serviceAddresses().legacyAssetIndexBaseUrl + "legacy.json");
  EXPECT_TRUE(serviceAddresses().legacyAssetIndexBaseUrl.ends_with("/indexes/"));
}

}  // namespace
