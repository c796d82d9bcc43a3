#include "launcher/platform/credstore/SecretServiceCredentialStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <array>
#include <cstdio>
#include <memory>

#include "launcher/core/io/tokenstorage/CredManSecureTokenStorage.h"
#include "tests/launcher/platform/system/ScopedEnvironment.h"
#include "tests/support/credstore/KeyringSession.h"

namespace {

using namespace platform::credstore;
using ::testing::HasSubstr;

class SecretServiceCredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::onTestKeyring())
      GTEST_SKIP() << testsupport::kNoTestKeyring;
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

TEST_F(SecretServiceCredentialStoreTest, ALockedCollectionSelectsTheFileWithoutAPrompt) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  EXPECT_EQ(SecretServiceCredentialStore::open(), nullptr);
  EXPECT_EQ(createCredentialStore()->name(), "encrypted file");
  g_object_unref(collection);
  g_object_unref(service);
}

}  // namespace
