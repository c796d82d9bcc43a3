#pragma once

#include <vector>

#include "launcher/core/game/LogEntry.h"

// Receives a running game's log entries in batches, in the order they were written, on the
// game's log thread (with the delivering side's lock held: it must copy what it keeps and must
// not call back into the game). Held by shared ownership: the game instance and whoever
// attached it (a log window).
class LogConsumer {
 public:
  virtual ~LogConsumer() = default;
  // `entries` may be empty.
  virtual void OnLogEntries(const std::vector<LogEntry>& entries) = 0;
};
