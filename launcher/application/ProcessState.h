#pragma once

#include <memory>

#include "launcher/application/UI.h"

// The process-wide state of the entry points, alive for the whole process. Every accessor is
// callable from any thread. (The application type and the update-manifest address are the
// controller's: controller::LauncherController.)

// The process's one user interface, as a weak reference: replaced when RunLauncher makes the
// UI, never cleared, and never keeping the UI alive. The reopen callback and the signal watcher
// reach the UI only through it.
void setCurrentUI(const std::shared_ptr<ui::UI>& ui);
std::shared_ptr<ui::UI> lockCurrentUI();
