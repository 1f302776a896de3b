// The Grabora object behind IScreenCapture: one X connection per object,
// every use of it under one lock (the manager grabs on its worker thread and
// shows the outline from the host thread).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/grabora/IScreenCapture.h"
#include "platform/grabora/capture_frame_outline.h"
#include "platform/grabora/cursor_blend.h"
#include "platform/grabora/pixel_pack.h"
#include "platform/grabora/screen_grabber.h"
#include "platform/grabora/window_redirect.h"
#include "platform/grabora/x_connection_watch.h"
#include "platform/grabora/x_error_trap.h"
#include "platform/grabora/x_server_probe.h"

namespace {

// How long a release waits for a server that does not answer, and an open
// for its greeting.
constexpr uint32_t kReleaseDeadlineMs = 500;
constexpr uint32_t kOpenDeadlineMs = 500;

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Area&) const = default;
};

// Where the captured window lies (its top-left corner on the screen, which
// may be off it) and how its pixels are laid out.
struct WindowPlace {
  int rootX = 0, rootY = 0, width = 0, height = 0, border = 0, depth = 0;
  Visual* visual = nullptr;
  bool viewable = false;
};

class CScreenCapture final : public IScreenCapture {
 public:
  CScreenCapture(Display* display, std::unique_ptr<XConnectionWatch> watch)
      : m_display(display),
        m_watch(std::move(watch)),
        m_grabber(std::make_unique<ScreenGrabber>(display)),
        m_outline(std::make_unique<CaptureFrameOutline>(display)),
        m_redirect(std::make_unique<WindowRedirect>(display)) {
    const int screen = DefaultScreen(m_display);
    m_screenWidth = DisplayWidth(m_display, screen);
    m_screenHeight = DisplayHeight(m_display, screen);
    m_rect = RECT{0, 0, m_screenWidth, m_screenHeight};
  }

  ~CScreenCapture() {
    if (m_watch->Lost()) {
      // A broken connection answers the thread that found it broken; any
      // other thread that calls on it (an outline call from the host may
      // have found it, the puller releases it) waits for ever. Nothing is
      // sent: the server took the outline and the segment with it, and only
      // Xlib's own record of the connection is left behind.
      m_outline->ServerGone();
      m_grabber->ServerGone();
      m_outline.reset();
      m_grabber.reset();
      close(ConnectionNumber(m_display));
      return;
    }
    XConnectionWatch::Deadline deadline(m_watch.get(), kReleaseDeadlineMs);
    // Outline windows and the shared segment go before the connection.
    m_outline.reset();
    m_grabber.reset();
    XCloseDisplay(m_display);
  }

  void Release() override { delete this; }

  void SetFollowCursor(bool follow) override {
    std::lock_guard lock(m_lock);
    m_followCursor = follow;
  }

  bool SetBitDepth(int bitsPerPixel) override { return bitsPerPixel == 24; }

  bool SetCaptureRect(const RECT* rect) override {
    if (!rect || rect->right <= rect->left || rect->bottom <= rect->top) return false;
    std::lock_guard lock(m_lock);
    m_rect = *rect;
    if (!m_watch->Lost() && m_outline->IsShown() && !m_window) {
      Area area = ClampToScreen(m_rect);
      m_outline->Show(area.x, area.y, area.width, area.height);
    }
    return true;
  }

  bool GrabFrame(BITMAPINFOHEADER** info, BYTE** pixels, int* byteCount) override {
    if (info) *info = nullptr;
    if (pixels) *pixels = nullptr;
    if (byteCount) *byteCount = 0;
    if (!info || !pixels || !byteCount) return false;
    std::lock_guard lock(m_lock);
    // A lost server stays lost: no request is sent on the dead connection.
    if (m_watch->Lost()) return false;
    Area area;
    XImage* image = nullptr;
    if (m_redirect->Holds(m_window)) {
      // A captured window is read itself, whole: what covers it (the
      // presenter's own program, a dialog) stays out of the picture, and a
      // part moved off the screen stays in it.
      WindowPlace place;
      if (!LookUpWindow(&place) || !place.viewable) return false;
      area = Area{place.rootX, place.rootY, place.width, place.height};
      const Pixmap pixmap = m_redirect->NamePixmap();
      if (!pixmap) return false;
      image = m_grabber->GrabPixmap(pixmap, place.visual, place.depth, place.border, place.border, place.width,
                                    place.height);
      XErrorTrap trap(m_display);
      XFreePixmap(m_display, pixmap);
    } else {
      // Without Composite the screen where the window lies is all there is.
      if (!CurrentArea(&area)) return false;
      area = ClampToScreen(RECT{area.x, area.y, area.x + area.width, area.y + area.height});
      if (area.width <= 0 || area.height <= 0) return false;
      image = m_grabber->Grab(area.x, area.y, area.width, area.height);
    }
    if (!image || m_watch->Lost()) return false;
    const size_t bytes = static_cast<size_t>(area.width) * area.height * 3;
    m_pixels.resize(bytes);
    PackImageToBgr24(image, m_pixels.data());
    if (m_followCursor) BlendCursor(m_display, area.x, area.y, area.width, area.height, m_pixels.data());
    if (m_window && m_outline->IsShown() && !(area == m_lastArea)) {
      m_outline->Raise(area.x, area.y, area.width, area.height);
    }
    m_lastArea = area;
    m_info = BITMAPINFOHEADER{};
    m_info.biSize = sizeof(BITMAPINFOHEADER);
    m_info.biWidth = area.width;
    m_info.biHeight = area.height;  // positive, yet rows are top-down (library convention)
    m_info.biPlanes = 1;
    m_info.biBitCount = 24;
    m_info.biCompression = 0;  // uncompressed RGB
    m_info.biSizeImage = static_cast<DWORD>(bytes);
    *info = &m_info;
    *pixels = m_pixels.data();
    *byteCount = static_cast<int>(bytes);
    return true;
  }

