// XvfbServer's stalls: a client's round trip that meets one waits for its
// end; a server whose stalls are turned off mid-stall answers at once; and
// STRIVON_TEST_X_STALLS turns them on for a server that starts or restarts,
// unless its value is not "<stallMs>/<everyMs>".
#include <gtest/gtest.h>
// Xlib after GoogleTest: its macros (None, Bool) clash with gtest's names.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStallMs = 150, kEveryMs = 1000;

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The state letter of /proc/<pid>/stat: 'T' while stopped.
char ProcessState(pid_t pid) {
  const std::string stat = test_support::ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  const size_t name = stat.rfind(')');
  return name == std::string::npos || name + 2 >= stat.size() ? '?' : stat[name + 2];
}

class Environment {
 public:
  explicit Environment(const char* name) : m_name(name) {
    if (const char* value = std::getenv(name)) m_saved = value;
  }
  ~Environment() {
    if (m_saved) ::setenv(m_name, m_saved->c_str(), 1);
    else ::unsetenv(m_name);
  }
  void Set(const char* value) const { ::setenv(m_name, value, 1); }

 private:
  const char* m_name;
  std::optional<std::string> m_saved;
};

TEST(XvfbStalls, HoldClientsForTheirLengthAndNeverLeaveTheServerStopped) {
  Environment stallsVariable("STRIVON_TEST_X_STALLS");
  ::unsetenv("STRIVON_TEST_X_STALLS");
  test_support::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.Start("320x240x24")) << xvfb.error();
  Display* display = XOpenDisplay(xvfb.DisplayName().c_str());
  ASSERT_NE(display, nullptr);
  EXPECT_FALSE(xvfb.WaitForStall(0)) << "stalls without being asked for";

  xvfb.StartStalls(kStallMs, kEveryMs);
  Clock::time_point began;
  ASSERT_TRUE(xvfb.WaitForStall(5000, &began));
  const Clock::time_point asked = Clock::now();
  XSync(display, False);
  const Clock::time_point answered = Clock::now();
  std::printf("figures: a round trip asked %.0f ms into a %d ms stall took %.0f ms\n", MsBetween(began, asked),
              kStallMs, MsBetween(asked, answered));
  EXPECT_GE(MsBetween(began, answered), kStallMs - 1) << "answered before the stall ended";
  EXPECT_GE(MsBetween(asked, answered), 100);

  // Turned off in the middle of a stall: the server is continued at once.
  ASSERT_TRUE(xvfb.WaitForStall(5000));
  xvfb.StopStalls();
  ASSERT_NE(ProcessState(xvfb.pid()), 'T') << "left stopped";
  const Clock::time_point again = Clock::now();
  XSync(display, False);
  EXPECT_LT(MsBetween(again, Clock::now()), 100);
  EXPECT_GE(xvfb.StallsDone(), 2u);
  EXPECT_FALSE(xvfb.WaitForStall(0));
  XCloseDisplay(display);

  // Asked for by the environment, also after a restart; a killed server's
  // stall ends with it.
  stallsVariable.Set("150/1000");
  test_support::XvfbServer fromEnvironment;
  fromEnvironment.forRestart = true;
  ASSERT_TRUE(fromEnvironment.Start("320x240x24")) << fromEnvironment.error();
  EXPECT_TRUE(fromEnvironment.WaitForStall(5000));
  fromEnvironment.Kill();
  ASSERT_TRUE(fromEnvironment.Restart()) << fromEnvironment.error();
  EXPECT_TRUE(fromEnvironment.WaitForStall(5000));
  fromEnvironment.Stop();

  stallsVariable.Set("1000/150");
  test_support::XvfbServer ignoring;
  ASSERT_TRUE(ignoring.Start("320x240x24")) << ignoring.error();
  EXPECT_FALSE(ignoring.WaitForStall(0)) << "a stall longer than its interval was taken";
}

}  // namespace
