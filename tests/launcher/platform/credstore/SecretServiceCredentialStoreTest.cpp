#include "launcher/platform/credstore/SecretServiceCredentialStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "launcher/core/io/tokenstorage/CredManSecureTokenStorage.h"
#include "tests/launcher/core/io/SecretScan.h"
#include "tests/launcher/platform/system/ScopedEnvironment.h"
#include "tests/support/credstore/KeyringSession.h"

namespace {

using namespace platform::credstore;
using ::testing::HasSubstr;

class SecretServiceCredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUILL_REQUIRE_TEST_KEYRING();
  }
  // Every value a test stores is a secret: none may reach the log or a file of the test's home.
  void TearDown() override { expectNoSecretLeaked(log, log.records(), environment.root()); }
  static std::string secret(std::string value) {
    fakes::SecretLedger::instance().record(value);
    return value;
  }
  ScopedEnvironment environment;
  LogRecorder log;
};

std::string run(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::array<char, 4096> buffer;
  while (pipe && fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr)
    output += buffer.data();
  return output;
}

// Puts one item of the group "QML|k" into the test keyring as the store lays it out (its
// schema's name, attributes and label), past the store, so that a test can build what a killed
// keyring daemon leaves behind.
bool plantItem(const Credential& credential) {
  const std::pair<const char*, std::string> attributes[] = {
      {"xdg:schema", "org.quillmere.launcher.Credential"},
      {"application", "quillmere-launcher"},
      {"target", credential.target},
      {"group", "QML|k"},
      {"comment", credential.comment.value()}};
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  for (const auto& [name, value] : attributes)
    g_hash_table_insert(table, const_cast<char*>(name), const_cast<char*>(value.c_str()));
  SecretValue* value =
      secret_value_new(credential.blob.data(), static_cast<gssize>(credential.blob.size()),
                       "application/octet-stream");
  const std::string label = "Quillmere Launcher: " + credential.target;
  const gboolean stored = secret_service_store_sync(
      nullptr, nullptr, table, SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, nullptr);
  secret_value_unref(value);
  g_hash_table_unref(table);
  return stored;
}

TEST_F(SecretServiceCredentialStoreTest, AnUnlockedSessionKeyringIsChosen) {
  EXPECT_EQ(createCredentialStore()->name(), "Secret Service");
}

TEST_F(SecretServiceCredentialStoreTest, ACredentialReadsAsANewUserWouldSeeIt) {
  io::CredManSecureTokenStorage storage("QML", createCredentialStore());
  ASSERT_TRUE(storage.isAvailable());
  const std::string secret = "s3cr3t-token-value";
  ASSERT_TRUE(storage.add("account-1", secret));
  const std::string listing = run("secret-tool search --all application quillmere-launcher 2>&1");
  EXPECT_THAT(listing, HasSubstr("label = Quillmere Launcher: QML|account-1"));
  EXPECT_THAT(listing, HasSubstr("attribute.target = QML|account-1"));
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("label", 0) == 0 || line.rfind("attribute.", 0) == 0) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
  storage.remove("account-1");
}

// A keyring locked at start is the backend all the same: it is waited for, answering "locked",
// and never moved away from or prompted for.
TEST_F(SecretServiceCredentialStoreTest, AKeyringLockedAtStartIsWaitedForWithoutAPrompt) {
  io::CredManSecureTokenStorage before("QML", createCredentialStore());
  ASSERT_TRUE(before.add("account-1", secret("kept while locked")));
  ASSERT_TRUE(testsupport::lockTestKeyring());

  const auto store = createCredentialStore();
  EXPECT_EQ(store->name(), "Secret Service");
  EXPECT_EQ(store->availability(), CredentialStore::Availability::locked);
  std::vector<Credential> found;
  EXPECT_EQ(store->write({"QML|x", std::nullopt, "v"}), kNoSuchLogonSession);
  EXPECT_EQ(store->enumerate("QML|*", found), kNoSuchLogonSession);
  EXPECT_EQ(store->remove("QML|account-1"), kNoSuchLogonSession);
  io::CredManSecureTokenStorage storage("QML", store);
  EXPECT_EQ(storage.lookup("account-1").outcome,
            io::ISecureTokenStorage::Lookup::Outcome::locked);
  EXPECT_FALSE(storage.remove("account-1"));
  EXPECT_FALSE(storage.add("account-2", "not while locked"));
  EXPECT_THAT(testsupport::prompterNamesOnTheBus(), ::testing::IsEmpty());

  ASSERT_TRUE(testsupport::unlockTestKeyring());
  EXPECT_EQ(store->availability(), CredentialStore::Availability::available);
  EXPECT_EQ(storage.get("account-1"), "kept while locked");
  EXPECT_FALSE(storage.has("account-2"));
  storage.remove("account-1");
}

