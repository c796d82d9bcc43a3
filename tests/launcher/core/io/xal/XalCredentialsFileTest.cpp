// The credentials file launcher_msa_credentials.bin, the legacy file and the game's file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/launcher/core/io/xal/XalStorageFixture.h"

namespace {

constexpr const char* kFile = "launcher_msa_credentials.bin";
// The game's file has the launcher's file name with ".torvanel" added and lies in the same
// directory.
constexpr const char* kGameFile = "launcher_msa_credentials.bin.torvanel";
constexpr const char* kUserKey = "Xal.Production.RETAIL.User.Token";

// The starting content for most tests: one shared entry, one token for user "x" and a device id.
// The spacing is deliberately unlike what the storage writes, which puts blanks on both sides of
// the colon, so a rewrite of the file shows in a text comparison.
const std::string kSaved = R"({
  "activeUserXuid": "x",
  "credentials": {"common": {"ClockSkew": "old skew"}, "x": {"Xal.Production.RETAIL.User.Token": "t"}},
  "deviceId": "device-1"
})";

class XalCredentialsFileTest : public XalStorageFixture {};

// A merge at start needs a main file that loaded. A missing one is an ordinary first start, so
// nothing is reported as failed.
TEST_F(XalCredentialsFileTest, AMissingFileGivesAnEmptyStorageAndNoMerge) {
  writeSealed(kGameFile, R"({"credentials": {"common": {"ClockSkew": "game"}}})");
  open();
  EXPECT_TRUE(storage->dataForTesting().credentials.empty());
  EXPECT_TRUE(exists(kGameFile)) << "the game's file waits for the next game exit";
  EXPECT_FALSE(reported("Failed"));
}

TEST_F(XalCredentialsFileTest, AFileSealedUnderAnotherKeyIsReplacedByTheNextSave) {
  writeSealed(kFile, kSaved);
  // Another user's (or machine's) key.
  environment.set("XDG_DATA_HOME", (environment.root() / "other-key").string());
  // The sealing key is found through XDG_DATA_HOME, so the order matters: the file was sealed
  // under the first key and is opened under the second, which cannot read it.
  open();
  EXPECT_TRUE(storage->dataForTesting().credentials.empty());
  storage->setActiveUser("y");
  close();
  // Read under the new key, so finding "y" shows that the save sealed the file afresh.
  EXPECT_NE(readSealed(kFile).find("\"y\""), std::string::npos);
}

TEST_F(XalCredentialsFileTest, AnExtraMemberWarnsAndTheKnownOnesLoad) {
  writeSealed(kFile, R"({"activeUserXuid": "x", "credentials": {}, "extra": 1})");
  open();
  EXPECT_EQ(storage->dataForTesting().activeUserXuid, "x");
  // Counts records that are warnings and name an unknown key; one extra member must give exactly
  // one.
  int warnings = 0;
  for (const auto& record : log.records())
    warnings += record.find("[Warning") == 0 && record.find("Unknown key") != std::string::npos;
  EXPECT_EQ(warnings, 1);
  EXPECT_FALSE(reported("Failed to parse XAL storage JSON"));
}

// The number 5 where a string is expected fails the whole load, unlike an extra member. The game's
// file then stays, as merging into a storage that did not load is skipped.
TEST_F(XalCredentialsFileTest, AMemberOfTheWrongTypeFailsTheLoadAndSkipsTheMerge) {
  writeSealed(kFile, R"({"activeUserXuid": 5, "credentials": {}})");
  writeSealed(kGameFile, R"({"credentials": {"common": {"ClockSkew": "game"}}})");
  open();
  EXPECT_TRUE(crumbed(": Expected string value"));
  EXPECT_TRUE(reported("Failed to parse XAL storage JSON to data structure"));
  EXPECT_TRUE(exists(kGameFile));
}

TEST_F(XalCredentialsFileTest, TheLegacyFileIsDeletedAtEveryStart) {
  for (int start = 0; start < 2; ++start) {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // open() looks for it. The second round shows that the deletion is not limited to the first
    // start.
    std::ofstream(environment.root() / "work" / "launcher_msa_credentials.json") << "{}";
    open();
    EXPECT_FALSE(exists("launcher_msa_credentials.json"));
  }
}

