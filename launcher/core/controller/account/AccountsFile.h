#pragma once

#include <json/value.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "launcher/core/controller/account/AccountData.h"
#include "launcher/core/io/tokenstorage/ISecureTokenStorage.h"
#include "launcher/core/model/Subscription.h"

namespace model::accounts {

// Keeps the AccountData store in launcher_accounts.json in the work directory: loaded once at
// start, written whole after every change the store reports. Secrets never stand in the file:
// access tokens go to the token storage under their account's localId and the legacy client
// token under "varnokClientToken", and the file holds an empty text in their place. A secret the
// storage refuses stays in memory for the run. Only persistent accounts are written, with the
// queues of secrets still to remove (SecretRemovals.h).
//
// A storage that is locked or does not answer at load is not an empty one: the secrets it could
// not be asked for keep their empty text in the file, no new client token replaces the stored
// one, and readSecretsAgain fills them in once the storage answers.
//
// The file is replaced whole through a private (0600) temporary file. A file that is not JSON
// or does not convert is kept aside under a new name before the first save replaces it, and
// while this run's file failed to load no stored secret is removed as unused (the kept-aside
// file still names them).
//
// One instance, owned by the accounts controller. `save` runs as the store's listener on the
// thread that ends a changed write access, under the store's lock; `load` is serialised by a
// mutex of its own.
class AccountsFile {
 public:
  static constexpr const char* kFileName = "launcher_accounts.json";
  static constexpr const char* kClientTokenKey = "varnokClientToken";

  AccountsFile(varnok::filesystem::base_filesystem* filesystem,
               varnok::filesystem::path workDirectory,
               std::shared_ptr<io::ISecureTokenStorage> tokenStorage);
  AccountsFile(const AccountsFile&) = delete;
  AccountsFile& operator=(const AccountsFile&) = delete;

  // Loads the file, writes the store's value at once and from then on after every change.
  void init();
  // Reads the file into the store (whose listeners are told in any case) and makes a client
  // token when none is stored. True when the file was read, parsed and converted without error.
  bool load();
  // Looks up again the secrets the storage could not be asked for; the store takes those it
  // now answers for (an account given a token meanwhile keeps it). True when any was answered.
  bool readSecretsAgain();
  // JSON into `data`, with the secrets taken from the token storage. False on conversion errors
  // (each logged); what did convert stays in `data`.
  bool readJson(Json::Value& json, AccountData& data);
  // Writes the file from `data` (the store's listener).
  void save(const AccountData& data);
  // The file's JSON for `data`, with the secrets moved into the token storage.
  Json::Value toJson(const AccountData& data);
  // Removes every stored secret that no account names; nothing while this run's file failed
  // to load.
  void removeUnusedSecrets();

 private:
  varnok::filesystem::path filePath() const;
  // Moves a file that failed to load out of the way before it is replaced; false when that
  // failed, and the file must then not be written.
  bool keepFailedFileAside();
  // Moves `secret` into the token storage under `key`; the text that stands in the file.
  std::string storeSecret(const std::string& key, const std::string& secret);
  // The stored secret; a key the storage could not be asked for joins `unresolved`.
  std::optional<std::string> readSecret(const std::string& key);
  static void ensureClientToken(AccountData& data);

  varnok::filesystem::path workDirectory;
  std::mutex mutex;  // held for the whole of load
  Subscription subscription;
  varnok::filesystem::base_filesystem* filesystem;  // not owned
  std::shared_ptr<io::ISecureTokenStorage> tokenStorage;
  // Set by a load whose file exists but failed; the first save keeps that file aside. Read and
  // written under the store's lock (load holds a write access).
  bool failedFilePending = false;
  bool loadFailed = false;
  // The keys whose secrets the storage could not be asked for; under the store's lock.
  std::set<std::string> unresolved;
};

}  // namespace model::accounts
