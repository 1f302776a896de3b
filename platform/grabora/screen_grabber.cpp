#include "platform/grabora/screen_grabber.h"

#include <X11/Xutil.h>

#include "platform/grabora/x_error_trap.h"

namespace {

// A pixmap has no visual: the server answers a read of one without, and
// Xlib leaves the image's colour masks empty, so they come from the visual
// the pixels were drawn in.
XImage* WithMasks(XImage* image, const Visual* visual) {
  if (visual) {
    image->red_mask = visual->red_mask;
    image->green_mask = visual->green_mask;
    image->blue_mask = visual->blue_mask;
  }
  return image;
}

}  // namespace

ScreenGrabber::ScreenGrabber(Display* display)
    : m_display(display), m_root(DefaultRootWindow(display)), m_shm(display) {
  m_useShm = XShmImage::Offered(m_display);
}

ScreenGrabber::~ScreenGrabber() {
  if (m_plainImage) XDestroyImage(m_plainImage);
}

XImage* ScreenGrabber::Grab(int x, int y, int width, int height) {
  return Read(m_root, nullptr, 0, x, y, width, height);
}

XImage* ScreenGrabber::GrabPixmap(Pixmap pixmap, Visual* visual, int depth, int x, int y, int width, int height) {
  return Read(pixmap, visual, depth, x, y, width, height);
}

XImage* ScreenGrabber::Read(Drawable drawable, Visual* visual, int depth, int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  if (m_useShm) {
    // A window with an alpha channel has a depth of 32 where the screen has
    // 24: the shared image takes its layout, so it too crosses no socket.
    if (!m_shm.Fits(width, height, visual, depth) && !m_shm.Make(width, height, visual, depth)) m_useShm = false;
    if (m_useShm) {
      XErrorTrap trap(m_display);
      Status ok = XShmGetImage(m_display, drawable, m_shm.Image(), x, y, AllPlanes);
      if (ok && !trap.Failed()) return WithMasks(m_shm.Image(), visual);
      return nullptr;
    }
  }
  if (m_plainImage) {
    XDestroyImage(m_plainImage);
    m_plainImage = nullptr;
  }
  XErrorTrap trap(m_display);
  m_plainImage = XGetImage(m_display, drawable, x, y, width, height, AllPlanes, ZPixmap);
  if (trap.Failed() && m_plainImage) {
    XDestroyImage(m_plainImage);
    m_plainImage = nullptr;
  }
  return m_plainImage ? WithMasks(m_plainImage, visual) : nullptr;
}
