// What the sample host prints of the library's status reports: the words
// that tell a person what happens to the inputs and the connection, without
// the manager's object address ("this:1f2e3d4c _") and without the library's
// own bookkeeping (its calls, the schedule, the inner steps of a connect,
// the level-0 copies of the server's words), which only --verbose shows, as
// they come; a server that cannot be reached is told once, with its reason
// (connect_probe.h), instead of the same failure words at every reconnect.
// And the second each statistics line is labelled with. OnStatus arrives on
// library threads; the publish loop asks TakeOutageStart on its own thread.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// "this:<hex> _closed unexpectly" -> "closed unexpectly"; other texts as
// they are.
std::string WithoutObjectAddress(const std::string& text);

class StatusLines {
 public:
  explicit StatusLines(bool verbose) : m_verbose(verbose) {}

  // The line to print for a status report, or nothing when an outage
  // already told is going on.
  std::optional<std::string> Line(int level, const char* text);
  // True once per outage: at the first failed or lost connection since the
  // start or since the last successful connect.
  bool TakeOutageStart();

 private:
  const bool m_verbose;
  std::mutex m_lock;
  bool m_inOutage = false;
  bool m_outageToTell = false;
};

// The seconds the statistics lines are labelled with, from the host's
// start. The library reports once a second on a beat of its own, each report
// a send or two after its second is due: rounding the time of each report
// would, as that lateness varies, now and then skip a second or give one
// twice. So the labels count the beat from its first report, and start
// counting again after a pause (a new connection has a beat of its own).
// Not thread-safe.
class SecondLabels {
 public:
  explicit SecondLabels(int64_t startMs) : m_startMs(startMs) {}
  long Label(int64_t nowMs);

 private:
  int64_t m_startMs;
  int64_t m_beatMs = 0;  // the report the current count started from
  long m_beatLabel = 0;
  int64_t m_lastMs = -1;
  long m_last = -1;
};
