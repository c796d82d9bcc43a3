/*
 * Removes an account's secrets at once where possible and otherwise notes them in two lists inside
 * AccountData, which removeQueuedSecrets works through later. The lists belong to the AccountData
 * passed in, so the caller's write access guards them.
 */
#include "launcher/core/controller/account/SecretRemovals.h"

#include <algorithm>

#include "common/src/logging/LogStatements.h"

namespace model::accounts {
namespace {

// A removal that fails repeatedly leaves one entry, not several.
void queue(std::vector<std::string>& list, const std::string& entry, const char* what) {
  QUILL_LOG(Warning) << "The " << what << " of an account that went could not be removed now; "
                     << "it is removed once the token storage answers";
  if (std::find(list.begin(), list.end(), entry) == list.end())
    list.push_back(entry);
}

// An account stored without a token does not protect its key: the leftover secret may still go.
bool namedByAccountWithToken(const AccountData& data, const std::string& key) {
  const auto found = data.accounts.find(key);
  return found != data.accounts.end() && found->second.accessToken.has_value();
}

bool namedByMicrosoftAccount(const AccountData& data, const std::string& xuid) {
  return std::any_of(data.accounts.begin(), data.accounts.end(), [&](const auto& entry) {
    return entry.second.type == AccountType::Xbox && entry.second.remoteId == xuid;
  });
}

}  // namespace

void removeSecretOrQueue(io::ISecureTokenStorage* storage, AccountData& data,
                         const std::string& key) {
  // Without a storage there is nothing to remove, and nothing is queued.
  if (storage && !storage->remove(key))
    queue(data.secretsToRemove, key, "secret");
}

void removeSignInUserOrQueue(AccountData& data, const std::string& xuid,
                             const std::function<bool(const std::string&)>& removeUser) {
  if (!removeUser(xuid))
    queue(data.signInUsersToRemove, xuid, "sign-in data");
}

bool removeQueuedSecrets(io::ISecureTokenStorage* storage, AccountData& data,
                         const std::function<bool(const std::string&)>& removeUser) {
  const std::size_t before = data.secretsToRemove.size() + data.signInUsersToRemove.size();
  // The account check has to come before remove: the key of a user who signed in again now holds
  // the new token, which would be deleted otherwise. With no storage the entry is dropped.
  std::erase_if(data.secretsToRemove, [&](const std::string& key) {
    return namedByAccountWithToken(data, key) || !storage || storage->remove(key);
  });
  std::erase_if(data.signInUsersToRemove, [&](const std::string& xuid) {
    return namedByMicrosoftAccount(data, xuid) || removeUser(xuid);
  });
  // Entries only leave the lists here, so a smaller sum means a change: 3 before and 1 after logs
  // 2, counting entries dropped without a removal.
  const std::size_t after = data.secretsToRemove.size() + data.signInUsersToRemove.size();
  if (after < before)
    QUILL_LOG(Info) << "Removed " << before - after << " queued secret(s) of accounts that went";
  return after != before;
}

}  // namespace model::accounts
