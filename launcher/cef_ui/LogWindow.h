#pragma once

#include <functional>
#include <vector>

#include "launcher/browser/ProcessMessage.h"
#include "launcher/core/game/LogConsumer.h"

namespace client {

// The consumer behind one log page: forwards each batch of a game instance's log entries to
// the page as one "game_instance_log" message (the token, then per entry six strings: time in
// milliseconds since 1970, source, level, thread, message, logger). Keeps only the page's
// sender, so batches for a page that has gone are dropped.
// Shared by the window manager's log-window table and the game instance. OnLogEntries on the
// game's log thread; the sender hands the messages to the UI thread in order.
class LogWindow : public LogConsumer {
 public:
  static constexpr char kMessage[] = "game_instance_log";

  LogWindow(std::function<void(browser::ProcessMessage)> sender, int token);
  ~LogWindow() override;

  void OnLogEntries(const std::vector<LogEntry>& entries) override;
  int token() const { return token_; }

  // The six strings of one entry. Pure.
  static browser::ListValue entryValue(const LogEntry& entry);

 private:
  const std::function<void(browser::ProcessMessage)> sender_;
  const int token_;
};

}  // namespace client
