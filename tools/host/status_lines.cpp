/*
 * Decides which library status reports the sample host prints, and numbers its statistics lines by
 * second. WithoutObjectAddress strips the manager's address prefix. StatusLines::Line then filters
 * each report under one mutex, sharing an outage flag with TakeOutageStart, which runs on another
 * thread. The first failed or lost connection sets the flag, and a successful connect clears it;
 * while it is set, the words repeated at each reconnect are dropped. SecondLabels is independent
 * and keeps no lock.
 */
#include "status_lines.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <strivon/StatusWords.h>

namespace {

// The words a reconnect repeats every time it fails.
bool RepeatsWhileUnreachable(const std::string& word) {
  return word == strivon_status::kConnectFailed || word == strivon_status::kConnectClosed ||
         word == strivon_status::kPluginCloseSocket || word == strivon_status::kClosedUnexpectly ||
         word == strivon_status::kStartSchedule;
}

// rfind with position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const std::string& text, const char* head) { return text.rfind(head, 0) == 0; }

// What the library reports of its own workings; the log has it all.
bool Bookkeeping(int level, const std::string& word) {
  using namespace strivon_status;
  // The level decides which words count as bookkeeping, so the same word reported at another level
  // is still printed.
  switch (level) {
    case kLevelInformation:
      // NetConnection.Connect.Success and the unpublish notice come at level
      // 2 as well.
      return word == kStartPublish || word == kStopPublishAsyn || word == kRelease || word == kStartSchedule ||
             StartsWith(word, kScheduleSuccess) || word == kClosedNormal || word == kConnectSuccess ||
             word == kPublishUnpublishNotify;
    case kLevelDevice:
      return word == kGetCamListLeak || word == kGetMicListLeak || word == kGetAudioPlayDevListLeak;
    default:
      // The RTMP client's own first step, and the encoder's word for the
      // connect the server's NetConnection.Connect.Success already told.
      return word == "HighQualityService.Connect.Success" || word == kConnectPublishServerSuccess;
  }
}

}  // namespace

// Needs at least one hex digit followed by " _". For "this:1f2e _closed", the digits end at index
// 9, " _" sits at 9–10, and substr(11) gives "closed"; "this: _x" is returned whole.
std::string WithoutObjectAddress(const std::string& text) {
  const std::string head = "this:";
  if (text.compare(0, head.size(), head) != 0) return text;
  size_t at = head.size();
  const size_t digits = at;
  while (at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at]))) ++at;
  if (at == digits || text.compare(at, 2, " _") != 0) return text;
  return text.substr(at + 2);
}

std::optional<std::string> StatusLines::Line(int level, const char* text) {
  const std::string raw = text ? text : "";
  const std::string word = WithoutObjectAddress(raw);
  // The string work is done before locking; only the outage state is shared with TakeOutageStart.
  std::lock_guard<std::mutex> hold(m_lock);
  const bool failed = word == strivon_status::kConnectFailed || word == strivon_status::kClosedUnexpectly;
  if (word == strivon_status::kConnectSuccess) {
    m_inOutage = false;
  } else if (failed && !m_inOutage) {
    m_inOutage = true;
    m_outageToTell = true;
    if (!m_verbose) return std::nullopt;
  }
  if (!m_verbose && ((m_inOutage && RepeatsWhileUnreachable(word)) || Bookkeeping(level, word))) return std::nullopt;
  // Verbose output keeps the raw text, address included.
  return "  status " + std::to_string(level) + ": " + (m_verbose ? raw : word);
}

bool StatusLines::TakeOutageStart() {
  std::lock_guard<std::mutex> hold(m_lock);
  const bool tell = m_outageToTell;
  m_outageToTell = false;
  return tell;
}

// Reports 500–1500 ms apart continue the current beat; any other gap restarts it. With start 0 and
// reports at 1200, 2250 and 3350 ms, the labels are 1, then 1+lround(1.05)=2, then
// 1+lround(2.15)=3.
long SecondLabels::Label(int64_t nowMs) {
  const int64_t sinceLast = m_lastMs < 0 ? -1 : nowMs - m_lastMs;
  if (sinceLast < 500 || sinceLast >= 1500) {
    m_beatMs = nowMs;
    // The max keeps labels rising after a restart, even when rounding since start would give a
    // second already used.
    m_beatLabel = std::max(m_last + 1, std::lround(static_cast<double>(nowMs - m_startMs) / 1000.0));
  }
  m_lastMs = nowMs;
  m_last = m_beatLabel + std::lround(static_cast<double>(nowMs - m_beatMs) / 1000.0);
  return m_last;
}
