#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/application/UI.h"

// The process-wide state of the entry points, alive for the whole process. Every accessor is
// callable from any thread (each value has its own lock or is atomic).

// When RunLauncher was first called; set once, by markLauncherStart. Telemetry reports the
// time since then.
void markLauncherStart();
std::chrono::steady_clock::time_point launcherStartTime();

// The process's one user interface, as a weak reference: replaced when RunLauncher makes the
// UI, never cleared, and never keeping the UI alive. The reopen callback and the signal watcher
// reach the UI only through it.
void setCurrentUI(const std::shared_ptr<ui::UI>& ui);
std::shared_ptr<ui::UI> lockCurrentUI();

// The application type: 0, the launcher, is the only one this library knows. "quillmere" and
// "unified" (exactly) select it and give true; any other text gives false and changes nothing.
bool setApplicationType(std::string_view type);
int applicationType();

// The update-manifest address that the bootstrapper hands over. Null or empty clears it.
// The controller's update check reads it each time it runs and fetches nothing while it is
// empty.
void setUpdateManifestUrl(const char* url);
std::optional<std::string> getUpdateManifestUrl();
