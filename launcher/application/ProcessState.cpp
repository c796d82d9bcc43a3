#include "launcher/application/ProcessState.h"

#include <mutex>

namespace {

struct ProcessState {
  std::once_flag startOnce;
  std::chrono::steady_clock::time_point startTime;

  std::mutex uiMutex;
  std::weak_ptr<ui::UI> currentUI;  // Guarded by uiMutex.
};

ProcessState& state() {
  static ProcessState instance;
  return instance;
}

}  // namespace

void markLauncherStart() {
  ProcessState& s = state();
  std::call_once(s.startOnce, [&s] { s.startTime = std::chrono::steady_clock::now(); });
}

std::chrono::steady_clock::time_point launcherStartTime() {
  return state().startTime;
}

void setCurrentUI(const std::shared_ptr<ui::UI>& ui) {
  ProcessState& s = state();
  std::lock_guard<std::mutex> lock(s.uiMutex);
  s.currentUI = ui;
}

std::shared_ptr<ui::UI> lockCurrentUI() {
  ProcessState& s = state();
  std::lock_guard<std::mutex> lock(s.uiMutex);
  return s.currentUI.lock();
}

