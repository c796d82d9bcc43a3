/*
 * Keeps one weak UI reference behind a mutex, built on first use.
 */
#include "launcher/application/ProcessState.h"

#include <mutex>

namespace {

struct ProcessState {
  std::mutex uiMutex;
  std::weak_ptr<ui::UI> currentUI;  // Guarded by uiMutex.
};

ProcessState& state() {
  static ProcessState instance;
  return instance;
}

}  // namespace

void setCurrentUI(const std::shared_ptr<ui::UI>& ui) {
  ProcessState& s = state();
  std::lock_guard<std::mutex> lock(s.uiMutex);
  s.currentUI = ui;
}

std::shared_ptr<ui::UI> lockCurrentUI() {
  ProcessState& s = state();
  std::lock_guard<std::mutex> lock(s.uiMutex);
  // Null once the UI is gone; otherwise the result keeps it alive after the mutex is released.
  return s.currentUI.lock();
}

