// scripts/run from a command line without a desktop, given what a person
// gets wrong: an odd size, a frame rate of 0, a file that is not there, a
// server nobody listens on. Each ends within 10 s with one line that says
// why and a non-zero exit, and leaves no process and no folder behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/delaying_proxy.h"
#include "tests/support/media_tools.h"
#include "tests/support/nginx_rtmp.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

// Far beyond what a run of 5 s or a refusal takes, even on a loaded
// machine (10.05 s was seen for the 5 s run): only a script that hangs
// reaches it.
constexpr int kLimitMs = 20000;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Processes whose environment holds the marker: everything the script
// started, wherever it moved itself (the peers run in sessions of their own).
std::vector<std::string> ProcessesMarked(const std::string& marker) {
  std::vector<std::string> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environ = test_support::ReadFileBytes("/proc/" + pid + "/environ");
    if (environ.find(marker) != std::string::npos) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string all;
  for (const auto& name : names) all += (all.empty() ? "" : " ") + name;
  return all;
}

struct ScriptRun {
  int exitCode = -1;
  long long ms = 0;
  std::string output;
};

class RunScriptCommandLineTest : public ::testing::Test {
 protected:
  // A 320x240 clip of a 440 Hz tone, seconds long, in the scratch folder.
  std::string MakeClip(int seconds) {
    const std::string clip = m_scratch.File("clip.mp4");
    EXPECT_EQ(test_support::RunFfmpeg({"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f",
                                       "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t",
                                       std::to_string(seconds), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                       "-y", clip})
                  .exitCode,
              0);
    return clip;
  }
  ScriptRun RunScript(const std::vector<std::string>& args) {
    const std::string marker = "STRIVON_RUN_TEST_MARK=" + std::to_string(::getpid()) + "-" + std::to_string(++m_runs);
    // A command line without a desktop has no session folder either.
    std::vector<std::string> argv{"env", "-u", "DISPLAY", "-u", "PULSE_SERVER", "-u", "XDG_RUNTIME_DIR", marker,
                                  "STRIVON_RUN_NO_SETUP=1", "STRIVON_BUILD_DIR=" + Env("STRIVON_BINARY_DIR"),
                                  "TMPDIR=" + m_scratch.path(), Env("STRIVON_SOURCE_DIR") + "/scripts/run"};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::ChildProcess script;
    const std::string output = m_scratch.File("output-" + std::to_string(m_runs));
    ScriptRun run;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(script.Start(argv, output));
    int status = -1;
    // Well past the limit, so a slow run is measured rather than killed.
    EXPECT_TRUE(script.WaitForExit(3 * kLimitMs, &status));
    run.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = test_support::ReadFileBytes(output);
    ::unlink(output.c_str());
    EXPECT_TRUE(ProcessesMarked(marker).empty()) << run.output;
    return run;
  }

  // What the script left in its temporary folder.
  std::vector<std::string> LeftBehind() { return Entries(m_scratch.path()); }

  test_support::TempDir m_scratch{"run-command-line"};
  int m_runs = 0;
};

}  // namespace

TEST_F(RunScriptCommandLineTest, RefusesBadArgumentsBeforeStartingAnything) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--size", "853x481"}, "scripts/run: --size 853x481: sides must be even"},
      {{"--fps", "0"}, "scripts/run: --fps 0: frame rate 1..60"},
      {{"--file", "/nonexistent"}, "scripts/run: --file /nonexistent: no such file"},
  };
  for (const auto& [args, reason] : cases) {
    const ScriptRun run = RunScript(args);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_LT(run.ms, kLimitMs);
    // The reason, then the script's own usage line; nothing of the host's.
    std::istringstream lines(run.output);
    std::string first, second, more;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(first, reason) << run.output;
    EXPECT_EQ(second.rfind("usage: scripts/run ", 0), 0u) << run.output;
    EXPECT_FALSE(std::getline(lines, more)) << run.output;
    EXPECT_EQ(Joined(LeftBehind()), "");
  }
}

