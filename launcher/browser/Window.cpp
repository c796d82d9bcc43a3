/*
 * Wraps one GTK top-level window and turns its close and destroy signals into delegate calls. A
 * close asks the delegate first, while destroy() and the destructor skip the question. When GTK
 * destroys the widget, the destroy handler nulls window_, and the methods that touch GTK check
 * that pointer, so calls made after the native window is gone do nothing.
 */
#include "launcher/browser/Window.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "launcher/browser/WebViewBrowser.h"

namespace browser {

struct Window::Signals {
  static gboolean deleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    // TRUE keeps the window.
    return !static_cast<Window*>(data)->delegate_.OnCloseRequested();
  }
  static void destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    // Cleared before the delegate is told, so exists() is already false in the callback and a
    // delegate that deletes this Window makes the destructor return early. Nothing uses self after
    // the call.
    self->window_ = nullptr;
    self->delegate_.OnWindowDestroyed();
  }
};

Window::Window(Delegate& delegate, const std::string& title, unsigned int backgroundArgb,
               Rect geometry)
    : delegate_(delegate) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  gtk_window_set_gravity(GTK_WINDOW(window_), GDK_GRAVITY_NORTH_WEST);
  char css[96];
  // The alpha byte is dropped: 0xFF1A2B3C becomes #1a2b3c.
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }",
                (backgroundArgb >> 16) & 0xFF, (backgroundArgb >> 8) & 0xFF, backgroundArgb & 0xFF);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider.
  g_object_unref(provider);
  setBounds(geometry);
  g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::deleteEvent), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(Signals::destroy), this);
}

Window::~Window() {
  if (!window_) return;
  // Disconnecting first keeps gtk_widget_destroy from calling a delegate that may itself be in the
  // middle of its destruction.
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
  window_ = nullptr;
}

void Window::setContent(WebViewBrowser& browser) {
  if (window_ && browser.widget()) gtk_container_add(GTK_CONTAINER(window_), browser.widget());
}

void Window::show(ShowMode mode) {
  if (!window_) return;
  gtk_widget_show_all(window_);
  switch (mode) {
    case ShowMode::Minimized: gtk_window_iconify(GTK_WINDOW(window_)); break;
    case ShowMode::Maximized: gtk_window_maximize(GTK_WINDOW(window_)); break;
    case ShowMode::Normal:
      // Normal undoes both other states, so it also restores a window that was minimized or
      // maximized before.
      gtk_window_deiconify(GTK_WINDOW(window_));
      gtk_window_unmaximize(GTK_WINDOW(window_));
      break;
  }
}

void Window::present() {
  if (window_) gtk_window_present(GTK_WINDOW(window_));
}

void Window::setTitle(const std::string& title) {
  if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

void Window::setBounds(Rect geometry) {
  if (!window_) return;
  gtk_window_move(GTK_WINDOW(window_), geometry.x, geometry.y);
  // GTK requires sizes above zero, so a default Rect gives a 1 by 1 window.
  gtk_window_resize(GTK_WINDOW(window_), geometry.width > 0 ? geometry.width : 1,
                    geometry.height > 0 ? geometry.height : 1);
}

void Window::setMinimumSize(int width, int height) {
  if (!window_) return;
  GdkGeometry hints{};
  hints.min_width = width;
  hints.min_height = height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

Rect Window::bounds() const {
  Rect r;
  if (!window_) return r;
  gtk_window_get_position(GTK_WINDOW(window_), &r.x, &r.y);
  gtk_window_get_size(GTK_WINDOW(window_), &r.width, &r.height);
  return r;
}

bool Window::isMaximized() const {
  return window_ && gtk_window_is_maximized(GTK_WINDOW(window_));
}

void Window::requestClose() {
  if (!window_) return;
  // The handler returns TRUE to keep the window, so only FALSE leads to destroy(). It ignores its
  // event, which may therefore be null.
  if (!Signals::deleteEvent(window_, nullptr, this)) destroy();
}

void Window::destroy() {
  if (window_) gtk_widget_destroy(window_);
}

}  // namespace browser
