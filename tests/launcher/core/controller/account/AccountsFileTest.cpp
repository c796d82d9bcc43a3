/*
 * Tests how AccountsFile carries the shared account store to and from launcher_accounts.json and
 * splits the secrets off into the token storage. Access tokens are stored under the account's
 * local id and the client token under "varnokClientToken", while the file keeps just their keys.
 * After init() the object follows the store: when a WriteAccess ends, the change is saved, which
 * is why tests close the access in a block before they read the file. Tests that call load() alone
 * look at reading without that subscription. To imitate a restart, the file object goes first and
 * the store is emptied after it.
 */
#include "launcher/core/controller/account/AccountsFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fakes/SecretLedger.h"
#include "tests/launcher/core/controller/account/AccountsFixture.h"
#include "tests/launcher/core/io/xal/MemoryTokenStorage.h"

namespace {

using model::accounts::Account;
using model::accounts::AccountData;
using model::accounts::AccountsFile;
using model::accounts::AccountType;

class AccountsFileTest : public AccountsFixture {
 protected:
  // The storage is a parameter so that a test can pass one that refuses writes. The object gets a
  // pointer to the fixture's filesystem, so it must not outlive the fixture.
  std::unique_ptr<AccountsFile> makeFile(std::shared_ptr<io::ISecureTokenStorage> tokens) {
    return std::make_unique<AccountsFile>(&filesystem, work, std::move(tokens));
  }
  std::unique_ptr<AccountsFile> initFile() {
    auto file = makeFile(storage);
    file->init();
    return file;
  }
  // Records the text in the ledger and hands it back, so a secret is registered where it is first
  // written down. The fixture's destructor then searches the accounts file for it.
  static std::string secret(std::string text) {
    fakes::SecretLedger::instance().record(text);
    return text;
  }
  // Derives the other fields from the local id: "a" gets the remote id "remote-a" and the name
  // "user-a".
  static Account account(const std::string& localId, bool persistent) {
    Account value;
    value.localId = localId;
    value.remoteId = "remote-" + localId;
    value.username = "user-" + localId;
    value.type = AccountType::Varnok;
    value.persistent = persistent;
    return value;
  }
  // Finds the copies of files that failed to load. They share a fixed name prefix, and what
  // follows it is left open.
  std::vector<std::filesystem::path> keptAside() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(home.workDirectory()))
      if (entry.path().filename().string().starts_with("launcher_accounts.json.bad-"))
        found.push_back(entry.path());
    return found;
  }
  // An unset token gives false before its size is read, so callers may pass the optional as it is.
  static bool isClientToken(const std::optional<std::string>& token) {
    return token && token->size() == 32 &&
           token->find_first_not_of("0123456789abcdef") == std::string::npos;
  }
};

// load() returns false when there is no file, but that is no failure: nothing is kept aside.
// init() then makes the client token, puts it in the storage and writes a file that holds just the
// key.
TEST_F(AccountsFileTest, NoFileStartsEmptyWithAFreshClientTokenInTheStorage) {
  auto file = makeFile(storage);
  EXPECT_FALSE(file->load());
  file.reset();
  file = initFile();
  const AccountData data = storeValue();
  EXPECT_TRUE(data.accounts.empty());
  EXPECT_FALSE(data.activeAccountLocalId.has_value());
  ASSERT_TRUE(isClientToken(data.varnokClientToken));
  EXPECT_EQ(storage->get("varnokClientToken"), data.varnokClientToken);
  EXPECT_TRUE(json_test::jsonEq(fileJson(), json_test::parsed(R"({"varnokClientToken": ""})")));
  EXPECT_EQ(fileText(), "{\n  \"varnokClientToken\" : \"\"\n}\n");
  EXPECT_TRUE(keptAside().empty());
}

