#pragma once

#include <memory>

#include "launcher/cef_ui/MainContext.h"

namespace controller {
class LauncherController;
}

namespace client {

// What the UI host needs of the launcher controller, as LauncherCore functions: method calls
// by name (on the pool when the method is marked for it), telemetry, the active-game question,
// and a start that first hands the controller its UI callbacks. Every callback reaches the UI
// through MainContext::Get() and the UI thread; with the context or its window manager gone
// it logs a Warning and does nothing. An empty controller gives an empty core.
// The clean-up of the sign-in cookies that the identity layer calls when the sign-in library asks
// for it (at sign-out); any thread, returns at once. The sign-in windows' pages keep their cookies
// in contexts of their own, which go with their windows, so nothing else needs deleting; with the
// main context or its window manager gone, a Warning says the request was ignored.
void CleanupXalCookies();

LauncherCore coreOfController(const std::shared_ptr<controller::LauncherController>& controller);

}  // namespace client
