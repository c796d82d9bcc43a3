/*
 * Shows a GTK file chooser for a browser and reports the outcome through a callback.
 * FileDialog::run() passes the request to a replacement runner if one is set, else to
 * runToolkitChooser, which configures the dialog and returns without waiting. From then on a
 * heap-allocated Chooser carries the callback until the response signal arrives, and is freed
 * there.
 */
#include "launcher/browser/FileDialog.h"

#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <utility>

#include "launcher/browser/WebViewBrowser.h"

namespace browser {

namespace {

std::mutex runnerMutex;
FileDialog::Runner testRunner;  // Guarded by runnerMutex.

// Drops empty parts: ".a;;.b;" gives ".a" and ".b". A search that finds nothing is clamped to the
// text's size, so the last part is kept and the next start ends the loop.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

void addPattern(FileDialog::Filter& filter, const std::string& item) {
  if (item.find('/') != std::string::npos) {
    filter.mimeTypes.push_back(item);
  } else if (!item.empty()) {
    filter.patterns.push_back(item[0] == '.' ? "*" + item : item);
  }
}

// One open chooser: the toolkit object and what to do when it closes.
struct Chooser {
  GtkFileChooserNative* native = nullptr;
  std::vector<GtkFileFilter*> filters;  // owned by the chooser
  FileDialog::Done done;

  // Takes back the ownership that runToolkitChooser gave up, so the Chooser is freed on accept and
  // cancel alike.
  static void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Chooser> self(static_cast<Chooser*>(data));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Index 0 is also the answer when there are no filters or none matches.
    int selected = 0;
    GtkFileFilter* current = gtk_file_chooser_get_filter(chooser);
    for (std::size_t i = 0; i < self->filters.size(); ++i) {
      if (self->filters[i] == current) selected = static_cast<int>(i);
    }
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
      // The list and its strings belong to the caller; the paths are copied out before both are
      // freed.
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* item = files; item; item = item->next) {
        paths.emplace_back(static_cast<char*>(item->data));
      }
      g_slist_free_full(files, g_free);
    }
    // The filter and paths must be read by now, because releasing the dialog can also destroy its
    // filters. The callback runs last, on values that no longer depend on the dialog.
    auto done = std::move(self->done);
    g_object_unref(self->native);
    done(selected, std::move(paths));
  }
};

void runToolkitChooser(Browser& browser, const FileDialog::Request& request,
                       FileDialog::Done done) {
  GtkWindow* parent = nullptr;
  // Another kind of browser, or a view without a widget, gets a dialog with no parent, which is
  // then not modal either.
  if (auto* view = dynamic_cast<WebViewBrowser*>(&browser); view && view->widget()) {
    parent = GTK_WINDOW(gtk_widget_get_toplevel(view->widget()));
  }
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  if (request.mode == FileDialog::Mode::OpenFolder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  if (request.mode == FileDialog::Mode::Save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
  auto chooser = std::make_unique<Chooser>();
  chooser->done = std::move(done);
  chooser->native = gtk_file_chooser_native_new(request.title.c_str(), parent, action, nullptr,
                                                nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser->native);
  gtk_file_chooser_set_select_multiple(files, request.mode == FileDialog::Mode::OpenMultiple);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  for (const std::string& text : request.filters) {
    const FileDialog::Filter parsed = FileDialog::parseFilter(text);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, parsed.name.c_str());
    for (const auto& pattern : parsed.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    for (const auto& mime : parsed.mimeTypes) gtk_file_filter_add_mime_type(filter, mime.c_str());
    // The dialog takes over the new filter's floating reference. The pointer saved next only
    // serves to translate between filters and their indexes.
    gtk_file_chooser_add_filter(files, filter);
    chooser->filters.push_back(filter);
  }
  // The sign is tested before the cast, since -1 would turn into a huge index. An index out of
  // range leaves the choice to the toolkit.
  if (request.selectedFilter >= 0 &&
      static_cast<std::size_t>(request.selectedFilter) < chooser->filters.size()) {
    gtk_file_chooser_set_filter(files, chooser->filters[request.selectedFilter]);
  }
  if (request.mode == FileDialog::Mode::OpenFolder) {
    // Opened inside a real folder, never on the recent list, so a typed path answers itself.
    gtk_file_chooser_set_current_folder(files, FileDialog::startFolder(request.defaultPath).c_str());
  } else if (!request.defaultPath.empty()) {
    // A file to be saved may not exist yet, so folder and name are set apart: "/a/b.txt" gives
    // "/a" and "b.txt".
    if (request.mode == FileDialog::Mode::Save) {
      gchar* dir = g_path_get_dirname(request.defaultPath.c_str());
      gchar* name = g_path_get_basename(request.defaultPath.c_str());
      gtk_file_chooser_set_current_folder(files, dir);
      gtk_file_chooser_set_current_name(files, name);
      g_free(dir);
      g_free(name);
    } else if (g_file_test(request.defaultPath.c_str(), G_FILE_TEST_EXISTS)) {
      gtk_file_chooser_set_filename(files, request.defaultPath.c_str());
    } else {
      // The path does not exist, so the dialog starts in its parent folder with nothing selected.
      gchar* dir = g_path_get_dirname(request.defaultPath.c_str());
      gtk_file_chooser_set_current_folder(files, dir);
      g_free(dir);
    }
  }
  // Until here an early exit would free the Chooser; from here on the response handler owns it.
  Chooser* open = chooser.release();
  g_signal_connect(open->native, "response", G_CALLBACK(Chooser::onResponse), open);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(open->native), parent != nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(open->native));
}

}  // namespace

std::string FileDialog::startFolder(const std::string& path) {
  if (!path.empty() && g_path_is_absolute(path.c_str()) &&
      g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    return path;
  }
  return g_get_home_dir();
}

// "Images|.png;image/webp" gives the name "Images", the pattern "*.png" and the MIME type
// "image/webp". Without a bar the text serves as both name and single item.
FileDialog::Filter FileDialog::parseFilter(const std::string& filter) {
  Filter parsed;
  const auto bar = filter.find('|');
  if (bar != std::string::npos) {
    parsed.name = filter.substr(0, bar);
    for (const auto& item : split(filter.substr(bar + 1), ';')) addPattern(parsed, item);
  } else {
    parsed.name = filter;
    addPattern(parsed, filter);
  }
  return parsed;
}

void FileDialog::run(Browser& browser, const Request& request, Done done) {
  // Copied under the lock but called outside it, so a runner may itself call setRunnerForTesting
  // without deadlock.
  Runner runner;
  {
    std::lock_guard lock(runnerMutex);
    runner = testRunner;
  }
  if (runner) {
    runner(browser, request, std::move(done));
  } else {
    runToolkitChooser(browser, request, std::move(done));
  }
}

FileDialog::Runner FileDialog::setRunnerForTesting(Runner runner) {
  std::lock_guard lock(runnerMutex);
  return std::exchange(testRunner, std::move(runner));
}

}  // namespace browser
