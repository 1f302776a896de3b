/*
 * Gives the black-box tests their desktop and their ways of driving the program. Desktop starts
 * Xvfb and PulseAudio and exports both into this process's environment, so the programs and
 * xdotool started later use them. DemoService runs the demo login service and reads its port from
 * what it prints. Control positions come from the CONTROL_POSITIONS tool run on a skin layout and
 * scaled by the factor SetUiScale keeps; ClickControl, TypeLogin, OpenMenuAndPickItem and
 * QuitThroughExitDialog turn them into clicks and keys on windows found by name.
 */
#include "tests/blackbox/blackbox_desktop.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

namespace blackbox {

using test_support::WindowGeometry;
using test_support::XWindow;

std::string VelmoraBinary() { return VELMORA_BINARY; }

std::string ScreenshotPath(const std::string& name) { return std::string(SCREENSHOT_DIR) + "/" + name + ".png"; }

bool Desktop::Start(const std::string& screen) {
  // xdotool matches the programs' UTF-8 window names only in a UTF-8 locale.
  ::setenv("LC_ALL", "C.UTF-8", 1);
  // PulseAudio is started only when Xvfb came up, and nothing is exported unless both did.
  if (!m_xvfb.Start(screen) || !m_pulse.Start("velmora_null", "Velmora Null")) return false;
  m_xvfb.ExportDisplay();
  m_pulse.ExportToClients();
  return true;
}

bool DemoService::Start(const std::string& user, const std::string& password, const std::string& rtmpUrl,
                        ServiceMode mode) {
  // kAnswer gives "answer" and kNotFound gives "404"; any other mode gives "stall".
  const char* modeName = mode == ServiceMode::kAnswer ? "answer" : mode == ServiceMode::kNotFound ? "404" : "stall";
  const std::string output = m_dir.File("out");
  if (!m_process.Start({DEMO_ACCOUNT_SERVICE, "--user", user, "--password", password, "--rtmp", rtmpUrl, "--mode",
                        modeName},
                       output))
    return false;
  // It prints its port once it accepts connections.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The loop also ends when the service exits, so a service that dies fails at once instead of
  // after 10 s.
  while (std::chrono::steady_clock::now() < deadline && m_process.Running()) {
    std::istringstream in(test_support::ReadFileBytes(output));
    std::string word;
    // The whole output is read again on each pass; it must begin with a line like "port 41234".
    if (in >> word >> m_port && word == "port" && m_port > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

namespace {
int g_uiScale = 1;
}  // namespace

// A zero or negative factor falls back to 1, so the divisions in ControlRect never divide by zero.
void SetUiScale(int factor) { g_uiScale = factor > 0 ? factor : 1; }

bool ControlRect(const std::string& layout, const WindowGeometry& window, const std::string& name,
                 WindowGeometry* rect, const std::string& page) {
  // The tool is asked in logical pixels, and integer division truncates: a 2732x1536 window at
  // factor 2 is asked about as 1366x768.
  std::vector<std::string> argv{CONTROL_POSITIONS, SKIN_DIR, layout, std::to_string(window.width / g_uiScale),
                                std::to_string(window.height / g_uiScale)};
  // Several choices, separated by spaces.
  std::istringstream choices(page);
  for (std::string choice; choices >> choice;) argv.push_back(choice);
  argv.push_back(name);
  const test_support::CommandResult r = test_support::RunCommand(argv, 30000);
  std::istringstream in(r.out);
  std::string found;
  int left = 0, top = 0, right = 0, bottom = 0;
  // The tool answers "name left top right bottom"; short output, another name or a non-zero exit
  // means not found.
  if (r.exitCode != 0 || !(in >> found >> left >> top >> right >> bottom) || found != name) return false;
  *rect = WindowGeometry{left * g_uiScale, top * g_uiScale, (right - left) * g_uiScale, (bottom - top) * g_uiScale};
  // An empty or inverted box is still written to rect, but the result is false.
  return right > left && bottom > top;
}

bool ControlCentre(const std::string& layout, const WindowGeometry& window, const std::string& name, Point* centre,
                   const std::string& page) {
  WindowGeometry rect;
  if (!ControlRect(layout, window, name, &rect, page)) return false;
  // The halves are integer ones, so a width of 81 puts the centre 40 pixels in.
  centre->x = rect.x + rect.width / 2;
  centre->y = rect.y + rect.height / 2;
  return true;
}

bool ClickControl(XWindow window, const std::string& layout, const std::string& name, const std::string& page) {
  WindowGeometry geometry;
  Point centre;
  return test_support::Geometry(window, &geometry) && ControlCentre(layout, geometry, name, &centre, page) &&
         test_support::Click(window, centre.x, centre.y);
}

bool OpenMenuAndPickItem(XWindow main, const std::string& button, int item) {
  auto visibleWindows = [] {
    return test_support::Xdotool({"search", "--onlyvisible", "--maxdepth", "1", "--name", ""}).out;
  };
  // One id a line; framed by line breaks so no id matches part of another.
  const std::string before = "\n" + visibleWindows();
  // The snapshot is taken before the click, so only a window that appears afterwards counts as the
  // menu.
  if (!ClickControl(main, "skin.xml", button)) return false;
  const bool shown = WaitUntil(kWindowTimeoutMs, [&] {
    std::istringstream now(visibleWindows());
    std::string id;
    while (now >> id) {
      if (before.find("\n" + id + "\n") == std::string::npos) return true;
    }
    return false;
  });
  std::vector<std::string> keys{"key"};
  // The keys go to whatever window has focus. Item 1 sends one Down before Return, and item 3
  // sends three.
  for (int i = 0; i < item; ++i) keys.push_back("Down");
  keys.push_back("Return");
  // The keys are sent only if a new window was seen.
  return shown && test_support::Xdotool(keys).exitCode == 0;
}

bool TypeLogin(XWindow loginWindow, const std::string& user, const std::string& password) {
  // Select-all first: the window may show the last account's saved text.
  return ClickControl(loginWindow, "login.xml", "editUser") && test_support::Key(loginWindow, "ctrl+a") &&
         test_support::Type(loginWindow, user) && ClickControl(loginWindow, "login.xml", "editPwd") &&
         test_support::Key(loginWindow, "ctrl+a") && test_support::Type(loginWindow, password) &&
         ClickControl(loginWindow, "login.xml", "login");
}

XWindow StartAndLogIn(test_support::VelmoraSession& session, const std::string& user, const std::string& password) {
  // Returning 0 means that no window came up.
  if (!session.Start()) return 0;
  const XWindow login = test_support::WaitForWindow("LoginDlg", kWindowTimeoutMs);
  if (login == 0 || !TypeLogin(login, user, password)) return 0;
  return test_support::WaitForWindow("transwnd", kWindowTimeoutMs);
}

std::string DumpStatus(const std::string& programFolder) {
  return test_support::ReadIniValue(programFolder + "/DUMP.ini", "DUMP", "DumpStatus");
}

bool QuitThroughExitDialog(XWindow main, test_support::VelmoraSession& session, int* exitCode,
                           const std::string& shotName) {
  if (!ClickControl(main, "skin.xml", "closebtn")) return false;
  const XWindow exitDialog = test_support::WaitForWindow("EDLG", kWindowTimeoutMs);
  if (exitDialog == 0) return false;
  if (!shotName.empty() && !test_support::Screenshot(exitDialog, ScreenshotPath(shotName))) return false;
  // After the dialog is confirmed, the program has up to kPublishTimeoutMs to exit.
  return ClickControl(exitDialog, "exitDlg.xml", "comfirm") && session.WaitForExit(kPublishTimeoutMs, exitCode);
}

}  // namespace blackbox
