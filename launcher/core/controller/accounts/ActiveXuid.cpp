#include "launcher/core/controller/accounts/ActiveXuid.h"

#include <mutex>

#include "launcher/core/controller/account/AccountData.h"

namespace controller {
namespace {

// Innermost: taken under the store's lock by the publisher, alone by readers, never held
// while waiting for anything.
std::mutex xuidMutex;
std::string xuid;

}  // namespace

std::string activeAccountXuid() {
  std::lock_guard lock(xuidMutex);
  return xuid;
}

void publishActiveAccountXuid(const model::accounts::AccountData& data) {
  std::string active;
  if (data.activeAccountLocalId) {
    const auto found = data.accounts.find(*data.activeAccountLocalId);
    if (found != data.accounts.end() && found->second.type == model::accounts::AccountType::Xbox)
      active = found->second.remoteId;
  }
  std::lock_guard lock(xuidMutex);
  xuid = std::move(active);
}

}  // namespace controller
