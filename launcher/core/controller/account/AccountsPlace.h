#pragma once

#include <optional>
#include <string>
#include <utility>

#include "launcher/core/controller/account/AccountData.h"

namespace model::accounts {

// Where an account operation finds the accounts: the AccountData store, or a value the caller
// holds (a test's own value, or the store's held open by the caller's access).
//
// An operation that waits for a service reads what it needs in one `read`, asks the service
// with nothing held, and writes the answer back in one `write` that first checks that the
// account it worked on is still the one to update. On the store each of the two is one short
// access of its own, so the store answers everyone else while the request is in flight. Both
// return what the step returns, by value: nothing inside the store outlives its access.
class AccountsPlace {
 public:
  // The store.
  AccountsPlace() = default;
  // A value the caller holds for the whole operation.
  AccountsPlace(AccountData& held) : held_(&held) {}  // NOLINT: implicit, a value is a place

  template <class Step>
  auto read(Step&& step) const {
    if (held_)
      return std::forward<Step>(step)(std::as_const(*held_));
    AccountData::WriteAccess access;
    return std::forward<Step>(step)(access.peek());
  }

  template <class Step>
  auto write(Step&& step) const {
    if (held_)
      return std::forward<Step>(step)(*held_);
    AccountData::WriteAccess access;
    return std::forward<Step>(step)(access.get());
  }

 private:
  AccountData* held_ = nullptr;
};

// The store, for the call sites that name it.
inline AccountsPlace theStore() {
  return AccountsPlace();
}

// A copy of the active account; nothing without one.
inline std::optional<Account> activeAccount(const AccountsPlace& accounts) {
  return accounts.read([](const AccountData& data) {
    const Account* active = data.getActiveAccount();
    return active ? std::optional<Account>(*active) : std::nullopt;
  });
}

// A copy of the account of `localId`; nothing when there is none.
inline std::optional<Account> accountOf(const AccountsPlace& accounts, const std::string& localId) {
  return accounts.read([&localId](const AccountData& data) {
    const Account* found = data.findByLocalId(localId);
    return found ? std::optional<Account>(*found) : std::nullopt;
  });
}

}  // namespace model::accounts
