// What the sample host prints of the library's status reports: words
// without object addresses, and an unreachable server told once with the
// reason its own connect finds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/loopback_listener.h"
#include "tools/host/connect_probe.h"
#include "tools/host/status_lines.h"

namespace {

TEST(HostStatusLines, WordsLoseTheAddressAndTheLibrarysOwnWorkingsUnlessVerbose) {
  EXPECT_EQ(WithoutObjectAddress("this:87fb69c0 _closed unexpectly"), "closed unexpectly");
  EXPECT_EQ(WithoutObjectAddress("this:87fb69c0 _PublishManager::StartPublish."), "PublishManager::StartPublish.");
  for (const char* kept : {"NetStream.Publish.Start", "this:xyz _a", "this: _a", "this:12ab"})
    EXPECT_EQ(WithoutObjectAddress(kept), kept);
  // The library's own workings are for --verbose only.
  StatusLines plain(false), verbose(true);
  EXPECT_EQ(plain.Line(0, "this:1f _closed normal"), std::nullopt);
  EXPECT_EQ(verbose.Line(0, "this:1f _closed normal"), "  status 0: this:1f _closed normal");
  EXPECT_EQ(plain.Line(2, "read timed out"), "  status 2: read timed out");
}

// Reports a second apart, each up to 60 ms late, from a start that puts
// them right where rounding flips: one label a second, none left out; a
// pause (a reconnect) counts from the time again.
TEST(HostStatusLines, StatisticsLinesCountEverySecond) {
  SecondLabels labels(0);
  std::vector<long> got;
  for (int second = 1; second <= 20; ++second) got.push_back(labels.Label(second * 1000 + 470 + second * 37 % 60));
  EXPECT_TRUE(got[0] == 1 || got[0] == 2) << got[0];
  for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], got[0] + static_cast<long>(i));
  EXPECT_EQ(labels.Label(26400), 26);
  EXPECT_EQ(labels.Label(27420), 27);
}

TEST(HostStatusLines, AReconnectingOutageIsToldOncePerOutage) {
  StatusLines lines(false);
  std::vector<std::string> printed;
  auto report = [&](int level, const char* word) {
    if (auto line = lines.Line(level, word)) printed.push_back(*line);
  };
  report(0, "RtmpPublish:StartSchedule");
  EXPECT_FALSE(lines.TakeOutageStart());
  for (int attempt = 0; attempt < 3; ++attempt) {
    report(2, "NetConnection.Connect.Failed");
    report(0, "this:87fb69c0 _closed unexpectly");
    report(2, "NetConnection.Connect.Closed");
    report(0, "RtmpPublish:StartSchedule");
  }
  EXPECT_TRUE(lines.TakeOutageStart());
  EXPECT_FALSE(lines.TakeOutageStart());
  report(2, "NetConnection.Connect.Success");
  report(2, "NetConnection.Connect.Closed");  // the server went away: a new outage
  report(0, "this:87fb69c0 _closed unexpectly");
  EXPECT_TRUE(lines.TakeOutageStart());
  EXPECT_EQ(printed, (std::vector<std::string>{"  status 2: NetConnection.Connect.Success",
                                               "  status 2: NetConnection.Connect.Closed"}));
}

TEST(HostConnectProbe, SaysWhyAServerCannotBeReached) {
  EXPECT_EQ(ServerHostPort("rtmp://127.0.0.1:1"), "127.0.0.1:1");
  EXPECT_EQ(ServerHostPort("rtmp://example.test"), "example.test:1935");
  EXPECT_EQ(ServerHostPort("rtmp://[::1]:1936"), "[::1]:1936");
  test_support::RefusingPort refusing;
  EXPECT_EQ(WhyUnreachable("rtmp://127.0.0.1:" + std::to_string(refusing.port()), 2000), "connection refused");
  test_support::LoopbackListener unanswered(true);
  EXPECT_EQ(WhyUnreachable("rtmp://127.0.0.1:" + unanswered.portText(), 300), "no answer within 300 ms");
  test_support::LoopbackListener listening;
  EXPECT_EQ(WhyUnreachable("rtmp://127.0.0.1:" + listening.portText(), 2000), "");
}

}  // namespace