  void ShowCaptureFrame(int show) override {
    std::lock_guard lock(m_lock);
    // Nothing is sent on a connection that is gone (see GrabFrame).
    if (m_watch->Lost()) return;
    if (!show) {
      m_outline->Hide();
      return;
    }
    Area area;
    if (CurrentArea(&area)) m_outline->Show(area.x, area.y, area.width, area.height);
    XFlush(m_display);
  }

  bool IsCaptureFrameShown() override {
    std::lock_guard lock(m_lock);
    return !m_watch->Lost() && m_outline->IsShown();
  }

  void RaiseCaptureFrame() override {
    std::lock_guard lock(m_lock);
    if (m_watch->Lost()) return;
    Area area;
    if (CurrentArea(&area)) m_outline->Raise(area.x, area.y, area.width, area.height);
    XFlush(m_display);
  }

  void ClearCaptureWindow() override { SetCaptureWindow(0); }

  void SetCaptureWindow(HWND window) override {
    std::lock_guard lock(m_lock);
    m_window = static_cast<Window>(window);
    // Nothing is sent on a connection that is gone (see GrabFrame).
    if (m_watch->Lost()) return;
    m_redirect->Follow(m_window);
    if (m_outline->IsShown()) {
      Area area;
      if (CurrentArea(&area)) m_outline->Show(area.x, area.y, area.width, area.height);
    }
  }

  bool DisplayLost() override { return m_watch->Lost(); }

  // No lock: the call this ends holds it.
  void BreakConnection() override { m_watch->Break(); }

 private:
  // Edges are clamped one by one, so no width of an unclamped (possibly
  // huge) rectangle is ever computed.
  Area ClampToScreen(const RECT& r) const {
    const int left = std::max<LONG>(0, r.left), top = std::max<LONG>(0, r.top);
    const int right = std::min<LONG>(m_screenWidth, r.right);
    const int bottom = std::min<LONG>(m_screenHeight, r.bottom);
    return Area{left, top, std::max(0, right - left), std::max(0, bottom - top)};
  }

  // The captured window as it is now; false when it is gone, which takes
  // the outline away: there is nothing left to mark.
  bool LookUpWindow(WindowPlace* place) {
    XErrorTrap trap(m_display);
    XWindowAttributes attributes{};
    int rootX = 0, rootY = 0;
    Window child = 0;
    const bool known = XGetWindowAttributes(m_display, m_window, &attributes) &&
                       XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), 0, 0, &rootX,
                                             &rootY, &child);
    if (trap.Failed() || !known) {
      if (m_outline->IsShown()) m_outline->Hide();
      return false;
    }
    *place = WindowPlace{rootX,
                         rootY,
                         attributes.width,
                         attributes.height,
                         attributes.border_width,
                         attributes.depth,
                         attributes.visual,
                         attributes.map_state == IsViewable};
    return true;
  }

  // The area the outline marks: the captured window where it is now (off
  // the screen as far as it lies there), or the rectangle clamped to the
  // screen. false when nothing is left.
  bool CurrentArea(Area* area) {
    if (m_window) {
      WindowPlace place;
      if (!LookUpWindow(&place)) return false;
      *area = Area{place.rootX, place.rootY, place.width, place.height};
    } else {
      *area = ClampToScreen(m_rect);
    }
    return area->width > 0 && area->height > 0;
  }

  std::mutex m_lock;
  Display* m_display;
  // Outlives the XCloseDisplay of the destructor, which can still find the
  // connection broken.
  std::unique_ptr<XConnectionWatch> m_watch;
  int m_screenWidth = 0;
  int m_screenHeight = 0;
  // Both hold server resources, so they end before the connection closes.
  std::unique_ptr<ScreenGrabber> m_grabber;
  std::unique_ptr<CaptureFrameOutline> m_outline;
  std::unique_ptr<WindowRedirect> m_redirect;
  RECT m_rect{};
  Window m_window = 0;
  bool m_followCursor = false;
  Area m_lastArea;
  BITMAPINFOHEADER m_info{};
  std::vector<BYTE> m_pixels;
};

}  // namespace

IScreenCapture* CreateScreenCapture() {
  // A server that keeps silent would hold XOpenDisplay, and whoever opens
  // the capture (a host call, the run's start or stop), for as long as it
  // pleases.
  if (AskXServer(nullptr, kOpenDeadlineMs) == XServerAnswer::kSilent) {
    std::fprintf(stderr, "Grabora: the X server does not answer; no screen capture\n");
    return nullptr;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  auto watch = std::make_unique<XConnectionWatch>(display);
  const int screen = DefaultScreen(display);
  const int depth = DefaultDepth(display, screen);
  if (DefaultVisual(display, screen)->c_class != TrueColor || (depth != 24 && depth != 32)) {
    XCloseDisplay(display);
    return nullptr;
  }
  return new CScreenCapture(display, std::move(watch));
}
