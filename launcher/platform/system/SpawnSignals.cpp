/*
 * Prepares the attributes in steps and records two outcomes: whether there is anything to destroy,
 * and whether every step succeeded.
 */
#include "launcher/platform/system/SpawnSignals.h"

#include <signal.h>

namespace platform {

SpawnSignals::SpawnSignals() {
  if (posix_spawnattr_init(&attributes_) != 0)
    return;
  made_ = true;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // posix_spawn ignores the mask and the default set unless their flags are set.
  ready_ = posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
           posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) ==
               0;
}

SpawnSignals::~SpawnSignals() {
  if (made_)
    posix_spawnattr_destroy(&attributes_);
}

}  // namespace platform
