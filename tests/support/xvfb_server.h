// A private X server for tests that need a screen: Xvfb on a display number
// that no other server uses, 1366x768 with 24-bit colour, no TCP listener.
// Start() waits until the server accepts connections; the destructor stops
// it. Tests set DISPLAY to DisplayName() (or use ExportDisplay()).
//
// Some machines' X servers stall now and then (up to about 160 ms); the
// server can be made to do the same: StartStalls stops its process
// (SIGSTOP) for a while at a set interval. With STRIVON_TEST_X_STALLS set to
// "<stallMs>/<everyMs>" (e.g. "150/1000") every server turns stalls on by
// itself once it takes connections, so any suite can be run that way.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace test_support {

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // screen is Xvfb's "-screen 0" value; extraArgs go to Xvfb as they stand
  // (e.g. {"-extension", "MIT-SHM"} for a server without shared memory).
  // Waits as long as a busy machine needs; false when no server came up, with
  // why in error().
  bool Start(const std::string& screen = "1366x768x24", const std::vector<std::string>& extraArgs = {});
  void Stop();
  // The server dies as in a crash (SIGKILL); the display number is kept.
  void Kill();
  // A new server on the display number the last one had (after Kill). Stalls
  // started by StartStalls do not carry over; those of STRIVON_TEST_X_STALLS do.
  bool Restart();
  // From now on the server is stopped for stallMs once every everyMs (the
  // first stall after everyMs - stallMs), by a thread of this object, until
  // StopStalls, Stop, Kill, Restart or destruction; each of those continues
  // the server first, so nothing is ever left stopped. Replaces stalls that
  // were on; ignored unless the server runs and 0 < stallMs < everyMs.
  void StartStalls(int stallMs, int everyMs);
  void StopStalls();
  // Stalls the server went through (stopped and continued again) since the
  // last StartStalls.
  uint64_t StallsDone() const;
  // Waits until the server is stopped by a stall (the one under way, else
  // the next); *began gets when it was stopped. False at once when no stalls
  // are on, or when none began within timeoutMs.
  bool WaitForStall(int timeoutMs, std::chrono::steady_clock::time_point* began = nullptr);
  // Set before Start for a server that will be killed and restarted: it
  // takes a number from kRestartableDisplays on, which servers that take the
  // lowest free number (the others, of parallel tests) do not reach, so the
  // number is still free when Restart comes.
  bool forRestart = false;
  static constexpr int kRestartableDisplays = 200;
  // ":N", or "" when not running.
  std::string DisplayName() const;
  // Sets DISPLAY of this process to the server.
  void ExportDisplay() const;
  // The server's process (its CPU time is the screen grabs' cost too).
  pid_t pid() const { return m_process.pid(); }
  const std::string& error() const { return m_error; }

 private:
  // The server's arguments after its display: the screen, no TCP, no reset.
  std::vector<std::string> ServerArgs() const;
  // Starts a server on that number and waits until it, not another that
  // holds the number, takes connections.
  bool StartOn(int display, const std::string& logName);
  // Turns on the stalls STRIVON_TEST_X_STALLS asks for, if any.
  void StallsFromEnvironment();
  void StallLoop(pid_t server, int stallMs, int everyMs);

  std::unique_ptr<TempDir> m_dir;  // holds the file Xvfb writes its number to
  ChildProcess m_process;
  int m_display = -1;
  int m_lastDisplay = -1;
  std::string m_screen;
  std::vector<std::string> m_extraArgs;
  std::string m_error;

  std::thread m_staller;
  mutable std::mutex m_stallLock;
  std::condition_variable m_stallChanged;
  bool m_stallsOn = false;
  bool m_endStalls = false;
  bool m_stalled = false;
  std::chrono::steady_clock::time_point m_stallBegan;
  uint64_t m_stallsDone = 0;
  bool m_stallsFromEnvironment = false;
};

}  // namespace test_support
