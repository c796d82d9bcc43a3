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
  ScopedEnvironment environment;
};

std::string run(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::array<char, 4096> buffer;
  while (pipe && fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr)
    output += buffer.data();
  return output;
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
  ASSERT_TRUE(before.add("account-1", "kept while locked"));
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
  const std::string value(7000, 'v');
  ASSERT_TRUE(storage.add("k", value));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(testsupport::lockTestKeyring());
    EXPECT_EQ(storage.get("k"), std::nullopt);
    EXPECT_FALSE(storage.update("k", std::string(7000, 'w')));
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
  const std::string before(6000, 'b');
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

}  // namespace
