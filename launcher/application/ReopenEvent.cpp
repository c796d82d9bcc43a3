/*
 * Keeps the open reopen channel in a mutex-guarded global and answers its signals by showing the
 * current UI's main window. The callback takes the UI from the process state and never touches
 * channelMutex, so it can run while a channel is being stored or removed.
 */
#include "launcher/application/ReopenEvent.h"

#include <memory>
#include <mutex>
#include <system_error>

#include "common/src/logging/LogStatements.h"
#include "launcher/application/ProcessState.h"
#include "launcher/platform/reopen/ReopenChannel.h"

namespace {

std::mutex channelMutex;
std::unique_ptr<platform::ReopenChannel> channel;  // Guarded by channelMutex.

}  // namespace

void registerReopenEvent(const std::string& workDirectory) {
  std::error_code error;
  const std::string path = platform::ReopenChannel::pathFor(workDirectory, error);
  std::unique_ptr<platform::ReopenChannel> opened;
  // An empty path leaves `opened` null with the reason in `error`, so both kinds of failure end in
  // the logging below.
  if (!path.empty())
    opened = platform::ReopenChannel::listen(path, onReopenEvent, error);
  if (!opened) {
    QUILL_LOG_BREADCRUMB(Warning, startup)
        << "Failed to register wait for semaphore for application " << getApplicationDisplayName()
        << ". Last error: " << error.message();
    QUILL_LOG_BREADCRUMB(Error, startup) << "Failed to register wait for semaphore";
    return;
  }
  std::lock_guard<std::mutex> lock(channelMutex);
  channel = std::move(opened);
}

void unregisterReopenEvent() {
  std::unique_ptr<platform::ReopenChannel> closing;
  {
    std::lock_guard<std::mutex> lock(channelMutex);
    // Leaves the global null, so a repeated call, or one after a failed registration, closes
    // nothing.
    closing = std::move(channel);
  }
  // Destroyed outside the lock: it joins the listener, whose callback may be running.
  closing.reset();
}

void onReopenEvent() {
  QUILL_LOG_BREADCRUMB(Info, startup) << "Reopen event triggered!";
  if (std::shared_ptr<ui::UI> ui = lockCurrentUI()) {
    ui->ShowMainWindow();
  } else {
    QUILL_LOG_REPORT(Error) << "UI doesn't exist!";
  }
}

std::string getApplicationDisplayName() {
  return "Quillmere Launcher";
}