TEST_F(XalCredentialsFileTest, TheGamesClockSkewReplacesOursAndStaysOutOfTheTokenStorage) {
  writeSealed(kFile, kSaved);
  writeSealed(kGameFile, R"({"credentials": {"common": {"ClockSkew": "game skew"}}})");
  open();
  EXPECT_EQ(storage->getClockSkew(), "game skew");
  // Values under "common" belong to no user and stay in the file's data; the token storage
  // receives user values.
  EXPECT_TRUE(tokens->values().empty());
  EXPECT_FALSE(exists(kGameFile));
}

TEST_F(XalCredentialsFileTest, TheGamesUserValuesGoToTheTokenStorageAndTheFileAtOnce) {
  writeSealed(kFile, kSaved);
  open();
  // Written after open(), which would otherwise merge it at start and leave nothing for
  // onGameClosed().
  writeSealed(kGameFile, std::string(R"({"credentials": {"x": {")") + kUserKey +
                             R"(": "from game"}, "z": {"k": "v"}}})");
  storage->onGameClosed();
  EXPECT_TRUE(crumbed("Game closed, merging game credentials into main storage"));
  // Token storage keys are the user, a bar and the key, so user "z" with key "k" becomes "z|k".
  // That user was not in the saved file and is added by the merge.
  EXPECT_EQ(tokens->get(std::string("x|") + kUserKey), "from game");
  EXPECT_EQ(tokens->get("z|k"), "v");
  EXPECT_EQ(inFile("x", kUserKey), "from game");
  EXPECT_EQ(storage->dataForTesting().activeUserXuid, "x") << "the active user stays";
  EXPECT_NE(readSealed(kFile).find("from game"), std::string::npos) << "written at once";
  EXPECT_FALSE(exists(kGameFile));
}

TEST_F(XalCredentialsFileTest, AnEmptyGameFileIsDeletedAndNothingIsSaved) {
  writeSealed(kFile, kSaved);
  // Taken before open(), so the comparison at the end catches a save at start as well as one after
  // the merge.
  const std::string before = readSealed(kFile);
  open();
  writeSealed(kGameFile, "");
  storage->onGameClosed();
  EXPECT_TRUE(crumbed("Merging Torvanel credentials file..."));
  EXPECT_FALSE(exists(kGameFile));
  EXPECT_EQ(readSealed(kFile), before);
}

// The value 1 is not a string, so nothing of the file is taken over. It is deleted all the same,
// and the next game exit does not meet it again.
TEST_F(XalCredentialsFileTest, AGameFileThatDoesNotParseIsReportedAndDeleted) {
  writeSealed(kFile, kSaved);
  open();
  writeSealed(kGameFile, R"({"credentials": {"x": {"k": 1}}})");
  storage->onGameClosed();
  EXPECT_TRUE(reported("Failed to parse contents from Torvanel credentials file"));
  EXPECT_EQ(inFile("x", "k"), std::nullopt);
  EXPECT_FALSE(exists(kGameFile));
}

TEST_F(XalCredentialsFileTest, AGameFileSealedUnderAnotherKeyIsNotMergedAndStays) {
  writeSealed(kGameFile, R"({"credentials": {"common": {"ClockSkew": "foreign"}}})");
  environment.set("XDG_DATA_HOME", (environment.root() / "other-key").string());
  // The main file is sealed after the key has changed and the game's file before it, so just the
  // latter is unreadable. Unlike a file that reads but does not parse, it is kept.
  writeSealed(kFile, kSaved);
  open();
  storage->onGameClosed();
  EXPECT_TRUE(crumbed("Failed to read "));
  EXPECT_EQ(storage->getClockSkew(), "old skew");
  EXPECT_TRUE(exists(kGameFile));
}

TEST_F(XalCredentialsFileTest, TheFileIsPrivateAndHoldsTheThreeKeysIndented) {
  writeSealed(kFile, kSaved);
  open();
  storage->setActiveUser("x");
  close();
  struct stat info {};
  ASSERT_EQ(stat((environment.root() / "work" / kFile).c_str(), &info), 0);
  // The mask removes the file type bits; 0600 leaves reading and writing to the owner and nothing
  // to group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string text = readSealed(kFile);
  EXPECT_NE(text.find("\n  \"activeUserXuid\" : \"x\""), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"credentials\" : "), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"deviceId\" : \"device-1\""), std::string::npos) << text;
  // A second start from the file just written shows that the token and the device id survive a
  // save that was made for the active user.
  open();
  EXPECT_EQ(inFile("x", kUserKey), "t");
  EXPECT_EQ(storage->dataForTesting().deviceId, "device-1");
}

}  // namespace
