#pragma once

#include <spawn.h>

namespace platform {

// Spawn attributes that start a child with every signal at its default handling and none
// blocked. The launcher blocks its quit signals in every thread (they are taken by one waiter),
// and a child inherits the mask and ignored signals of the thread that spawns it: without these,
// a game or a desktop handler started by the launcher could not be stopped with SIGTERM or
// Ctrl-C. Not copyable; `get()` is null when the attributes could not be made, which a caller
// treats as a failed start.
class SpawnSignals {
 public:
  SpawnSignals();
  SpawnSignals(const SpawnSignals&) = delete;
  SpawnSignals& operator=(const SpawnSignals&) = delete;
  ~SpawnSignals();

  const posix_spawnattr_t* get() const { return ready_ ? &attributes_ : nullptr; }

 private:
  posix_spawnattr_t attributes_;
  bool made_ = false;
  bool ready_ = false;
};

}  // namespace platform
