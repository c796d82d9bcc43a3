#pragma once

// Whether a program's window shows its page, seen from outside on the X display: a mapped
// top-level window of that process (by _NET_WM_PID) whose pixels are more than one colour. A
// window that only cleared itself is one colour; the page's first paint makes it more. Both
// sides of the UI benchmark are judged this way.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace bench {

class FirstPaint {
 public:
  // A window may go or change between the questions asked of it: its errors only mean "not
  // painted yet".
  FirstPaint() : display_(XOpenDisplay(nullptr)) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~FirstPaint() {
    if (display_) XCloseDisplay(display_);
  }
  FirstPaint(const FirstPaint&) = delete;
  FirstPaint& operator=(const FirstPaint&) = delete;

  bool connected() const { return display_ != nullptr; }

  // Whether a window of `pid` has painted more than one colour.
  bool painted(pid_t pid) {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned int count = 0;
    bool shown = false;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return false;
    for (unsigned int i = 0; i < count && !shown; ++i) {
      shown = ownedBy(children[i], pid) && manyColours(children[i]);
    }
    if (children) XFree(children);
    return shown;
  }

 private:
  bool ownedBy(Window window, pid_t pid) {
    const Atom property = XInternAtom(display_, "_NET_WM_PID", True);
    if (property == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) != Success || !data) {
      return false;
    }
    const bool mine = items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
    XFree(data);
    return mine;
  }

  bool manyColours(Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes) ||
        attributes.map_state != IsViewable || attributes.width < 2 || attributes.height < 2) {
      return false;
    }
    XImage* image = XGetImage(display_, window, 0, 0, attributes.width, attributes.height,
                              AllPlanes, ZPixmap);
    if (!image) return false;
    bool many = false;
    const unsigned long first = XGetPixel(image, 0, 0);
    // A coarse grid is enough: a page paints text and boxes across the window.
    for (int y = 0; y < attributes.height && !many; y += 4) {
      for (int x = 0; x < attributes.width && !many; x += 4) {
        many = XGetPixel(image, x, y) != first;
      }
    }
    XDestroyImage(image);
    return many;
  }

  Display* display_;
};

}  // namespace bench
