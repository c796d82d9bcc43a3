#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

// Runs the UI thread's main context until `done` holds or `bound` passes; whether it held.
inline bool runUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// Runs what is ready on the UI thread's main context (posted tasks first of all), without
// waiting.
inline void drainUiThread() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}
