/*
 * Raises write, read and clear events at a multi-user storage, then looks into each place a value
 * can be: the token storage, the file layer's maps, and the staging area used while no user is
 * active. A key counted as device-wide goes to the map "common"; another key follows the active
 * user, so setting or removing that user changes where it goes. The fixture pumps the queue inside
 * each helper, which lets a test check state right after a call. Closing the storage writes a
 * pending save, so tests close before they look at the file.
 */
#include "launcher/core/io/xal/XalMultiUserStorage.h"

#include <gtest/gtest.h>

#include "common/src/text/Base64.h"
#include "launcher/platform/dpapi/DataProtection.h"
#include "tests/launcher/core/io/xal/XalStorageFixture.h"

namespace {

using io::XalMultiUserStorage;

constexpr const char* kSkew = "ClockSkew";
constexpr const char* kDevice = "Xal.Production.RETAIL.DeviceIdentity";
constexpr const char* kUserKey = "Xal.Production.RETAIL.User.Token";

// The fixture's destructor runs expectNoSecretLeaked over the log and the work directory once the
// storage is gone, so each test ends with that check too.
class XalMultiUserStorageTest : public XalStorageFixture {};

TEST_F(XalMultiUserStorageTest, EachKindOfKeyLivesInItsLayers) {
  // Where a written content lives, and whether a read gives it back; a clear then empties
  // every layer.
  struct Case {
    const char* key;
    const char* activeUser;
    bool tokenStorage;
    // True only for a user's key written while no user is active; such a value is in neither of
    // the other layers.
    bool staged;
    // The full key is the active user, a bar and the key, so user "x" gives
    // "x|Xal.Production.RETAIL.User.Token".
    const char* secureKey;  // null: not in the token storage
    const char* userMap;    // null: not in the file layer
    bool readable;
  };
  // Three keys, with and without an active user, with and without a token storage: twelve rows.
  // The eight device-wide rows expect the same outcome, since neither condition matters to those
  // keys.
  const std::vector<Case> cases = {
      {kSkew, "", true, false, nullptr, "common", true},
      {kSkew, "", false, false, nullptr, "common", true},
      {kSkew, "x", true, false, nullptr, "common", true},
      {kSkew, "x", false, false, nullptr, "common", true},
      {kDevice, "", true, false, nullptr, "common", true},
      {kDevice, "", false, false, nullptr, "common", true},
      {kDevice, "x", true, false, nullptr, "common", true},
      {kDevice, "x", false, false, nullptr, "common", true},
      {kUserKey, "", true, true, nullptr, nullptr, true},
      {kUserKey, "", false, true, nullptr, nullptr, true},
      {kUserKey, "x", true, false, "x|Xal.Production.RETAIL.User.Token", "x", true},
      // Without a token storage a user's value is kept in the file but never read from it.
      {kUserKey, "x", false, false, nullptr, "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " active '" + c.activeUser + "'" +
                 (c.tokenStorage ? " with" : " without") + " token storage");
    // Replaced before open, because open hands the current pointer to the storage it builds.
    tokens = std::make_shared<MemoryTokenStorage>();
    std::filesystem::remove(environment.root() / "work" / "launcher_msa_credentials.bin");
    open(c.tokenStorage);
    storage->setActiveUser(c.activeUser);

    EXPECT_EQ(write(c.key, "tok-7f3a9c"), XalPlatformOperationResult_Success);
    EXPECT_EQ(storage->stagingForTesting().count(c.key) != 0, c.staged);
    if (c.secureKey != nullptr) {
      // Comparing the whole map also catches a value stored under an additional key.
      EXPECT_EQ(tokens->values(), (std::map<std::string, std::string>{{c.secureKey, "tok-7f3a9c"}}));
    } else {
      EXPECT_TRUE(tokens->values().empty());
    }
    // With no map expected, the lookup uses the empty name, so a staged value filed under an empty
    // user would fail here.
    EXPECT_EQ(inFile(c.userMap ? c.userMap : "", c.key),
              c.userMap ? std::optional<std::string>("tok-7f3a9c") : std::nullopt);

    EXPECT_EQ(read(c.key), c.readable ? std::optional<std::string>("tok-7f3a9c") : std::nullopt);

    // Succeeds in the last row too, where the value could not be read: a clear does not depend on
    // a readable value.
    EXPECT_EQ(clear(c.key), XalPlatformOperationResult_Success);
    EXPECT_TRUE(storage->stagingForTesting().empty());
    EXPECT_TRUE(tokens->values().empty());
    EXPECT_EQ(inFile(c.userMap ? c.userMap : "", c.key), std::nullopt);
    EXPECT_EQ(read(c.key), std::nullopt);
  }
}

TEST_F(XalMultiUserStorageTest, OnlyProductionDeviceIdentityKeysAreDeviceWide) {
  EXPECT_TRUE(XalMultiUserStorage::isAgnosticKey("ClockSkew"));
  EXPECT_TRUE(XalMultiUserStorage::isAgnosticKey("Xal.Production.a.DeviceIdentity"));
  // The pattern may sit anywhere within the key, with text before and after it.
  EXPECT_TRUE(XalMultiUserStorage::isAgnosticKey("prefix|Xal.Production.ab.DeviceIdentity|x"));
  // At least one character is needed between "Xal.Production." and ".DeviceIdentity".
  EXPECT_FALSE(XalMultiUserStorage::isAgnosticKey("Xal.Production..DeviceIdentity"));
  EXPECT_FALSE(XalMultiUserStorage::isAgnosticKey("Xal.Staging.a.DeviceIdentity"));
  // The match is case-sensitive.
  EXPECT_FALSE(XalMultiUserStorage::isAgnosticKey("clockskew"));
}

TEST_F(XalMultiUserStorageTest, OrphansReadAsMissingAndALockedStoreAsUnreadable) {
  // What a read (and then a clear and a removal of the user) does when one layer lacks the
  // value or the token storage is locked.
  const std::string secureKey = std::string("x|") + kUserKey;
  enum class Layers { bothThenSecureGone, secureOnly, bothLocked };
  struct Case {
    const char* name;
    Layers layers;
    XalPlatformOperationResult read;
    // Tells whether the user's whole map is still there after the read, not just the one key.
    bool fileEntryAfter;
    bool secureValueAfter;
    XalPlatformOperationResult clear;
    bool userRemoved;
  };
  const Case cases[] = {
      // The secure value is gone: the file's entry (and its emptied UserMap) goes too.
      {"secure value gone", Layers::bothThenSecureGone, XalPlatformOperationResult_Failure, false,
       false, XalPlatformOperationResult_Success, true},
      // Nothing in the file confirms it: it reads as missing, yet is never deleted for that.
      {"secure value only", Layers::secureOnly, XalPlatformOperationResult_Failure, false, true,
       XalPlatformOperationResult_Success, true},
      // Locked: unreadable rather than missing, and nothing of either layer goes.
      {"locked", Layers::bothLocked, XalPlatformOperationResult_Canceled, true, true,
       XalPlatformOperationResult_Failure, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tokens = std::make_shared<MemoryTokenStorage>();
    std::filesystem::remove(environment.root() / "work" / "launcher_msa_credentials.bin");
    open();
    storage->setActiveUser("x");
    if (c.layers == Layers::secureOnly) {
      // Put straight into the token storage, so the file layer never hears of it.
      tokens->add(secureKey, "stray");
    } else {
      ASSERT_EQ(write(kUserKey, "token"), XalPlatformOperationResult_Success);
    }
    if (c.layers == Layers::bothThenSecureGone)
      tokens->remove(secureKey);
    // Locked only after the write, so that both layers already hold the value when the read meets
    // the lock.
    tokens->lock(c.layers == Layers::bothLocked);

    EXPECT_EQ(read(kUserKey), std::nullopt);
    // All three reads give no content; only the status separates missing (Failure) from unreadable
    // (Canceled).
    EXPECT_EQ(lastRead, c.read);
    EXPECT_EQ(storage->dataForTesting().credentials.count("x"), c.fileEntryAfter ? 1u : 0u);
    tokens->lock(false);
    EXPECT_EQ(tokens->has(secureKey), c.secureValueAfter);

    // The lock was lifted just to inspect the value; the clear and the removal must meet the same
    // condition as the read did.
    tokens->lock(c.layers == Layers::bothLocked);
    EXPECT_EQ(clear(kUserKey), c.clear);
    EXPECT_EQ(storage->removeUser("x"), c.userRemoved);
    tokens->lock(false);
    // A refused removal keeps the user's map, so a locked token storage does not leave the two
    // layers disagreeing.
    EXPECT_EQ(storage->dataForTesting().credentials.count("x"), c.userRemoved ? 0u : 1u);
  }
}

// With a keyring as the token storage, the file's mirror of a user's value is sealed with the
// keyring's key: the file and the file-protection key alone read no secret.
TEST_F(XalMultiUserStorageTest, TheMirrorIsSealedWithTheKeyringsKeyWhenItHasOne) {
  const std::string keyringKey(32, '\x5a');
  struct Case {
    const char* name;
    std::optional<std::string> sealingKey;
    bool locked;
    XalPlatformOperationResult written;
  };
  const Case cases[] = {
      {"file backend: no key of its own", std::nullopt, false, XalPlatformOperationResult_Success},
      {"keyring", keyringKey, false, XalPlatformOperationResult_Success},
      {"keyring locked", keyringKey, true, XalPlatformOperationResult_Failure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tokens = std::make_shared<MemoryTokenStorage>();
    tokens->setFileSealingKey(c.sealingKey);
    std::filesystem::remove(environment.root() / "work" / "launcher_msa_credentials.bin");
    open();
    storage->setActiveUser("x");
    tokens->lock(c.locked);
    EXPECT_EQ(write(kUserKey, "refresh-9c1e77"), c.written);
    tokens->lock(false);
    // The entry as the storage holds it in memory, which is sealed text when there is a sealing
    // key.
    const auto mirrored = inFile("x", kUserKey);
    if (c.written != XalPlatformOperationResult_Success) {
      // A write that fails under the lock must not leave a mirror behind, sealed or plain.
      EXPECT_EQ(mirrored, std::nullopt);
      continue;
    }
    ASSERT_TRUE(mirrored);
    EXPECT_EQ(read(kUserKey), "refresh-9c1e77");
    // Destroying the storage writes the pending save, without which there might be no file to open
    // below.
    close();
    // This takes off the file's own protection, so what remains is what someone holding only that
    // key would see.
    const std::string file = readSealed("launcher_msa_credentials.bin");
    if (!c.sealingKey) {
      // Without a sealing key the mirror is the plain value, covered by the file's protection
      // alone.
      EXPECT_EQ(*mirrored, "refresh-9c1e77");
      continue;
    }
    EXPECT_EQ(file.find("refresh-9c1e77"), std::string::npos);
    // The sealed bytes are kept as Base64 text, so they are decoded before the keyring's key can
    // open them.
    const auto sealed = varnok::text::base64Decode(*mirrored);
    std::string opened;
    EXPECT_FALSE(platform::dpapi::unprotectDataWithKey(
        std::string(sealed.begin(), sealed.end()), keyringKey, opened));
    EXPECT_EQ(opened, "refresh-9c1e77");
  }
}

TEST_F(XalMultiUserStorageTest, ClearWhileDisabledChangesNothing) {
  open();
  ASSERT_EQ(write(kUserKey, "staged"), XalPlatformOperationResult_Success);
  // Moves the staged value to user "x", so the disabled clears below meet one user value and one
  // device-wide value.
  storage->setActiveUser("x");
  ASSERT_EQ(write(kSkew, "skew"), XalPlatformOperationResult_Success);
  storage->disableClear();
  // A disabled clear still reports success, so the status alone does not show that the value was
  // kept.
  EXPECT_EQ(clear(kUserKey), XalPlatformOperationResult_Success);
  EXPECT_EQ(clear(kSkew), XalPlatformOperationResult_Success);
  EXPECT_EQ(read(kUserKey), "staged");
  EXPECT_EQ(read(kSkew), "skew");
  storage->enableClear();
  EXPECT_EQ(clear(kUserKey), XalPlatformOperationResult_Success);
  EXPECT_EQ(read(kUserKey), std::nullopt);
}

TEST_F(XalMultiUserStorageTest, SettingTheActiveUserMovesStagedKeysToIt) {
  open();
  ASSERT_EQ(write(kUserKey, "staged"), XalPlatformOperationResult_Success);
  storage->setActiveUser("x");
  EXPECT_TRUE(storage->stagingForTesting().empty());
  // The move fills both layers, just as a direct write under an active user does.
  EXPECT_EQ(tokens->get(std::string("x|") + kUserKey), "staged");
  EXPECT_EQ(inFile("x", kUserKey), "staged");
  close();
  EXPECT_TRUE(exists("launcher_msa_credentials.bin")) << "a save was requested";
}

TEST_F(XalMultiUserStorageTest, NoActiveUserToClearSavesNothing) {
  open();
  storage->setActiveUser("");
  close();
  // Closing would have written a pending save, so a missing file shows that none was requested.
  EXPECT_FALSE(exists("launcher_msa_credentials.bin"));
}

TEST_F(XalMultiUserStorageTest, RemovingTheActiveUserDropsItsValuesAndStagesLaterWrites) {
  open();
  storage->setActiveUser("x");
  ASSERT_EQ(write(kUserKey, "token"), XalPlatformOperationResult_Success);
  ASSERT_EQ(write(kDevice, "device"), XalPlatformOperationResult_Success);
  storage->removeUser("x");
  EXPECT_TRUE(storage->dataForTesting().activeUserXuid.empty());
  EXPECT_TRUE(tokens->values().empty());
  EXPECT_EQ(inFile("x", kUserKey), std::nullopt);
  EXPECT_EQ(read(kDevice), "device") << "device-wide values belong to no user";
  ASSERT_EQ(write(kUserKey, "next"), XalPlatformOperationResult_Success);
  // With the active user gone, a user's key is staged again instead of returning to "x".
  EXPECT_EQ(storage->stagingForTesting().count(kUserKey), 1u);
}

TEST_F(XalMultiUserStorageTest, ClockSkewReadsEmptyAndLeavesAnEmptyEntryInMemory) {
  open();
  EXPECT_EQ(storage->getClockSkew(), "");
  // Asking for a skew that was never set creates the entry, with an empty value.
  EXPECT_EQ(inFile("common", kSkew), "");
  EXPECT_EQ(read(kSkew), std::nullopt) << "an empty device-wide value reads as missing";
  storage->removeClockSkew();
  EXPECT_EQ(inFile("common", kSkew), std::nullopt);
  // Only the key is erased; the emptied "common" map stays, unlike a user's map emptied by a read
  // that finds the secure value gone.
  EXPECT_EQ(storage->dataForTesting().credentials.count("common"), 1u);
}

TEST_F(XalMultiUserStorageTest, ContentWithZeroBytesReadsBackWhole) {
  open();
  storage->setActiveUser("x");
  // The length is given because construction from a plain literal would stop at the first zero
  // byte and keep only "a". The five bytes include a zero in the middle and one at the end.
  const std::string binary("a\0b\xff\0", 5);
  ASSERT_EQ(write(kUserKey, binary), XalPlatformOperationResult_Success);
  EXPECT_EQ(read(kUserKey), binary);
}

TEST_F(XalMultiUserStorageTest, AWriteTheTokenStorageRefusedFailsAndLeavesNoFileEntry) {
  open();
  storage->setActiveUser("x");
  ASSERT_EQ(write(kUserKey, "old"), XalPlatformOperationResult_Success);
  tokens->failWrites(true);
  EXPECT_EQ(write(kUserKey, "new"), XalPlatformOperationResult_Failure);
  // The old entry goes too: the file shows neither "old" nor "new" after the refusal.
  EXPECT_EQ(inFile("x", kUserKey), std::nullopt);
  EXPECT_TRUE(logged("Xal Write callback - Started"));
}

}  // namespace
