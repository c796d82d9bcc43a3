/*
 * Starts desktop programs as child processes and collects their output asynchronously, while
 * runUntil keeps the UI thread going so that the windows under test can react. Screenshots and
 * their comparison go through the same runner. A program that fails or takes too long comes back
 * as nullopt, which a screenshot takes as a reason to try again and a comparison turns into -1.
 */
#include "tests/launcher/cef_ui/DesktopTool.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/launcher/cef_ui/bridge/RunUntil.h"

// Last: its X headers define names such as None and Bool as macros.
#include <gdk/gdkx.h>

bool haveDesktopTool(const char* name) {
  gchar* found = g_find_program_in_path(name);
  const bool have = found != nullptr;
  g_free(found);
  return have;
}

std::optional<std::string> runDesktopTool(const std::vector<std::string>& command,
                                          std::chrono::milliseconds bound) {
  std::vector<const gchar*> argv;
  for (const std::string& part : command) argv.push_back(part.c_str());
  // The array ends with a null pointer, as g_subprocess_newv takes no length. Its entries point
  // into `command`, which must stay unchanged until the call returns.
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
  if (!process) {
    ADD_FAILURE() << command.front() << " did not start: " << error->message;
    g_error_free(error);
    return std::nullopt;
  }
  struct Outcome {
    bool done = false;
    bool succeeded = false;
    std::string out;
  };
  // Shared with the callback, which may come after a run that took too long was ended.
  auto* outcome = new std::shared_ptr<Outcome>(std::make_shared<Outcome>());
  // A second owner for this function. The callback deletes the heap-held pointer, so `outcome`
  // must not be touched once the loop has run.
  const std::shared_ptr<Outcome> result = *outcome;
  g_subprocess_communicate_utf8_async(
      process, nullptr, nullptr,
      [](GObject* source, GAsyncResult* answer, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> outcome(
            static_cast<std::shared_ptr<Outcome>*>(data));
        char* out = nullptr;
        if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), answer, &out, nullptr,
                                                 nullptr)) {
          (*outcome)->succeeded = g_subprocess_get_successful(G_SUBPROCESS(source));
          (*outcome)->out = out ? out : "";
        }
        g_free(out);
        (*outcome)->done = true;
      },
      outcome);
  const bool finished = runUntil([&] { return result->done; }, bound);
  if (!finished) g_subprocess_force_exit(process);
  // The pending asynchronous call holds its own reference to the process, so this one can go even
  // if the callback is still to come.
  g_object_unref(process);
  if (!finished || !result->succeeded) return std::nullopt;
  return result->out;
}

std::string desktopWindowId(GtkWidget* window) {
  return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window)));
}

bool takeScreenshot(const std::string& window, const std::string& file,
                    std::chrono::milliseconds bound) {
  return runUntil(
      [&] {
        if (!runDesktopTool({"import", "-window", window, file})) return false;
        const auto colours = runDesktopTool({"identify", "-format", "%k", file});
        // The leading 0 keeps stol from throwing on empty output, and it reads in base 10: ""
        // gives 0 and "256" becomes 0256, still 256.
        return colours && std::stol("0" + *colours) > 1;
      },
      bound);
}

// For example, 20 differing pixels in a 100 by 50 image give a mean of 0.004, and 0.004 * 5000 is
// 20.
long differingPixels(const std::string& a, const std::string& b) {
  // The difference image made black and white: the white share of it counts the pixels.
  const auto count = runDesktopTool({"convert", a, b, "-compose", "Difference", "-composite",
                                     "-fill", "white", "+opaque", "black", "-format",
                                     "%[fx:round(mean*w*h)]", "info:"});
  return count ? std::stol("0" + *count) : -1;
}
