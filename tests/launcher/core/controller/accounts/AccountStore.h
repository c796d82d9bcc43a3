#pragma once

#include "launcher/core/controller/account/AccountData.h"

// The process's account store as tests see it: emptied between tests, copied out for checks.
inline void resetAccountStore() {
  model::accounts::AccountData::WriteAccess access;
  access.get() = model::accounts::AccountData();
}

inline model::accounts::AccountData accountStore() {
  model::accounts::AccountData::WriteAccess access;
  return access.peek();
}
