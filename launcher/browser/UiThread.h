#pragma once

#include <functional>

namespace browser {

// The UI thread: the one thread that runs GLib's default main context, on which every WebKit
// and GTK call of the layer is made. Other threads hand it work with post().
//
// bind() is called once by the thread that will run the loop (the launcher's start-up thread),
// before any other call. post() is callable from any thread, before and during run(); tasks run
// one at a time on the UI thread in the order they were posted, across all posting threads, and
// never inside the post() call itself. Tasks posted after the loop ended run at the next run()
// (or never).
class UiThread {
 public:
  static void bind();
  static bool isCurrent();
  static void post(std::function<void()> task);
  // Runs the main context until quit(); returns at once if quit() was called before.
  static void run();
  // Callable from any thread; run() returns after the task it is running, if any.
  static void quit();
};

}  // namespace browser
