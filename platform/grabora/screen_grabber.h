// Reads a rectangle of the root window, or of a window's own pixmap, into
// client memory, through a shared memory segment when the server offers
// MIT-SHM (no copy through the socket) and with a plain GetImage otherwise.
// The image is kept and reused while the size and pixel layout stay the
// same. Used by the screen capture object.
#pragma once
#include <X11/Xlib.h>

#include "platform/grabora/x_shm_image.h"

class ScreenGrabber {
 public:
  explicit ScreenGrabber(Display* display);
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  // The rectangle must lie inside the root window. Returns the image (owned
  // by the grabber, valid until the next Grab) or null on failure.
  XImage* Grab(int x, int y, int width, int height);
  // The same of a pixmap of that visual and depth (a window's own pixels
  // under Composite, which may lie off the screen); the rectangle must lie
  // inside the pixmap.
  XImage* GrabPixmap(Pixmap pixmap, Visual* visual, int depth, int x, int y, int width, int height);
  // The server is gone: the shared segment is let go of on this side only.
  void ServerGone() { m_shm.Drop(true); }

 private:
  XImage* Read(Drawable drawable, Visual* visual, int depth, int x, int y, int width, int height);

  Display* m_display;
  Window m_root;
  bool m_useShm = false;
  XShmImage m_shm;
  XImage* m_plainImage = nullptr;
};
