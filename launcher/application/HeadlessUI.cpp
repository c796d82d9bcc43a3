#include "launcher/application/HeadlessUI.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "common/src/logging/LogStatements.h"
#include "launcher/core/controller/LauncherController.h"

namespace ui {
namespace {

constexpr std::string_view kTypeSwitch = "--type=";

// The value of the browser framework's "type" switch, which only its sub-processes get.
std::optional<std::string> typeSwitch(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument.starts_with(kTypeSwitch))
      return argument.substr(kTypeSwitch.size());
  }
  return std::nullopt;
}

}  // namespace

HeadlessUI::HeadlessUI(std::vector<std::string> arguments)
    : arguments_(std::move(arguments)), type_(typeSwitch(arguments_)) {}

std::shared_ptr<HeadlessUI> HeadlessUI::withoutDisplay(std::vector<std::string> arguments) {
  // Nothing to show windows on: the launcher still runs, without them, and says so.
  QUILL_LOG(Warning) << "No display available: the launcher runs without windows.";
  // The one line a user starting it from a terminal sees.
  std::fputs("No display: the launcher runs without windows.\n", stderr);
  return std::make_shared<HeadlessUI>(std::move(arguments));
}

std::string HeadlessUI::ProcessName() const {
  return type_.value_or("main");
}

bool HeadlessUI::IsSubprocess() const {
  return type_.has_value();
}

std::string HeadlessUI::CommandLineString() const {
  std::string line = "quillmere-launcher";
  for (const std::string& argument : arguments_)
    line.append(" ").append(argument);
  return line;
}

int HeadlessUI::Run(std::shared_ptr<controller::LauncherController> controller) {
  if (IsSubprocess())
    return kSubprocessExitCode;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    windowsReady_ = true;
  }
  controller_ = std::move(controller);
  if (controller_) {
    // Of the UI callbacks only the window ones mean something without windows; the others
    // (games, log windows, sign-in, files, custom events) have nothing to show.
    const std::weak_ptr<HeadlessUI> weak = weak_from_this();
    controller_->setOpenMainWindowCallback([weak] {
      if (const auto self = weak.lock())
        self->ShowMainWindow();
    });
    controller_->setCloseWindowCallback([weak] {
      if (const auto self = weak.lock())
        self->CloseAllWindows();
    });
    controller_->setShowLogWindowCallback([](unsigned int) {});
    controller_->start();
  }
  return 0;
}

void HeadlessUI::RunMessageLoop() {
  ShowMainWindow();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_.wait(lock, [this] { return closing_; });
    windowsReady_ = false;
  }
  if (controller_) {
    controller_->shutdown();
    controller_.reset();
  }
}

void HeadlessUI::ShowMainWindow() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!windowsReady_ || closing_)
      return;
    ++shownCount_;
  }
  QUILL_LOG(Info) << "Headless UI: main window shown";
}

void HeadlessUI::CloseAllWindows() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_)
      return;
    closing_ = true;
    // No window is left and no game runs: the close check of a real window manager would end
    // the launcher here. Logged before the loop can see the flag, so it precedes the
    // shutdown's records.
    QUILL_LOG_BREADCRUMB(Info, shutdown) << "Will shutdown!";
  }
  closed_.notify_all();
}

void HeadlessUI::Shutdown() {}

int HeadlessUI::mainWindowShownCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shownCount_;
}

}  // namespace ui
