/*
 * Supplies the parts of secret storage that need no particular backend: defaults built on the get,
 * has, add and update of a subclass, and the factory that joins the credential-store
 * implementation to the session's store.
 */
#include "launcher/core/io/tokenstorage/ISecureTokenStorage.h"

#include "common/src/logging/LogStatements.h"
#include "launcher/core/io/tokenstorage/CredManSecureTokenStorage.h"

namespace io {

ISecureTokenStorage::ISecureTokenStorage(std::string prefix) : targetPrefix(std::move(prefix)) {}

ISecureTokenStorage::~ISecureTokenStorage() = default;

bool ISecureTokenStorage::isAvailable() const {
  return available;
}

void ISecureTokenStorage::setCallback(Callback newCallback) {
  callback = std::move(newCallback);
}

ISecureTokenStorage::Lookup ISecureTokenStorage::lookup(const std::string& key) {
  auto value = get(key);
  if (!value)
    return {};
  return {Lookup::Outcome::found, std::move(*value)};
}

ISecureTokenStorage::Lookup ISecureTokenStorage::fileSealingKey() {
  return {};
}

bool ISecureTokenStorage::addOrUpdate(const std::string& key, const std::string& value) {
  if (const auto stored = get(key); stored && *stored == value)
    return true;
  // A key that is already there goes to update, a new one to add. The calls are separate steps; no
  // lock is held across them here.
  return has(key) ? update(key, value) : add(key, value);
}

std::shared_ptr<ISecureTokenStorage> createSecureTokenStorage(const std::string& targetPrefix) {
  QUILL_LOG(Info) << "Initing secure storage";
  auto store = platform::credstore::createCredentialStore();
  // The name is read before the move below, which leaves this pointer empty.
  QUILL_LOG(Info) << "Secure storage backend: " << store->name();
  return std::make_shared<CredManSecureTokenStorage>(targetPrefix, std::move(store));
}

}  // namespace io
