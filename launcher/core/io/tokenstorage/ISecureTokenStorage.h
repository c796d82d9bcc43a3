#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace io {

// Secret storage by key: account tokens, the legacy client token and the sign-in library's
// per-user data stay out of the JSON files. Values are bytes (a zero byte included). One storage
// per process, made by the launcher controller and shared by the accounts file, the accounts
// controller and the sign-in library's storage. Implementations are thread-safe.
class ISecureTokenStorage {
 public:
  using Callback = std::function<void(const std::string&)>;

  // What a read found. `locked`: the backing store is there but locked (a keyring behind the
  // screen lock), `unreachable`: it did not answer; in both the key may well hold a value.
  struct Lookup {
    enum class Outcome { found, absent, locked, unreachable };
    Outcome outcome = Outcome::absent;
    std::string value;  // when found
  };

  virtual ~ISecureTokenStorage();

  // Each answers whether the value is now stored. An empty key stores nothing (false); an empty
  // value stores nothing and counts as stored (update then removes the key's old value).
  virtual bool add(const std::string& key, const std::string& value) = 0;
  virtual bool update(const std::string& key, const std::string& value) = 0;
  // True when nothing of the key is left (also when nothing was there); false when the store
  // could not remove it (locked or unreachable).
  virtual bool remove(const std::string& key) = 0;
  virtual bool has(const std::string& key) = 0;
  virtual std::optional<std::string> get(const std::string& key) = 0;
  // The value, or why there is none. By default from get: found or absent.
  virtual Lookup lookup(const std::string& key);
  // Removes the values of every key that is not in `keysInUse` (an empty list removes nothing).
  virtual void removeUnused(const std::vector<std::string>& keysInUse) = 0;

  // The key (32 bytes) that seals the files mirroring this storage's secrets, when it belongs
  // in the storage (a keyring: see CredentialStore::keepsSecretsOutsideFiles), made on first
  // use. `absent`: none is needed, the file-protection key file seals them; locked or
  // unreachable: it cannot be had now, and such a file must not be written.
  virtual Lookup fileSealingKey();

  // Whether the backing store answered when the storage was made.
  virtual bool isAvailable() const;
  // Replaces the callback the storage may use to tell the page about its state.
  virtual void setCallback(Callback newCallback);

  // Stores `value` under `key`, writing nothing when it is stored already.
  bool addOrUpdate(const std::string& key, const std::string& value);

 protected:
  explicit ISecureTokenStorage(std::string targetPrefix);

  Callback callback;
  bool available = true;
  std::string targetPrefix;
};

// The process's storage: logs "Initing secure storage" and makes a CredManSecureTokenStorage
// with `targetPrefix` over the session's credential store.
std::shared_ptr<ISecureTokenStorage> createSecureTokenStorage(const std::string& targetPrefix);

}  // namespace io