TEST_F(AccountsFileTest, TheFileIsPrivateToTheUser) {
  auto file = initFile();
  struct stat status {};
  ASSERT_EQ(::stat(accountsPath().c_str(), &status), 0);
  // The mask keeps the permission bits of the mode; 0600 is read and write for the owner and
  // nothing for group and others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// An object without any keys is a good file. load() by itself makes the missing client token,
// without init().
TEST_F(AccountsFileTest, EmptyObjectLoadsAndGetsAClientToken) {
  writeFileText("{}");
  auto file = makeFile(storage);
  EXPECT_TRUE(file->load());
  EXPECT_TRUE(isClientToken(storeValue().varnokClientToken));
  EXPECT_TRUE(keptAside().empty());
}

TEST_F(AccountsFileTest, FileThatFailsToLoadIsKeptAsideAndItsSecretsAreNotCleanedUp) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> accountsLoaded;
  };
  // The first text breaks off and yields no accounts. The second parses, but "persistent" is a
  // number: the load counts as failed and yet both accounts are taken over.
  const Case cases[] = {
      {"not JSON", "{\"accounts\": {\"a\": ", {}},
      {"a wrong type",
       R"({"accounts": {"a": {"localId": "a", "type": "Varnok", "persistent": 5},
                        "b": {"localId": "b", "type": "Varnok"}},
           "varnokClientToken": ""})",
       {"a", "b"}},
  };
  for (const Case& test : cases) {
    // Store and kept copies from the previous row have to go, or the expected single copy and the
    // list of loaded accounts would include them.
    resetStore();
    for (const auto& aside : keptAside())
      std::filesystem::remove(aside);
    writeFileText(test.text);
    // The second row adds the same key again, so add() has to accept a key that already exists.
    ASSERT_TRUE(storage->add("orphan", secret("orphan-secret-value")));

    auto file = makeFile(storage);
    file->init();
    const AccountData data = storeValue();
    std::vector<std::string> loaded;
    for (const auto& [localId, value] : data.accounts)
      loaded.push_back(localId);
    EXPECT_EQ(loaded, test.accountsLoaded) << test.name;

    const auto aside = keptAside();
    ASSERT_EQ(aside.size(), 1u) << test.name;
    // Read as binary, because the copy must equal the original byte for byte.
    std::ifstream in(aside.front(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), test.text) << test.name;
    const Json::Value now = fileJson();
    // In the first row the key may be absent. Indexing a const Json::Value then gives null, whose
    // size is 0, so the comparison still holds.
    EXPECT_EQ(now["accounts"].size(), test.accountsLoaded.size()) << test.name;
    EXPECT_EQ(now["varnokClientToken"], "") << test.name;

    // After a failed load the store may lack accounts that the file named, so a secret without an
    // owner is no proof that it is unused. The clean-up therefore leaves it alone.
    file->removeUnusedSecrets();
    EXPECT_TRUE(storage->has("orphan")) << test.name;
    EXPECT_TRUE(log.contains("which could not be loaded")) << test.name;
  }
  EXPECT_TRUE(log.contains("Failed to parse launcher_accounts.json file content"));
  EXPECT_TRUE(log.contains("Expected boolean value"));
}

// A stored secret is kept when its key is an account's local id, an account's remote id or the
// client token's key. "orphan" is none of these and is removed.
TEST_F(AccountsFileTest, CleanUpAfterAGoodLoadRemovesWhatNoAccountNames) {
  ASSERT_TRUE(storage->add("orphan", secret("orphan-secret-value")));
  ASSERT_TRUE(storage->add("xbox-local", secret("xbox-token-value")));
  ASSERT_TRUE(storage->add("2535400000000001", secret("xal-user-data")));
  {
    // The account is put into the store before init(). There is no file to load, so it is still
    // there when the clean-up runs.
    AccountData::WriteAccess access;
    Account xbox("2535400000000001");
    xbox.localId = "xbox-local";
    access.get().accounts["xbox-local"] = xbox;
  }
  auto file = initFile();
  file->removeUnusedSecrets();
  EXPECT_FALSE(storage->has("orphan"));
  EXPECT_TRUE(storage->has("xbox-local"));
  EXPECT_TRUE(storage->has("2535400000000001"));
  EXPECT_TRUE(storage->has("varnokClientToken"));
}