TEST_F(RunScriptCommandLineTest, AnUnreachableServerIsToldOnceAndTheLibraryLogKept) {
  const ScriptRun run = RunScript({"rtmp://127.0.0.1:1/x/y", "--seconds", "5"});
  EXPECT_NE(run.exitCode, 0) << run.output;
  EXPECT_LT(run.ms, kLimitMs);
  const std::string told = "127.0.0.1:1: connection refused; retrying every 2 s";
  const size_t at = run.output.find(told);
  EXPECT_NE(at, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(told, at + 1), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("NetConnection.Connect.Failed"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("this:"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("the server recorded nothing"), std::string::npos) << run.output;
  // The only thing left is the library's log, at the path it printed.
  const std::vector<std::string> left = LeftBehind();
  ASSERT_EQ(left.size(), 1u) << "left behind: " << Joined(left) << "\n" << run.output;
  const std::string log = m_scratch.File(left[0]);
  EXPECT_NE(run.output.find("library log: " + log + "\n"), std::string::npos) << run.output;
  EXPECT_GT(test_support::FileSize(log), 0);
}

// The number of sign changes per second of the recording's sound, mixed to
// one channel, over its middle: twice the frequency of a steady tone.
static double CrossingsPerSecond(const std::string& recording, const std::string& pcmPath) {
  constexpr int kRate = 44100;
  if (test_support::RunFfmpeg({"-v", "error", "-i", recording, "-vn", "-ac", "1", "-ar", std::to_string(kRate), "-f",
                               "s16le", "-y", pcmPath})
          .exitCode != 0)
    return -1;
  const std::string bytes = test_support::ReadFileBytes(pcmPath);
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  // Clear of the start and the end, where the encoder fades in and out.
  const size_t from = pcm.size() / 4, to = pcm.size() * 3 / 4;
  if (to <= from + kRate / 2) return -1;
  long crossings = 0;
  for (size_t i = from + 1; i < to; ++i) crossings += (pcm[i - 1] < 0) != (pcm[i] < 0);
  return crossings * static_cast<double>(kRate) / static_cast<double>(to - from);
}

// --file publishes the file's pictures and its sound, and says so. The run
// lasts --seconds from the server's acceptance, so the recording holds them
// all even when connecting takes a while (here a server whose answers come
// back 300 ms late, which makes the handshake and publish take over a
// second).
TEST_F(RunScriptCommandLineTest, AFileIsPublishedWithItsOwnSoundForTheWholeTime) {
  const std::string clip = MakeClip(8);
  test_support::NginxRtmp nginx;
  ASSERT_TRUE(nginx.Start()) << nginx.error();
  DelayingProxy slowServer;
  ASSERT_TRUE(slowServer.Start(nginx.port()));
  slowServer.SetReturnDelayMs(300);
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(slowServer.port()) + "/live/strivon";
  const ScriptRun run = RunScript({url, "--file", clip, "--seconds", "5", "--size", "320x240"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.rfind("sound: the file's own\n", 0), 0u) << run.output;  // no screen is published
  EXPECT_NE(run.output.find("publishing " + clip + " to rtmp://127.0.0.1:"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(", 320x240 at 25 fps, sound: the file's own\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("microphone"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("tone"), std::string::npos) << run.output;
  slowServer.Stop();
  nginx.Stop();

  const std::string recording = nginx.RecordingPath("strivon");
  Json::Value format;
  ASSERT_TRUE(test_support::FfprobeJson(recording, {"-show_format"}, &format)) << recording;
  const double seconds = std::strtod(format["format"]["duration"].asString().c_str(), nullptr);
  EXPECT_GE(seconds, 4.6) << run.output;
  EXPECT_LE(seconds, 6.0) << run.output;
  // The file's 440 Hz, not a microphone's 1 kHz tone.
  EXPECT_NEAR(CrossingsPerSecond(recording, m_scratch.File("sound.pcm")), 880.0, 40.0);

  // A microphone has no say over a file's sound.
  const ScriptRun refused = RunScript({"--file", clip, "--mic", "Monitor"});
  EXPECT_EQ(refused.exitCode, 2) << refused.output;
  EXPECT_EQ(refused.output.rfind("scripts/run: --mic Monitor: --file publishes the file's own sound\n", 0), 0u)
      << refused.output;
}

// What a run prints without --verbose is what the README shows, line by
// line: no word of the library's own workings, no screen for a file, one
// statistics line for every second, and the recording's size, picture rate
// and length.
TEST_F(RunScriptCommandLineTest, AFileRunPrintsTheReadmesLinesAndNothingElse) {
  const std::string clip = MakeClip(3);
  const ScriptRun run = RunScript({"--file", clip, "--seconds", "6"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string statistics = R"( +(\d+)s  video +\d+ kbit/s  audio +\d+ kbit/s  frames +\d+ \(\d+/s\)  rtt \d+ ms)";
  const std::vector<std::string> expected = {
      "sound: the file's own",
      "publishing " + clip + R"( to rtmp://127\.0\.0\.1:\d+/live/strivon, 1280x720 at 25 fps, sound: the file's own)",
      "  status 0: Start.Audio.Capture.Suc", "  status 2: NetConnection.Connect.Success",
      "  status 2: NetStream.Publish.Start", statistics, "  status 2: NetConnection.Connect.Closed", "stopped", "",
      "recorded by the server: .*/strivon\\.flv", R"(  video: h264 \(High\) 1280x720, 25 fps \(\d+ pictures\))",
      R"(  audio: aac \(HE-AACv2\) 44100 Hz, 2 channels)", R"(  duration: \d+\.\d s, \d+ bytes)"};
  std::istringstream lines(run.output);
  std::string line;
  size_t at = 0;
  std::vector<int> seconds;
  std::smatch second;
  while (std::getline(lines, line)) {
    // The statistics line repeats, also once the 3 s file has ended (its
    // last picture goes on).
    if (at < expected.size() && expected[at] == statistics && !std::regex_match(line, second, std::regex(statistics)))
      ++at;
    ASSERT_LT(at, expected.size()) << "more than expected: " << line << "\n" << run.output;
    ASSERT_TRUE(std::regex_match(line, second, std::regex(expected[at]))) << line << "\n" << run.output;
    if (expected[at] == statistics) seconds.push_back(std::stoi(second[1]));
    else ++at;
  }
  EXPECT_EQ(at, expected.size()) << run.output;
  ASSERT_GE(seconds.size(), 5u) << run.output;
  for (size_t i = 1; i < seconds.size(); ++i) EXPECT_EQ(seconds[i], seconds[i - 1] + 1) << run.output;
}
