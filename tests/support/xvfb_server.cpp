#include "tests/support/xvfb_server.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace test_support {
namespace {

constexpr int kStartSeconds = 90;

std::string SocketPath(int display) { return "/tmp/.X11-unix/X" + std::to_string(display); }

// The process a server on a number of its own choosing (not -displayfd)
// claims the number for, through its lock file.
pid_t LockOwner(int display) {
  return static_cast<pid_t>(std::atol(ReadFileBytes("/tmp/.X" + std::to_string(display) + "-lock").c_str()));
}

bool Accepts(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

constexpr char kStallsVariable[] = "STRIVON_TEST_X_STALLS";

// "<stallMs>/<everyMs>" with 0 < stallMs < everyMs (at most an hour).
bool ParseStalls(const char* text, int* stallMs, int* everyMs) {
  char* end = nullptr;
  const long stall = std::strtol(text, &end, 10);
  if (end == text || *end != '/') return false;
  const char* rest = end + 1;
  const long every = std::strtol(rest, &end, 10);
  if (end == rest || *end != '\0' || stall <= 0 || every <= stall || every > 3600000) return false;
  *stallMs = static_cast<int>(stall);
  *everyMs = static_cast<int>(every);
  return true;
}

}  // namespace

XvfbServer::~XvfbServer() { Stop(); }

bool XvfbServer::Start(const std::string& screen, const std::vector<std::string>& extraArgs) {
  if (m_display >= 0) return true;
  m_screen = screen;
  m_extraArgs = extraArgs;
  // Xvfb picks the display number itself (-displayfd): it claims the number
  // through its lock file, so servers of parallel tests (also of other build
  // trees) never end up sharing one, and it writes the number only once it
  // accepts connections. -noreset: without it the server resets whenever its
  // last client disconnects, and a test that reconnects at that moment is
  // refused.
  m_dir = std::make_unique<TempDir>("xvfb");
  if (m_dir->path().empty()) return false;
  if (forRestart) {
    // Servers of parallel tests that do the same start at other numbers;
    // one that finds its number held ends, and the next is tried.
    const int first = kRestartableDisplays + static_cast<int>(::getpid() % 100) * 8;
    for (int display = first; display < first + 64; ++display) {
      if (StartOn(display, "xvfb.log")) {
        StallsFromEnvironment();
        return true;
      }
    }
    return false;
  }
  const std::string numberFile = m_dir->File("display");
  std::vector<std::string> argv = {"sh", "-c", "file=$0; exec Xvfb -displayfd 3 \"$@\" 3>\"$file\"", numberFile};
  const std::vector<std::string> args = ServerArgs();
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string logFile = m_dir->File("xvfb.log");
  if (!m_process.Start(argv, logFile)) {
    m_error = "Xvfb could not be started";
    return false;
  }
  // Xvfb comes up in well under a second on an idle machine; a loaded one
  // (the whole suite side by side) is given far longer before it counts as
  // a failure.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
  while (std::chrono::steady_clock::now() < deadline && m_process.Running()) {
    const std::string text = ReadFileBytes(numberFile);
    if (text.find('\n') != std::string::npos) {
      const int display = std::atoi(text.c_str());
      if (display >= 0 && Accepts(SocketPath(display))) {
        m_display = m_lastDisplay = display;
        StallsFromEnvironment();
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  m_error = std::string(m_process.Running() ? "Xvfb did not take connections within " +
                                                  std::to_string(kStartSeconds) + " s"
                                            : "Xvfb ended") +
            ": " + ReadFileBytes(logFile).substr(0, 2000);
  m_process.Stop(SIGTERM, 2000);
  return false;
}

void XvfbServer::Stop() {
  StopStalls();
  m_process.Stop(SIGTERM, 5000);
  m_display = -1;
}

void XvfbServer::Kill() {
  StopStalls();
  m_process.Stop(SIGKILL, 5000);
  m_display = -1;
}

bool XvfbServer::Restart() {
  if (m_display >= 0 || m_lastDisplay < 0) return m_display >= 0;
  StopStalls();
  // The killed server left its lock file and socket; a new one on the same
  // number takes them over once it sees their owner is gone. Without
  // forRestart a server of a parallel test may take the free number first;
  // the restart then fails.
  if (!StartOn(m_lastDisplay, "xvfb-restart.log")) return false;
  StallsFromEnvironment();
  return true;
}

void XvfbServer::StartStalls(int stallMs, int everyMs) {
  StopStalls();
  if (m_display < 0 || stallMs <= 0 || everyMs <= stallMs) return;
  {
    std::lock_guard<std::mutex> lock(m_stallLock);
    m_stallsOn = true;
    m_endStalls = false;
    m_stallsDone = 0;
  }
  m_staller = std::thread(&XvfbServer::StallLoop, this, m_process.pid(), stallMs, everyMs);
}

void XvfbServer::StopStalls() {
  {
    std::lock_guard<std::mutex> lock(m_stallLock);
    m_endStalls = true;
  }
  m_stallChanged.notify_all();
  if (m_staller.joinable()) m_staller.join();
  std::lock_guard<std::mutex> lock(m_stallLock);
  // A suite run with stalls from the environment shows they happened.
  if (m_stallsOn && m_stallsFromEnvironment)
    std::fprintf(stderr, "Xvfb :%d stalled %llu times (%s)\n", m_lastDisplay,
                 static_cast<unsigned long long>(m_stallsDone), kStallsVariable);
  m_stallsOn = false;
  m_stallsFromEnvironment = false;
}

uint64_t XvfbServer::StallsDone() const {
  std::lock_guard<std::mutex> lock(m_stallLock);
  return m_stallsDone;
}

bool XvfbServer::WaitForStall(int timeoutMs, std::chrono::steady_clock::time_point* began) {
  std::unique_lock<std::mutex> lock(m_stallLock);
  if (!m_stallsOn) return false;
  m_stallChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_stalled || m_endStalls; });
  if (!m_stalled) return false;
  if (began) *began = m_stallBegan;
  return true;
}

void XvfbServer::StallsFromEnvironment() {
  const char* text = std::getenv(kStallsVariable);
  if (!text || !*text) return;
  int stallMs = 0, everyMs = 0;
  if (!ParseStalls(text, &stallMs, &everyMs)) {
    static std::once_flag warned;
    std::call_once(warned, [text] {
      std::fprintf(stderr, "%s=\"%.40s\" ignored: it takes <stallMs>/<everyMs> with 0 < stallMs < everyMs\n",
                   kStallsVariable, text);
    });
    return;
  }
  StartStalls(stallMs, everyMs);
  std::lock_guard<std::mutex> lock(m_stallLock);
  m_stallsFromEnvironment = m_stallsOn;
}

// Sleeping here is the point: this thread is the stalling server's clock.
// The lock is held except while waiting, so a stall never outlives
// StopStalls by more than the continue that ends it.
void XvfbServer::StallLoop(pid_t server, int stallMs, int everyMs) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(m_stallLock);
  const auto ended = [this] { return m_endStalls; };
  auto next = Clock::now() + std::chrono::milliseconds(everyMs - stallMs);
  while (!m_stallChanged.wait_until(lock, next, ended)) {
    ::kill(server, SIGSTOP);
    m_stalled = true;
    m_stallBegan = Clock::now();
    m_stallChanged.notify_all();
    m_stallChanged.wait_until(lock, m_stallBegan + std::chrono::milliseconds(stallMs), ended);
    ::kill(server, SIGCONT);
    m_stalled = false;
    ++m_stallsDone;
    m_stallChanged.notify_all();
    // A thread the machine woke late shortens the run before the next stall
    // rather than stacking stalls back to back.
    next = std::max(m_stallBegan + std::chrono::milliseconds(everyMs),
                    Clock::now() + std::chrono::milliseconds((everyMs - stallMs) / 2));
  }
}

bool XvfbServer::StartOn(int display, const std::string& logName) {
  std::vector<std::string> argv = {"Xvfb", ":" + std::to_string(display)};
  const std::vector<std::string> args = ServerArgs();
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string logFile = m_dir->File(logName);
  if (!m_process.Start(argv, logFile)) {
    m_error = "Xvfb could not be started";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
  while (std::chrono::steady_clock::now() < deadline && m_process.Running()) {
    if (LockOwner(display) == m_process.pid() && Accepts(SocketPath(display))) {
      m_display = m_lastDisplay = display;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  m_error = "Xvfb did not come up on :" + std::to_string(display) + ": " + ReadFileBytes(logFile).substr(0, 2000);
  m_process.Stop(SIGTERM, 2000);
  return false;
}

std::vector<std::string> XvfbServer::ServerArgs() const {
  std::vector<std::string> args = {"-screen", "0", m_screen, "-nolisten", "tcp", "-noreset"};
  args.insert(args.end(), m_extraArgs.begin(), m_extraArgs.end());
  return args;
}

std::string XvfbServer::DisplayName() const {
  return m_display >= 0 ? ":" + std::to_string(m_display) : std::string();
}

void XvfbServer::ExportDisplay() const { ::setenv("DISPLAY", DisplayName().c_str(), 1); }

}  // namespace test_support
