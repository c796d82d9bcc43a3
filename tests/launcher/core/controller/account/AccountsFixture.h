/*
 * Gives the account tests a home of their own and helpers to read and write the shared store and
 * the accounts file. The store is static state that outlives a test, so it is emptied both before
 * and after each one. The destructor is a check of its own: whatever a test did, no recorded
 * secret may remain in the accounts file. A test therefore needs no scan of its own, but has to
 * record the secrets it makes up.
 */
#pragma once

#include <gtest/gtest.h>
#include <json/value.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/core/controller/account/AccountData.h"
#include "launcher/core/io/tokenstorage/CredManSecureTokenStorage.h"
#include "launcher/platform/credstore/EncryptedFileCredentialStore.h"
#include "tests/fakes/SecretLedger.h"
#include "tests/launcher/core/io/SecretScan.h"
#include "tests/support/environment/TemporaryHome.h"
#include "tests/support/json/JsonTestSupport.h"

// A temporary home with a work directory, the real token storage ("QML") over the encrypted
// credential file in the home's data directory, an empty account store, the log capture, and
// the secret-ledger scan at the end.
class AccountsFixture : public ::testing::Test {
 protected:
  // The work directory has to exist before a test writes the accounts file into it.
  AccountsFixture() {
    std::filesystem::create_directories(home.workDirectory());
    resetStore();
  }
  // The order matters: the store is copied before it is emptied, as the secrets to search for come
  // from it. The members, and with them the home, still exist while this body runs.
  ~AccountsFixture() override {
    // The secrets the code made itself join the ledger's; none may stand in the accounts file.
    const model::accounts::AccountData data = storeValue();
    if (data.varnokClientToken)
      fakes::SecretLedger::instance().record(*data.varnokClientToken);
    for (const auto& [localId, account] : data.accounts)
      if (account.accessToken)
        fakes::SecretLedger::instance().record(*account.accessToken);
    if (std::filesystem::exists(accountsPath())) {
      const std::string text = fileText();
      for (const std::string& secret : fakes::SecretLedger::instance().secrets())
        EXPECT_EQ(text.find(secret), std::string::npos) << "launcher_accounts.json holds a secret";
    }
    resetStore();
    model::accounts::Account::setSystemClockForTesting({});
    expectNoSecretLeaked(log, log.records(), home.workDirectory());
  }

  static void resetStore() {
    model::accounts::AccountData::WriteAccess access;
    access.get() = model::accounts::AccountData();
  }
  // Returns a copy, so no access stays open while a test compares values.
  static model::accounts::AccountData storeValue() {
    model::accounts::AccountData::WriteAccess access;
    return access.peek();
  }

  std::filesystem::path accountsPath() const {
    return home.workDirectory() / "launcher_accounts.json";
  }
  // A file that cannot be opened gives an empty text and no error.
  std::string fileText() const {
    std::ifstream in(accountsPath(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  Json::Value fileJson() const { return json_test::parsed(fileText()); }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // can be read back at once.
  void writeFileText(const std::string& text) const {
    std::ofstream(accountsPath(), std::ios::binary) << text;
  }

  // Declared first because `work` and `storage` are initialised from it; being destroyed last, it
  // outlives them too.
  testsupport::TemporaryHome home;
  LogRecorder log;
  varnok::filesystem::posix_filesystem filesystem;
  varnok::filesystem::path work{home.workDirectory().string()};
  std::shared_ptr<io::CredManSecureTokenStorage> storage =
      std::make_shared<io::CredManSecureTokenStorage>(
          "QML", std::make_shared<platform::credstore::EncryptedFileCredentialStore>(
                     (home.root() / "data" / "quillmere-launcher").string()));
};
