/*
 * Asks the private X server whether a top-level window of class Onboard is viewable, over a
 * connection opened and closed within each call, so a test can ask at any time without keeping X
 * state.
 */
#include "tests/platform/keyboard/desktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quillet::testing {

bool Desktop::touchKeyboardViewable() const {
  Display* display = XOpenDisplay(this->display().c_str());
  if (display == nullptr) return false;
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  bool viewable = false;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  for (unsigned int i = 0; i < count; ++i) {
    XClassHint hint{};
    // A window without a class hint has no strings to free.
    if (XGetClassHint(display, children[i], &hint) == 0) continue;
    XWindowAttributes attributes{};
    if (std::strcmp(hint.res_class, "Onboard") == 0 && XGetWindowAttributes(display, children[i], &attributes))
      viewable = viewable || attributes.map_state == IsViewable;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  if (children != nullptr) XFree(children);
  XCloseDisplay(display);
  return viewable;
}

}  // namespace quillet::testing
