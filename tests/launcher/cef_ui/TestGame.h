#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "launcher/cef_ui/MainContext.h"
#include "launcher/core/game/LogConsumer.h"

namespace client {

// A running game as the game controller would hold it: one log consumer per instance, handed
// over through the launcher core's attach and detach calls. Any thread.
struct TestGame {
  std::mutex mutex;
  std::map<unsigned int, std::shared_ptr<LogConsumer>> consumers;  // Guarded by mutex.
  int attaches = 0;                                                // Guarded by mutex.

  std::shared_ptr<LogConsumer> consumer(unsigned int id) {
    std::lock_guard lock(mutex);
    auto found = consumers.find(id);
    return found == consumers.end() ? nullptr : found->second;
  }

  // Makes `core` report a running game and hand its log windows to `game`.
  static void attachTo(LauncherCore& core, const std::shared_ptr<TestGame>& game) {
    core.hasActiveGame = [] { return true; };
    core.attachLogConsumer = [game](unsigned int id, std::shared_ptr<LogConsumer> c) {
      std::lock_guard lock(game->mutex);
      game->consumers[id] = std::move(c);
      ++game->attaches;
    };
    core.detachLogConsumer = [game](const std::shared_ptr<LogConsumer>& c) {
      std::lock_guard lock(game->mutex);
      std::erase_if(game->consumers, [&](const auto& entry) { return entry.second == c; });
    };
  }
};

}  // namespace client
