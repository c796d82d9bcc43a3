#pragma once

#include <string>

namespace model::accounts {
struct AccountData;
}

namespace controller {

// The XUID of the active Microsoft account, for code that must not wait for the account store
// (whose lock any writer may hold): the product thread and the UI thread read this copy. Empty
// while no account, or a legacy one, is active, and while no accounts controller exists. Safe
// from any thread.
std::string activeAccountXuid();

// Takes the copy from the store's value; the accounts controller calls it on every change of
// the store (with the store's lock held) and with an empty store when it goes.
void publishActiveAccountXuid(const model::accounts::AccountData& data);

}  // namespace controller
