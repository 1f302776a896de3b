#include "platform/grabora/x_server_probe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The display number of a local display name; -1 for any other kind.
int LocalDisplayNumber(const char* name) {
  if (!name) return -1;
  const char* colon = std::strrchr(name, ':');
  if (!colon) return -1;
  const std::string host(name, colon);
  if (!host.empty() && host != "unix") return -1;
  const char* digits = colon + 1;
  char* end = nullptr;
  const long number = std::strtol(digits, &end, 10);
  if (end == digits || number < 0 || number > 65535 || (*end != '\0' && *end != '.')) return -1;
  return static_cast<int>(number);
}

// A connected socket to the display's local listener (the abstract name
// first, as Xlib does), or -1.
int ConnectLocal(int number) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  for (const bool abstract : {true, false}) {
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;  // an abstract name starts with a zero byte
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), length) == 0) return s;
    close(s);
  }
  return -1;
}

}  // namespace

XServerAnswer AskXServer(const char* displayName, uint32_t deadlineMs) {
  const int number = LocalDisplayNumber(displayName ? displayName : std::getenv("DISPLAY"));
  if (number < 0) return XServerAnswer::kUnknown;
  const int s = ConnectLocal(number);
  if (s < 0) return XServerAnswer::kUnknown;
  // The connection setup of the X protocol, 11.0, least significant byte
  // first, without authorisation: any server sends something back (a
  // greeting, or why it refuses).
  const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  XServerAnswer answer = XServerAnswer::kUnknown;
  if (send(s, setup, sizeof(setup), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(setup))) {
    answer = XServerAnswer::kSilent;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
      pollfd ready{s, POLLIN, 0};
      const int polled = poll(&ready, 1, static_cast<int>(std::max<long long>(0, left.count())));
      if (polled > 0) {
        answer = XServerAnswer::kAnswers;
        break;
      }
      if (polled == 0 || errno != EINTR) break;
    }
  }
  close(s);
  return answer;
}
