#include "platform/grabora/window_redirect.h"

#include <X11/extensions/Xcomposite.h>

#include "platform/grabora/x_error_trap.h"

WindowRedirect::WindowRedirect(Display* display) : m_display(display) {
  int eventBase = 0, errorBase = 0;
  m_offered = XCompositeQueryExtension(m_display, &eventBase, &errorBase);
}

void WindowRedirect::Follow(Window window) {
  if (window == m_window) return;
  if (m_window) {
    XErrorTrap gone(m_display);  // the window may have closed meanwhile
    XCompositeUnredirectWindow(m_display, m_window, CompositeRedirectAutomatic);
  }
  m_window = 0;
  if (!m_offered || !window) return;
  XErrorTrap trap(m_display);
  XCompositeRedirectWindow(m_display, window, CompositeRedirectAutomatic);
  // A compositing manager's own (manual) redirect of the window does not
  // hinder this one; a window that is gone does.
  if (!trap.Failed()) m_window = window;
}

Pixmap WindowRedirect::NamePixmap() {
  if (!m_window) return 0;
  XErrorTrap trap(m_display);
  const Pixmap pixmap = XCompositeNameWindowPixmap(m_display, m_window);
  if (!trap.Failed()) return pixmap;
  // Not named: the id is not the server's, and freeing it would only fail.
  return 0;
}
