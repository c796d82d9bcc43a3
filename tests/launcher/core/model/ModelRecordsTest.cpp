/*
 * Checks how records are filled from outside data and how they are written back as state files.
 * Reading covers the version manifest, with its checksums taken from URLs, and a settings view
 * over a profiles file. Writing is checked by comparison: treeWritten builds a whole Json::Value
 * and prints it, streamWritten calls writeVersionedJson, and both must give the same bytes for the
 * same record. The tree form is the reference, so a change in key order, escaping or indentation
 * on the streaming side shows up as a difference.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <json/writer.h>

#include "common/src/reflection/EnumTypeInfo.h"
#include "common/src/reflection/JsonConversion.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/PersistentProductStates.h"
#include "launcher/core/model/ProductInfo.h"
#include "launcher/core/model/TreatmentTags.h"
#include "launcher/core/model/quillmere_java/LauncherProfileFileSettings.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "launcher/core/model/quillmere_java/MSStoreLauncherProfilesFile.h"
#include "launcher/core/model/quillmere_java/RemoteVersionManifest.h"
#include "tests/support/json/JsonTestSupport.h"

namespace {

namespace qj = model::quillmere_java;
using json_test::parsed;

struct Sha1Case {
  const char* url;
  const char* sha1;
};

// The text between the last two slashes is returned without a check that it is a hash. With "a/b/"
// the last segment is empty, so the result is "b"; with no slash at all the whole text comes back.
TEST(RemoteVersionManifestTest, Sha1ComesFromTheSecondToLastSegmentOfTheUrl) {
  const std::string hex = "0123456789abcdef0123456789abcdef01234567";
  for (const Sha1Case& c : std::vector<Sha1Case>{
           {"https://meta.example/v1/packages/0123456789abcdef0123456789abcdef01234567/1.0.json",
            "0123456789abcdef0123456789abcdef01234567"},
           {"abc/1.0.json", "abc"},
           {"no-slash-at-all", "no-slash-at-all"},
           {"/1.0.json", ""},
           {"a//1.0.json", ""},
           {"a/b/", "b"},
       }) {
    EXPECT_EQ(qj::RemoteVersionManifest::sha1FromUrl(c.url), c.sha1) << c.url;
  }
}

// "1.0" is listed twice, so three entries become two and the last one, with "cccc" from its URL,
// stays. "1.1" brings its own sha1, which must win over the "bbbb" in its URL.
TEST(RemoteVersionManifestTest, EntriesByIdLaterWinsSha1sFilled) {
  qj::ToplevelManifestFile file;
  file.latest = {{"release", "1.1"}, {"snapshot", "2"}};
  const auto entry = [](const char* id, const char* url, std::optional<std::string> sha1) {
    qj::ToplevelVersion version;
    version.id = id;
    version.url = url;
    version.sha1 = std::move(sha1);
    return version;
  };
  file.versions = {entry("1.0", "h/aaaa/1.0.json", std::nullopt),
                   entry("1.1", "h/bbbb/1.1.json", "given"),
                   entry("1.0", "h/cccc/1.0.json", std::nullopt)};
  // The flag is passed through to the result and must not change how the entries are built.
  for (const bool fromCache : {false, true}) {
    const auto manifest = qj::RemoteVersionManifest::fromFile(file, fromCache);
    EXPECT_EQ(manifest.fromCache, fromCache);
    EXPECT_EQ(manifest.latest, file.latest);
    ASSERT_EQ(manifest.versions.size(), 2U);
    EXPECT_EQ(manifest.versions.at("1.0").url, "h/cccc/1.0.json");
    EXPECT_EQ(manifest.versions.at("1.0").sha1, "cccc");
    EXPECT_EQ(manifest.versions.at("1.1").sha1, "given");
  }
}

TEST(LauncherProfileFileSettingsTest, ReadsTheSettingsOfAnOlderLauncher) {
  controller::quillmere_java::LauncherProfileFileSettings view;
  Json::Value document = parsed(R"({"customChannels": ["beta"], "updateStrategy": "SNAPSHOTS",
      "settings": {"locale": "de-DE", "channel": "beta"}, "profiles": {}})");
  reflection::JsonErrors errors([] { return std::string("launcher_profiles.json"); });
  reflection::fromJson(view, document, errors);
  // The view has no profiles field, so that key is reported, with the document's name as the start
  // of its path. The report doesn't stop the other keys from being read.
  EXPECT_EQ(errors.errors(), (reflection::JsonErrorSet{
                                 {"launcher_profiles.json.profiles", "Unknown key"}}));
  EXPECT_EQ(view.customChannels, std::vector<std::string>{"beta"});
  EXPECT_EQ(view.updateStrategy, lanyte::SelectionStrategy::SNAPSHOTS);
  EXPECT_EQ(view.settings.locale, "de-DE");
  EXPECT_EQ(view.settings.channel, "beta");
}

// The array is indexed by position in the declaration, not by value. ProductState has no
// enumerator with value 2, so InstallProduct sits at index 2 with value 3, and the twelfth name,
// at index 11, has value 12.
TEST(EnumValuesTest, ValuesInDeclarationOrderIncludingExplicitOnes) {
  const model::ProductState* values = reflection::enumValues<model::ProductState>();
  EXPECT_EQ(values[0], model::ProductState::Idle);
  EXPECT_EQ(values[1], model::ProductState::UpdateProductInfo);
  EXPECT_EQ(values[2], model::ProductState::InstallProduct);
  EXPECT_EQ(static_cast<int>(values[11]), 12);
}

// A state file's text: the record's JSON plus "version", the bytes the tree writer gives.
std::string treeWritten(const model::PersistentReflectedStruct& record) {
  Json::Value document = record.toJson();
  // Assigning after toJson replaces a field that is already stored under "version", so the file's
  // version wins here.
  document["version"] = record.currentVersion();
  std::ostringstream out;
  Json::StyledStreamWriter("  ").write(out, document);
  return out.str();
}

std::string streamWritten(const model::PersistentReflectedStruct& record) {
  std::ostringstream out;
  model::writeVersionedJson(out, record);
  return out.str();
}

// Has no type description of its own to give: written through toJson.
struct PlainRecord : model::PersistentReflectedStruct {
  std::string fileName() const override { return "plain.json"; }
  // The keys are given out of order on purpose: a Json::Value object iterates by key, so "alpha"
  // is written before "zeta".
  Json::Value toJson() const override { return parsed(R"({"zeta": 1, "alpha": [1, 2]})"); }
};

TEST(PersistedWriteTest, StateFilesAreWrittenWithTheTreeWritersBytes) {
  model::LauncherSettings settings;
  // The largest uint64 would lose digits if the number passed through a double or a signed type on
  // the way out.
  settings.deviceId = 18446744073709551615ULL;
  settings.locale = "fr-FR";
  settings.customChannels = {"beta", "nightly"};
  settings.torvanelSettings.emplace().channelId = "preview";
  model::TreatmentTags tags;
  tags.tags = {"a", "b"};
  // Quotes inside the value, and the non-ASCII name below, test that both writers escape text
  // alike.
  tags.entityTag = "\"etag\"";
  qj::LauncherProfilesFile profiles;
  profiles.profiles["id"].name = "Name \xe2\x82\xac";
  profiles.profiles["id"].resolution.emplace().width = 1280;
  profiles.profiles["other"].lastVersionId = "1.0";
  // Left at its defaults, this record also covers a file without profiles.
  qj::MSStoreLauncherProfilesFile storeProfiles;
  model::PersistentProductStates productStates;
  productStates.products["java"].lastEpochTimeUpdateCheck = -5;
  const PlainRecord plain;
  for (const model::PersistentReflectedStruct* record :
       std::vector<const model::PersistentReflectedStruct*>{
           &settings, &tags, &profiles, &storeProfiles, &productStates, &plain}) {
    EXPECT_EQ(streamWritten(*record), treeWritten(*record)) << record->fileName();
  }
}

// A field under the key "version" gives way to the file's version.
struct VersionedField : model::PersistentRecord<VersionedField, 7> {
  QUILL_REFLECTED_STRUCT(VersionedField);
  std::string fileName() const override { return "versioned.json"; }
  // Neither this field nor the order of the three is by key. Sorted output is aaa, after, version,
  // so the streaming writer can't simply follow the declaration.
  std::string version = "field";
  QUILL_FIELD(version);
  int32_t after = 1;
  QUILL_FIELD(after);
  int32_t aaa = 2;
  QUILL_FIELD(aaa);
};

TEST(PersistedWriteTest, FileVersionReplacesAFieldOfTheSameKey) {
  const VersionedField record;
  // Equal bytes also rule out a second "version" key, since the tree can hold just one. The parsed
  // check below couldn't show that alone.
  EXPECT_EQ(streamWritten(record), treeWritten(record));
  EXPECT_EQ(parsed(streamWritten(record))["version"], 7);
}

}  // namespace
