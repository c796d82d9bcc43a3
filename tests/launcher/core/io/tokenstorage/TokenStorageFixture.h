#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "launcher/core/io/tokenstorage/CredManSecureTokenStorage.h"
#include "launcher/platform/credstore/EncryptedFileCredentialStore.h"
#include "launcher/platform/credstore/SecretServiceCredentialStore.h"
#include "tests/launcher/core/io/SecretScan.h"
#include "tests/launcher/platform/system/ScopedEnvironment.h"
#include "tests/support/credstore/FaultInjectingCredentialStore.h"
#include "tests/support/credstore/KeyringSession.h"

// A token storage with the prefix "QML" over one backend (the test parameter: "file" or
// "secret-service"), through a fault-injecting store. The file backend lives in the test's
// temporary data directory; the Secret Service one on the throw-away keyring, emptied first.
class TokenStorageFixture : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::shared_ptr<platform::credstore::CredentialStore> backend;
    if (GetParam() == "secret-service") {
      QUILL_REQUIRE_TEST_KEYRING();
      backend = platform::credstore::SecretServiceCredentialStore::open();
      ASSERT_NE(backend, nullptr) << "the test keyring offers no unlocked default collection";
      std::vector<platform::credstore::Credential> left;
      backend->enumerate("*", left);
      for (const auto& credential : left)
        backend->remove(credential.target);
    } else {
      backend = std::make_shared<platform::credstore::EncryptedFileCredentialStore>(
          (environment.root() / "data" / "quillmere-launcher").string());
    }
    fakes::SecretLedger::instance().clear();
    store = std::make_shared<testsupport::FaultInjectingCredentialStore>(backend);
    storage = std::make_unique<io::CredManSecureTokenStorage>("QML", store);
  }

  void TearDown() override { expectNoSecretLeaked(log, log.records(), environment.root()); }

  // Every credential of the store, by target.
  std::vector<platform::credstore::Credential> credentials() {
    std::vector<platform::credstore::Credential> all;
    store->inner().enumerate("*", all);
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return a.target < b.target; });
    return all;
  }
  std::vector<std::string> targets() {
    std::vector<std::string> names;
    for (const auto& credential : credentials())
      names.push_back(credential.target);
    return names;
  }

  ScopedEnvironment environment;
  LogRecorder log;
  std::shared_ptr<testsupport::FaultInjectingCredentialStore> store;
  std::unique_ptr<io::CredManSecureTokenStorage> storage;
};

// `size` bytes running through every byte value, 0x00 and 0xFF included.
inline std::string bytesOf(std::size_t size, unsigned char first = 0) {
  std::string value(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    value[i] = static_cast<char>(static_cast<unsigned char>(first + i));
  return value;
}
