#pragma once

#include <functional>
#include <string>

#include "launcher/core/controller/account/AccountData.h"
#include "launcher/core/io/tokenstorage/ISecureTokenStorage.h"

// The removal of an account's secrets when the account goes. A token storage that cannot remove
// a secret now (a locked keyring, a store that does not answer) is not the end of it: the key is
// queued in the AccountData (and so in launcher_accounts.json) and removed by the next
// removeQueuedSecrets that finds the storage answering, at the latest at the next start. A
// sign-out is complete once its secrets are gone or queued. Called inside a write access of the
// store.
namespace model::accounts {

// Removes the storage's value of `key`, or queues the key.
void removeSecretOrQueue(io::ISecureTokenStorage* storage, AccountData& data,
                         const std::string& key);
// Removes the sign-in library's data of the user `xuid` through `removeUser` (true when nothing
// of the user is left), or queues the XUID.
void removeSignInUserOrQueue(AccountData& data, const std::string& xuid,
                             const std::function<bool(const std::string&)>& removeUser);
// Tries every queued removal again; a key or XUID that a stored account names again (the user
// signed in anew) is no longer removed. True when the queue changed.
bool removeQueuedSecrets(io::ISecureTokenStorage* storage, AccountData& data,
                         const std::function<bool(const std::string&)>& removeUser);

}  // namespace model::accounts
