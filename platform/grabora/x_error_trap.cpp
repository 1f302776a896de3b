#include "platform/grabora/x_error_trap.h"

#include <map>
#include <mutex>

namespace {

// Xlib keeps a single process-wide handler, so the traps share one record,
// one entry per display. The lock is never held across a request: a server
// that does not answer holds up the traps of its own display only.
std::mutex g_trapLock;
int (*g_previousHandler)(Display*, XErrorEvent*) = nullptr;
int g_liveTraps = 0;
struct DisplayTraps {
  int depth = 0;
  bool errorSeen = false;
};
std::map<Display*, DisplayTraps> g_traps;

int TrapHandler(Display* display, XErrorEvent* event) {
  int (*previous)(Display*, XErrorEvent*) = nullptr;
  {
    std::lock_guard lock(g_trapLock);
    const auto trapped = g_traps.find(display);
    if (trapped != g_traps.end()) {
      trapped->second.errorSeen = true;
      return 0;
    }
    previous = g_previousHandler;
  }
  return previous ? previous(display, event) : 0;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : m_display(display) {
  // Errors of earlier requests are not ours. An enclosing trap of this
  // display already catches them.
  XSync(m_display, False);
  std::lock_guard lock(g_trapLock);
  if (g_liveTraps++ == 0) g_previousHandler = XSetErrorHandler(TrapHandler);
  DisplayTraps& traps = g_traps[m_display];
  if (traps.depth++ == 0) traps.errorSeen = false;
}

XErrorTrap::~XErrorTrap() {
  XSync(m_display, False);
  std::lock_guard lock(g_trapLock);
  const auto trapped = g_traps.find(m_display);
  if (trapped != g_traps.end() && --trapped->second.depth == 0) g_traps.erase(trapped);
  if (--g_liveTraps == 0) {
    XSetErrorHandler(g_previousHandler);
    g_previousHandler = nullptr;
  }
}

bool XErrorTrap::Failed() {
  XSync(m_display, False);
  std::lock_guard lock(g_trapLock);
  const auto trapped = g_traps.find(m_display);
  if (trapped == g_traps.end()) return false;
  const bool seen = trapped->second.errorSeen;
  trapped->second.errorSeen = false;
  return seen;
}