TEST_F(AccountsFileTest, OnlyPersistentAccountsAndAPersistentActiveIdAreWritten) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> accounts;  // localId, persistent
    std::string active;
    std::vector<std::string> written;
    bool activeWritten;
  };
  // The active id is written when it names a persistent account. "a" is not persistent and "zz" is
  // not in the map, so the key is left out for both. Without any persistent account the "accounts"
  // key is missing too.
  const Case cases[] = {
      {"non-persistent active", {{"a", false}, {"b", true}}, "a", {"b"}, false},
      {"persistent active", {{"a", false}, {"b", true}}, "b", {"b"}, true},
      {"no persistent account", {{"a", false}}, "a", {}, false},
      {"dangling active id", {{"b", true}}, "zz", {"b"}, false},
  };
  // One object serves all rows, so each row also shows that a save replaces what the previous one
  // wrote.
  auto file = initFile();
  for (const Case& test : cases) {
    {
      // The save runs when this access ends, so the block has to close before the file is read.
      AccountData::WriteAccess access;
      AccountData& data = access.get();
      data.accounts.clear();
      for (const auto& [localId, persistent] : test.accounts)
        data.accounts[localId] = account(localId, persistent);
      data.activeAccountLocalId = test.active;
    }
    const Json::Value json = fileJson();
    std::vector<std::string> written =
        json.isMember("accounts") ? json["accounts"].getMemberNames() : std::vector<std::string>{};
    EXPECT_EQ(written, test.written) << test.name;
    EXPECT_EQ(json.isMember("accounts"), !test.written.empty()) << test.name;
    EXPECT_EQ(json.isMember("activeAccountLocalId"), test.activeWritten) << test.name;
  }
}

TEST_F(AccountsFileTest, AccessTokensMoveToTheStorageAndComeBackOnLoad) {
  const std::string token = secret("legacy-access-token-1");
  {
    // The file object is declared before the access and so is destroyed after it. The change is
    // saved while the subscription still stands; in the other order it would be lost.
    auto file = initFile();
    AccountData::WriteAccess access;
    Account value = account("a", true);
    value.accessToken = token;
    value.userProperties.emplace_back("preferredLanguage", "en");
    access.get().setActiveAccount(value);
  }
  const Json::Value json = fileJson();
  EXPECT_EQ(json["accounts"]["a"]["accessToken"], "");
  EXPECT_EQ(json["accounts"]["a"]["userProperites"][0]["value"], "en");
  EXPECT_EQ(json["activeAccountLocalId"], "a");
  EXPECT_EQ(storage->get("a"), token);
  EXPECT_EQ(fileText().find(token), std::string::npos);

  const std::optional<std::string> clientToken = storeValue().varnokClientToken;
  // By now the file object is gone, so emptying the store does not overwrite the saved file. The
  // load below has to rebuild everything from the file and the storage.
  resetStore();
  auto file = makeFile(storage);
  EXPECT_TRUE(file->load());
  const AccountData data = storeValue();
  EXPECT_EQ(data.accounts.at("a").accessToken, token);
  EXPECT_EQ(data.varnokClientToken, clientToken);
  EXPECT_EQ(data.activeAccountLocalId, "a");
}

