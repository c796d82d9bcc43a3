// Test helper: asks every top-level window whose title is the argument to close, as a window
// manager's close button does (WM_DELETE_WINDOW), on the display of $DISPLAY.
// Usage: x-close-window <title>; exit 0 when at least one window was asked.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

namespace {

int askToClose(Display* display, Window window, const char* title, Atom protocols, Atom remove) {
  int asked = 0;
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    if (std::strcmp(name, title) == 0) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(remove);
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, window, False, NoEventMask, &event);
      asked = 1;
    }
    XFree(name);
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      asked += askToClose(display, children[i], title, protocols, remove);
    }
    if (children) XFree(children);
  }
  return asked;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <window title>\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom remove = XInternAtom(display, "WM_DELETE_WINDOW", False);
  const int asked = askToClose(display, DefaultRootWindow(display), argv[1], protocols, remove);
  XFlush(display);
  XCloseDisplay(display);
  return asked > 0 ? 0 : 1;
}
