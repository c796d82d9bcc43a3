/*
 * Packs each batch of log entries into a single message for the page and hands it to the sender on
 * the calling thread. An empty sender or an empty batch sends nothing.
 */
#include "launcher/cef_ui/LogWindow.h"

namespace client {

LogWindow::LogWindow(std::function<void(browser::ProcessMessage)> sender, int token)
    : sender_(std::move(sender)), token_(token) {}

LogWindow::~LogWindow() = default;

// Entry times count units of 100 nanoseconds, so 12345678 becomes "1234" milliseconds.
browser::ListValue LogWindow::entryValue(const LogEntry& entry) {
  // Integer division truncates toward zero, as the page expects of times before 1970 too.
  return {std::to_string(entry.time / 10000), LogEntry::name(entry.source),
          LogEntry::name(entry.level),        entry.thread,
          entry.message,                      entry.logger};
}

void LogWindow::OnLogEntries(const std::vector<LogEntry>& entries) {
  if (!sender_ || entries.empty()) return;
  browser::ProcessMessage message{kMessage, {token_}};
  message.args.reserve(entries.size() + 1);
  for (const auto& entry : entries) message.args.emplace_back(entryValue(entry));
  sender_(std::move(message));
}

}  // namespace client
