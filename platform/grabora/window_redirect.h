// Keeps the captured window's own pixels in the X server: the window is
// redirected off screen (Composite, automatic mode: the server still paints
// it on the screen itself), so a grab of the window reads the window and not
// whatever other window lies over it, the presenter's own program included.
// One window at a time; the redirect ends with Follow(0) or with the
// connection (the server drops a client's redirects when it goes, so the
// destructor sends nothing to a server that may be gone). Driven by the
// screen capture object under its lock.
#pragma once
#include <X11/Xlib.h>

class WindowRedirect {
 public:
  explicit WindowRedirect(Display* display);
  WindowRedirect(const WindowRedirect&) = delete;
  WindowRedirect& operator=(const WindowRedirect&) = delete;

  // Ends the redirect of the window followed so far and redirects this one
  // (0: none). A server without Composite, or a window that is gone, leaves
  // nothing redirected.
  void Follow(Window window);
  // True when that window's own pixels can be read.
  bool Holds(Window window) const { return window != 0 && window == m_window; }
  // The pixmap that holds the followed window's pixels now, the whole window
  // wherever it lies, on the screen or off it; the caller frees it. 0 when
  // the window has none (not shown, or gone). Named anew for each picture,
  // as the server gives the window another pixmap when it is resized.
  Pixmap NamePixmap();

 private:
  Display* m_display;
  bool m_offered = false;
  Window m_window = 0;
};
