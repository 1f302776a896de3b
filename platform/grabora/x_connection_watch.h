// Keeps a broken X server connection from ending the process. Xlib's default
// answer to a lost connection (server killed or gone) is exit(), called from
// whichever thread noticed it: for the screen capture that is the manager's
// grab thread. A watched connection is marked lost instead; Xlib fails every
// later request on it, and the capture stops asking. Connections that are
// not watched (the program's own windows) keep the handler the program set.
// One watch per screen capture object, alive until after its XCloseDisplay.
//
// A server that stops answering (stopped, hung) is no loss to Xlib: a call
// waits for it for ever. Break ends the connection from any thread, so a
// call blocked on it returns through the same lost path. Xlib then keeps the
// connection's lock for the thread whose call noticed the loss: only that
// thread may call Xlib on the connection again (XCloseDisplay included).
#pragma once
#include <X11/Xlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class XConnectionWatch {
 public:
  explicit XConnectionWatch(Display* display);
  ~XConnectionWatch();
  XConnectionWatch(const XConnectionWatch&) = delete;
  XConnectionWatch& operator=(const XConnectionWatch&) = delete;

  bool Lost() const { return m_lost.load(); }

  // Marks the connection lost and shuts its socket down: safe from any
  // thread at any time, also while another thread is inside Xlib on it.
  void Break();

  // While one lives, the connection is broken if it lives longer than ms:
  // for a release, which must end whether the server answers or not.
  class Deadline {
   public:
    Deadline(XConnectionWatch* watch, uint32_t ms);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

   private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_timer;
  };

 private:
  static int OnIoError(Display* display);
  static void OnIoErrorExit(Display* display, void* self);
  void MarkLost();

  Display* m_display;
  // A second descriptor of the connection's socket: shutting it down ends
  // the connection without closing the descriptor Xlib holds, which another
  // thread may be reading.
  int m_socket = -1;
  std::atomic<bool> m_lost{false};
  std::atomic<bool> m_broken{false};
};