// Locked behind the screen lock in the middle of a session: every call fails at once, nothing
// is lost, and it all works again once unlocked.
TEST_F(SecretServiceCredentialStoreTest, AKeyringLockedMidSessionFailsEachCallWithoutAPrompt) {
  io::CredManSecureTokenStorage storage("QML", createCredentialStore());
  const std::string value = secret(std::string(7000, 'v') + "-locked-mid-session");
  ASSERT_TRUE(storage.add("k", value));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(testsupport::lockTestKeyring());
    EXPECT_EQ(storage.get("k"), std::nullopt);
    EXPECT_FALSE(storage.update("k", secret(std::string(7000, 'w') + "-while-locked")));
    EXPECT_FALSE(storage.remove("k"));
    ASSERT_TRUE(testsupport::unlockTestKeyring());
    EXPECT_EQ(storage.get("k"), value) << "a failed write while locked leaves the value";
  }
  EXPECT_THAT(testsupport::prompterNamesOnTheBus(), ::testing::IsEmpty());
  EXPECT_TRUE(storage.remove("k"));
}

// The keyring killed while a value is written: the call fails rather than hangs or crashes,
// and what was stored before is there once a keyring answers again.
TEST_F(SecretServiceCredentialStoreTest, AKeyringKilledMidWriteLosesNothingStoredBefore) {
  io::CredManSecureTokenStorage storage("QML", createCredentialStore());
  const std::string before = secret(std::string(6000, 'b'));
  ASSERT_TRUE(storage.add("k", before));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i)
      storage.update("k", std::string(6000, static_cast<char>('c' + i % 20)));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool killed = testsupport::killTestKeyring();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  writer.join();
  ASSERT_TRUE(killed);
  // The bus starts a new daemon on the next call, which finds the keyring on disk, locked.
  EXPECT_THAT(testsupport::prompterNamesOnTheBus(), ::testing::IsEmpty());
  ASSERT_TRUE(testsupport::restartTestKeyring());
  const auto store = SecretServiceCredentialStore::open();
  ASSERT_NE(store, nullptr) << "no keyring answered again";
  io::CredManSecureTokenStorage after("QML", store);
  const auto value = after.get("k");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->size(), 6000u);
  EXPECT_EQ(*value, std::string(6000, value->front())) << "one whole value, never a mix";
  after.remove("k");
}

// What such a kill can leave: a newer group beside the whole older one, with a chunk whose item
// the daemon had made but not yet given its secret, or with a chunk lost. It is no value; the
// older whole one is read.
TEST_F(SecretServiceCredentialStoreTest, ANewerGroupThatIsNotWholeIsPassedOverForTheOlderOne) {
  struct Case {
    const char* name;
    std::size_t chunk;  // of the newer group's three
    bool lost;          // or there without its secret
  };
  const std::vector<Case> cases = {
      {"the first chunk without its secret", 0, false},
      {"a middle chunk without its secret", 1, false},
      {"a middle chunk lost", 1, true},
  };
  // The greatest time-ordered id: newer than any value the store writes.
  const std::string newer = "ffffffff-ffff-7fff-bfff-ffffffffffff";
  const std::size_t sizes[] = {2560, 2560, 880};
  io::CredManSecureTokenStorage storage("QML", createCredentialStore());
  const std::string before = secret(std::string(6000, 'b'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(storage.add("k", before));
    // Chunk 0 last, as the store writes them.
    for (std::size_t index = 3; index-- > 0;) {
      if (index == c.chunk && c.lost)
        continue;
      const std::string blob = index == c.chunk ? "" : secret(std::string(sizes[index], 'c'));
      ASSERT_TRUE(plantItem({chunkTarget("QML|k", index),
                             newer + "|0000000" + std::to_string(index) + "|3", blob}));
    }
    EXPECT_EQ(storage.get("k"), before);
    ASSERT_TRUE(storage.remove("k"));
  }
}

}  // namespace