// "a" has a token in the file but none in the storage, so it is dropped. "b" has the key in the
// file and gets its token from the storage.
TEST_F(AccountsFileTest, TokenTheStorageLacksIsDropped) {
  writeFileText(R"({"accounts": {
      "a": {"localId": "a", "type": "Varnok", "accessToken": "left-in-the-file"},
      "b": {"localId": "b", "type": "Varnok", "accessToken": ""},
      "c": {"localId": "c", "type": "Varnok"}}})");
  fakes::SecretLedger::instance().record("left-in-the-file");
  ASSERT_TRUE(storage->add("b", secret("stored-token-of-b")));
  ASSERT_TRUE(storage->add("c", secret("stored-token-of-c")));
  auto file = makeFile(storage);
  EXPECT_TRUE(file->load());
  const AccountData data = storeValue();
  EXPECT_FALSE(data.accounts.at("a").accessToken.has_value());
  EXPECT_EQ(data.accounts.at("b").accessToken, "stored-token-of-b");
  // Only a token the file names is looked up.
  EXPECT_FALSE(data.accounts.at("c").accessToken.has_value());
  // load() was used without init(), so the save is called directly. It must remove the token text
  // of "a" from the file, or the scan in the fixture's destructor would find it there.
  file->save(data);
  EXPECT_EQ(fileText().find("left-in-the-file"), std::string::npos);
  EXPECT_FALSE(fileJson()["accounts"]["a"].isMember("accessToken"));
  EXPECT_EQ(fileJson()["accounts"]["b"]["accessToken"], "");
}

// A client token found in the file is taken over and not replaced by a new one. After init() it
// stands in the storage and the file keeps just the key.
TEST_F(AccountsFileTest, ClientTokenWrittenInTheFileIsKeptAndMovedToTheStorage) {
  const std::string clientToken = secret("0123456789abcdef0123456789abcdef");
  writeFileText(R"({"varnokClientToken": ")" + clientToken + "\"}");
  auto file = initFile();
  EXPECT_EQ(storeValue().varnokClientToken, clientToken);
  EXPECT_EQ(storage->get("varnokClientToken"), clientToken);
  EXPECT_EQ(fileJson()["varnokClientToken"], "");
}

TEST_F(AccountsFileTest, EmptyClientTokenComesFromTheStorageOrIsMadeAnew) {
  const std::string stored = secret("fedcba9876543210fedcba9876543210");
  writeFileText(R"({"varnokClientToken": ""})");
  ASSERT_TRUE(storage->add("varnokClientToken", stored));
  auto file = initFile();
  EXPECT_EQ(storeValue().varnokClientToken, stored);

  // The file object goes before the store is emptied, so that the empty store is not saved. With
  // the stored token removed as well, there is nothing left to restore and a new token is made.
  file.reset();
  resetStore();
  storage->remove("varnokClientToken");
  file = initFile();
  EXPECT_TRUE(isClientToken(storeValue().varnokClientToken));
  EXPECT_NE(storeValue().varnokClientToken, stored);
}

// A refused write must not make the secret fall back into the file. The token stays usable in the
// store, but a later load would drop it, as the test for a token that the storage lacks shows.
TEST_F(AccountsFileTest, StorageThatRefusesKeepsTheSecretInMemoryAndOutOfTheFile) {
  auto refusing = std::make_shared<MemoryTokenStorage>();
  refusing->failWrites(true);
  const std::string token = secret("refused-access-token");
  auto file = makeFile(refusing);
  file->init();
  {
    AccountData::WriteAccess access;
    Account value = account("a", true);
    value.accessToken = token;
    access.get().setActiveAccount(value);
  }
  const Json::Value json = fileJson();
  EXPECT_EQ(json["accounts"]["a"]["accessToken"], "");
  EXPECT_EQ(json["varnokClientToken"], "");
  EXPECT_EQ(storeValue().accounts.at("a").accessToken, token);
  EXPECT_TRUE(refusing->values().empty());
  EXPECT_TRUE(log.contains("The token storage refused a secret"));
}

// Once the object is destroyed, a change to the store must no longer reach the disk, so the file's
// text stays the same.
TEST_F(AccountsFileTest, SubscriptionEndsWithTheFile) {
  auto file = initFile();
  file.reset();
  const std::string before = fileText();
  {
    AccountData::WriteAccess access;
    access.get().accounts["a"] = account("a", true);
  }
  EXPECT_EQ(fileText(), before);
}

}  // namespace
