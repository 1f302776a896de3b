/*
 * Keeps one shared memory image for MIT-SHM reads. Make builds the image, a private segment marked
 * for removal at once, and the server's attach, undoing each step that was taken when a later one
 * fails. Fits tells whether the kept image matches a request, and Drop lets it go. A null visual
 * or a depth of zero or less means the default screen's, in Fits and Make alike, so the two
 * compare the same way.
 */
#include "platform/grabora/x_shm_image.h"

#include <X11/Xutil.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/grabora/x_error_trap.h"

bool XShmImage::Offered(Display* display) { return XShmQueryExtension(display) == True; }

// With serverGone set, no detach is sent to a dead connection; only this side's image and mapping
// are released.
void XShmImage::Drop(bool serverGone) {
  if (!m_image) return;
  if (!serverGone) {
    XShmDetach(m_display, &m_segment);
    XSync(m_display, False);
  }
  m_image->data = nullptr;  // the segment is not Xlib's to free
  XDestroyImage(m_image);
  shmdt(m_segment.shmaddr);
  m_image = nullptr;
  m_visual = nullptr;
  m_segment = XShmSegmentInfo{};
}

bool XShmImage::Fits(int width, int height, Visual* visual, int depth) const {
  const int screen = DefaultScreen(m_display);
  if (!visual) visual = DefaultVisual(m_display, screen);
  if (depth <= 0) depth = DefaultDepth(m_display, screen);
  return m_image && m_image->width == width && m_image->height == height && m_image->depth == depth &&
         m_visual == visual;
}

bool XShmImage::Make(int width, int height, Visual* visual, int depth) {
  // The old image goes first, so after a failure there is no image and Fits stays false until a
  // Make succeeds.
  Drop();
  if (width <= 0 || height <= 0) return false;
  const int screen = DefaultScreen(m_display);
  if (!visual) visual = DefaultVisual(m_display, screen);
  if (depth <= 0) depth = DefaultDepth(m_display, screen);
  XImage* image = XShmCreateImage(m_display, visual, depth, ZPixmap, nullptr, &m_segment, width, height);
  if (!image) return false;
  m_segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
  if (m_segment.shmid < 0) {
    XDestroyImage(image);
    m_segment = XShmSegmentInfo{};
    return false;
  }
  void* address = shmat(m_segment.shmid, nullptr, 0);
  // Marked for removal at once: the segment goes away with the last detach,
  // even if this process dies.
  shmctl(m_segment.shmid, IPC_RMID, nullptr);
  if (address == reinterpret_cast<void*>(-1)) {
    XDestroyImage(image);  // data is still null here
    m_segment = XShmSegmentInfo{};
    return false;
  }
  m_segment.shmaddr = image->data = static_cast<char*>(address);
  m_segment.readOnly = False;
  XErrorTrap trap(m_display);
  XShmAttach(m_display, &m_segment);
  // After a failed attach the server holds nothing, so only this side is undone; the segment,
  // already marked for removal, ends with the shmdt.
  if (trap.Failed()) {
    image->data = nullptr;
    XDestroyImage(image);
    shmdt(address);
    m_segment = XShmSegmentInfo{};
    return false;
  }
  m_image = image;
  m_visual = visual;
  return true;
}
