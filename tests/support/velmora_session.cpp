/*
 * Runs the program under test from a private copy of its binary, and reads back the INI files it
 * writes. The constructor copies the binary into a temporary folder and counts the session ready
 * only if the copy is executable, non-empty and as large as the source. Start launches that copy
 * with its output going to velmora.log. Output later joins that log with every file found under
 * RtmpLog.
 */
#include "tests/support/velmora_session.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>

namespace test_support {

// Trailing carriage returns and spaces are cut first, so CRLF files match too. A key must equal
// the text before '=' exactly, and the first match in the section wins: "URL=x" under [PARAMS]
// gives "x".
std::string ReadIniValue(const std::string& path, const std::string& section, const std::string& key) {
  std::istringstream in(ReadFileBytes(path));
  std::string line, current;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
    } else if (current == section) {
      const size_t equals = line.find('=');
      if (equals != std::string::npos && line.substr(0, equals) == key) return line.substr(equals + 1);
    }
  }
  return {};
}

VelmoraSession::VelmoraSession(const std::string& binary) {
  // An empty path means the temporary folder was not made; m_ready then stays false and Start
  // refuses.
  if (m_dir.path().empty()) return;
  const std::string copy = m_dir.File("Velmora");
  m_ready = WriteFileBytes(copy, ReadFileBytes(binary)) && ::chmod(copy.c_str(), 0755) == 0 &&
            FileSize(copy) == FileSize(binary) && FileSize(copy) > 0;
}

bool VelmoraSession::WriteLoginUrl(const std::string& baseUrl) {
  return WriteFileBytes(m_dir.File("HtmlURL.ini"), "[PARAMS]\nURL=" + baseUrl + "\n");
}

bool VelmoraSession::Start() {
  return m_ready && m_process.Start({m_dir.File("Velmora")}, m_dir.File("velmora.log"));
}

bool VelmoraSession::WaitForExit(int timeoutMs, int* exitCode) {
  int status = 0;
  if (!m_process.WaitForExit(timeoutMs, &status)) return false;
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

void VelmoraSession::Stop() { m_process.Stop(SIGTERM, 5000); }

std::string VelmoraSession::Output() const {
  std::string output = ReadFileBytes(m_dir.File("velmora.log"));
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir.File("RtmpLog"), error))
    output += ReadFileBytes(entry.path().string());
  return output;
}

}  // namespace test_support
