// The comparison program of the UI benchmark: a bare WebKitGTK window that serves the same
// packed page under the same scheme and writes "page loaded" to the file given as its argument
// once the page has finished loading. No extension, no launcher.
//   quill_bench_ui_minimal <ready file>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "launcher/browser/MimeTypes.h"
#include "launcher/browser/ZipArchive.h"
#include "launcher/webui/PackedUi.h"

namespace {

browser::ZipArchive archive;
const char* readyFile = nullptr;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string url = webkit_uri_scheme_request_get_uri(request);
  const std::string path = url.substr(0, url.find_first_of("?#")).substr(std::string("varnok://").size());
  auto body = archive.file(path);
  if (!body) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(body->data(), body->size(), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body->size()),
                                   browser::mimeTypeForUrl(url).c_str());
  g_object_unref(stream);
}

void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (FILE* out = std::fopen(readyFile, "a")) {
    std::fputs("page loaded\n", out);
    std::fclose(out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  readyFile = argv[1];
  const auto bytes = webui::packedUi();
  archive.load(bytes.data, bytes.size);
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "varnok", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "varnok");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 600);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "varnok://launcher/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
