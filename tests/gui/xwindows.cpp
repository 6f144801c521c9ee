/*
 * Asks an X server about its windows and plays the window manager's part toward one of them, over
 * a connection opened for that one call and closed on return. x_windows walks the root's direct
 * children, drops those not viewable or not titled as asked, then gathers the details; the ids it
 * returns are what send_delete and give_focus take. A display that cannot be opened gives an empty
 * list or false.
 */
#include "tests/gui/xwindows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace kv_test::gui {

namespace {

struct Closer {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using Connection = std::unique_ptr<Display, Closer>;

bool motif_undecorated(Display* d, Window w) {
  // With True the atom is looked up, not created: if the server does not know it, no window can
  // carry the property.
  Atom hints = XInternAtom(d, "_MOTIF_WM_HINTS", True);
  if (hints == None) return false;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, hints, 0, 5, False, AnyPropertyType, &type, &format, &count, &after, &data) != Success ||
      !data)
    return false;
  // Xlib returns format-32 items as longs, which are 64 bits wide on 64-bit Linux, so a 32-bit
  // type would read the wrong fields.
  auto* v = reinterpret_cast<unsigned long*>(data);
  bool none = count >= 3 && (v[0] & 2) && v[2] == 0;  // MWM_HINTS_DECORATIONS, no decorations
  XFree(data);
  return none;
}

unsigned pixel_at(Display* d, Window w, int x, int y) {
  XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  // Outside the 24-bit range, so it equals no real colour.
  if (!img) return 0xffffffff;
  unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return static_cast<unsigned>(p & 0xffffff);
}

}  // namespace

std::vector<XWindow> x_windows(const std::string& display, const std::string& title) {
  std::vector<XWindow> out;
  Connection d(XOpenDisplay(display.c_str()));
  if (!d) return out;
  Window root = DefaultRootWindow(d.get()), parent;
  Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d.get(), root, &root, &parent, &children, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    Window w = children[i];
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d.get(), w, &a) || a.map_state != IsViewable) continue;
    char* name = nullptr;
    if (!XFetchName(d.get(), w, &name) || !name) continue;
    bool match = title == name;
    XFree(name);
    if (!match) continue;
    XWindow info;
    info.id = w;
    Window child;
    // The window's own (0, 0) in root coordinates, which is the corner inside its border.
    XTranslateCoordinates(d.get(), w, root, 0, 0, &info.x, &info.y, &child);
    info.width = a.width;
    info.height = a.height;
    info.undecorated = motif_undecorated(d.get(), w);
    if (XWMHints* h = XGetWMHints(d.get(), w)) {
      if (h->flags & InputHint) info.input = h->input != 0;
      XFree(h);
    }
    info.pixel = pixel_at(d.get(), w, 4, 4);
    out.push_back(info);
  }
  if (children) XFree(children);
  return out;
}

bool send_delete(const std::string& display, unsigned long window) {
  Connection d(XOpenDisplay(display.c_str()));
  if (!d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d.get(), "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d.get(), "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // An empty event mask sends the event to the client that created the window.
  bool sent = XSendEvent(d.get(), window, False, NoEventMask, &e) != 0;
  XFlush(d.get());
  return sent;
}

bool give_focus(const std::string& display, unsigned long window) {
  Connection d(XOpenDisplay(display.c_str()));
  if (!d) return false;
  XSetInputFocus(d.get(), window, RevertToParent, CurrentTime);
  // Done once the server has it; the focus stays when this connection closes.
  XSync(d.get(), False);
  return true;
}

}  // namespace kv_test::gui
