#pragma once

#include <gtk/gtk.h>

#include <string>

#include "tests/launcher/cef_ui/bridge/RunUntil.h"

namespace client {

// The toolkit's file chooser that is open on screen with the title `title`, or null.
inline GtkWidget* openChooser(const std::string& title) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    auto* window = GTK_WIDGET(item->data);
    const gchar* shown = gtk_window_get_title(GTK_WINDOW(window));
    if (GTK_IS_FILE_CHOOSER(window) && gtk_widget_get_visible(window) && shown && title == shown)
      found = window;
  }
  g_list_free(windows);
  return found;
}

// Selects `path` in `chooser` as a user would and waits until the chooser shows it chosen.
inline bool selectInChooser(GtkWidget* chooser, const std::string& path) {
  gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), path.c_str());
  return runUntil([&] {
    gchar* current = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool there = current && path == current;
    g_free(current);
    return there;
  });
}

}  // namespace client
