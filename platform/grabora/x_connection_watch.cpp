#include "platform/grabora/x_connection_watch.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// Xlib keeps one I/O error handler per process; ours answers for the watched
// connections and hands every other one to the handler it replaced.
std::mutex g_watchLock;
std::vector<XConnectionWatch*> g_watches;
XIOErrorHandler g_previousHandler = nullptr;

}  // namespace

XConnectionWatch::XConnectionWatch(Display* display) : m_display(display) {
  m_socket = fcntl(ConnectionNumber(display), F_DUPFD_CLOEXEC, 0);
  std::lock_guard lock(g_watchLock);
  static const bool installed = [] {
    g_previousHandler = XSetIOErrorHandler(OnIoError);
    return true;
  }();
  static_cast<void>(installed);
  g_watches.push_back(this);
  // Once the process-wide handler returns, Xlib calls this display's exit
  // handler, whose default exits too.
  XSetIOErrorExitHandler(m_display, OnIoErrorExit, this);
}

XConnectionWatch::~XConnectionWatch() {
  {
    std::lock_guard lock(g_watchLock);
    g_watches.erase(std::remove(g_watches.begin(), g_watches.end(), this), g_watches.end());
  }
  if (m_socket >= 0) close(m_socket);
}

void XConnectionWatch::Break() {
  if (m_broken.exchange(true)) return;
  if (!m_lost.exchange(true)) {
    std::fprintf(stderr, "Grabora: the X server %s did not answer in time; its connection is given up\n",
                 DisplayString(m_display));
  }
  if (m_socket >= 0) shutdown(m_socket, SHUT_RDWR);
}

void XConnectionWatch::MarkLost() {
  if (!m_lost.exchange(true)) {
    std::fprintf(stderr, "Grabora: connection to the X server %s lost; screen grabs fail from now on\n",
                 DisplayString(m_display));
  }
}

int XConnectionWatch::OnIoError(Display* display) {
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_watchLock);
    bool watched = false;
    for (XConnectionWatch* watch : g_watches) {
      if (watch->m_display != display) continue;
      watch->MarkLost();
      watched = true;
    }
    if (watched) return 0;
    previous = g_previousHandler;
  }
  return previous ? previous(display) : 0;
}

void XConnectionWatch::OnIoErrorExit(Display*, void* self) { static_cast<XConnectionWatch*>(self)->MarkLost(); }

XConnectionWatch::Deadline::Deadline(XConnectionWatch* watch, uint32_t ms) {
  if (watch->Lost()) return;  // nothing left to wait for
  try {
    m_timer = std::thread([this, watch, ms] {
      std::unique_lock lock(m_lock);
      if (!m_done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_finished; })) watch->Break();
    });
  } catch (...) {
    // Without a timer the release waits for the server as it always did.
  }
}

XConnectionWatch::Deadline::~Deadline() {
  {
    std::lock_guard lock(m_lock);
    m_finished = true;
  }
  m_done.notify_all();
  if (m_timer.joinable()) m_timer.join();
}
