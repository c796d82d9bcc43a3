#pragma once

#include <string>

typedef struct _GtkWidget GtkWidget;

namespace browser {

class WebViewBrowser;

// A rectangle in screen pixels.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// A decorated top-level window whose whole client area shows one browser. Made, used and
// destroyed on the UI thread; owned by its root window, which is its delegate.
class Window {
 public:
  enum class ShowMode { Normal, Minimized, Maximized };

  class Delegate {
   public:
    virtual ~Delegate() = default;
    // The user or the program asked the window to close. True lets it be destroyed now; false
    // keeps it (the delegate closes it later, or not at all).
    virtual bool OnCloseRequested() = 0;
    // The native window is gone.
    virtual void OnWindowDestroyed() = 0;
  };

  // Creates the window, hidden, with its title, background colour (ARGB) and geometry.
  Window(Delegate& delegate, const std::string& title, unsigned int backgroundArgb, Rect geometry);
  ~Window();  // destroys the native window if it still exists, without asking the delegate

  void setContent(WebViewBrowser& browser);
  void show(ShowMode mode);
  void present();  // brings it to the front
  void setTitle(const std::string& title);
  void setBounds(Rect geometry);
  void setMinimumSize(int width, int height);
  // The frame's position and the client size; the same rectangle setBounds takes.
  Rect bounds() const;
  bool isMaximized() const;
  // Asks to close as the window manager would (the delegate decides).
  void requestClose();
  // Destroys the native window at once.
  void destroy();
  bool exists() const { return window_ != nullptr; }
  GtkWidget* widget() const { return window_; }

  struct Signals;

 private:
  friend struct Signals;
  Delegate& delegate_;
  GtkWidget* window_ = nullptr;
};

}  // namespace browser
