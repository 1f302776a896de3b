// Automatic bit-rate control against a real server whose pongs come back
// 600 ms late: the encoder lowers its rates and the recorded stream shows it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "encodemediathensendthroughrtmp/IEncoderMediaThenSendThroughRtmp.h"
#include "tests/support/delaying_proxy.h"
#include "tests/encoder/live_feeder.h"
#include "tests/support/media_tools.h"
#include "tests/support/nginx_rtmp.h"
#include "tests/support/skip_or_fail.h"

namespace {

// Status text the Recorder counts as the lowering; it is matched exactly, so any other status,
// including a different pair of rates, is not counted.
const char kLowered[] = "Auto set audio bitrate 16000, video bitrate 64000";

// Callbacks set its atomics while the test thread reads them, and the feed time of the lowering
// sits behind m_lock.
class Recorder : public IEncoderMediaThenSendThroughRtmpNotify {
 public:
  void OnEncoderMediaThenSendThroughRtmpDead() override {}
  void OnEncoderMediaThenSendThroughRtmpConnected() override { connected = true; }
  void OnEncoderMediaThenSendThroughRtmpPublishFaild() override {}
  void OnEncoderMediaThenSendThroughRtmpStatus(MediaInfo* info) override {
    // loweredAtMs takes the feed time of the latest tick, as onTick stores it in elapsedMs, so it
    // can trail the report by up to one tick.
    if (!info || info->text1 != kLowered) return;
    lowered++;
    std::lock_guard<std::mutex> lock(m_lock);
    loweredAtMs = elapsedMs.load();
  }
  void OnEncoderMediaThenSendThroughRtmpStatistics(MediaInfo*) override {}
  void OnEncoderMediaThenSendThroughRtmpMediaData(const char*, int, double, int) override {}
  // Stays -1 if the lowering was never reported.
  int LoweredAt() {
    std::lock_guard<std::mutex> lock(m_lock);
    return loweredAtMs;
  }
  std::atomic<bool> connected{false};
  std::atomic<int> lowered{0};
  std::atomic<int> elapsedMs{0};

 private:
  std::mutex m_lock;
  int loweredAtMs = -1;
};

// Video bytes the recording holds with time stamps in [fromMs, toMs), per second, in kbps.
double VideoKbps(const Json::Value& packets, double fromMs, double toMs) {
  // Bits over milliseconds give kbit/s: 500000 bytes in 5000 ms are 4000000 bits / 5000 = 800
  // kbps.
  double bytes = 0;
  for (const auto& p : packets) {
    if (p["codec_type"].asString() != "video") continue;
    // ffprobe gives dts_time in seconds as text; it is scaled to ms to match the bounds.
    const double t = std::stod(p["dts_time"].asString()) * 1000.0;
    if (t >= fromMs && t < toMs) bytes += std::stod(p["size"].asString());
  }
  return bytes * 8 / (toMs - fromMs);
}

TEST(AdaptiveLive, LatePongsLowerTheRateOfTheRecordedStream) {
  if (test_support::NginxRtmpModulePath().empty()) STRIVON_SKIP_OR_FAIL_IN_CI("nginx RTMP module not installed");
  test_support::NginxRtmp server;
  ASSERT_TRUE(server.Start()) << server.error();
  // The encoder talks to the proxy, which forwards to the server; SetReturnDelayMs later holds
  // back what comes back, the pongs among it.
  DelayingProxy proxy;
  ASSERT_TRUE(proxy.Start(server.port()));

  LiveFeedOptions feed;
  feed.width = 320;
  feed.height = 240;
  feed.durationMs = 24000;
  feed.noisy = true;  // hard to compress: the encoder spends what it may
  Recorder notify;
  const int delayFromMs = 5000;
  {
    EncoderMediaThenSendThroughRtmpPtr encoder(CreateEncoderMediaThenSendThroughRtmp(&notify));
    ASSERT_NE(encoder, nullptr);
    // The proxy's port, not the server's, so the added delay reaches the encoder.
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(proxy.port()) + "/live/adapt";
    ASSERT_TRUE(encoder->Connect(url.c_str()));
    encoder->SetAudioBitrate(64000);
    ASSERT_TRUE(encoder->SetAudioFormat(2, 44100, 16));
    encoder->SetBframeCount(0);
    encoder->SetVideoBitrate(1200000, 0);
    encoder->SetFrameRateAndGop(feed.fps, 2 * feed.fps);
    encoder->SetVideoFormat(feed.width, feed.height, 4106, feed.fps, 1200000, 0);
    encoder->SetAutoCtrlBitrate(true);
    // Up to 1000 polls of 10 ms: 10 s to connect.
    for (int i = 0; i < 1000 && !notify.connected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(notify.connected);

    int nextPing = 0;
    // Runs on each tick with the feed's elapsed ms; past delayFromMs the same 600 ms delay is set
    // again on every tick.
    feed.onTick = [&](int elapsed) {
      notify.elapsedMs = elapsed;
      if (elapsed >= delayFromMs) proxy.SetReturnDelayMs(600);
      if (elapsed >= nextPing) {  // the manager asks for a ping about once a second
        encoder->QueuePing();
        // Advances by a fixed 500 ms rather than from elapsed, so after a late tick the missed
        // pings go out one per tick until it catches up.
        nextPing += 500;
      }
    };
    FeedLive(encoder.get(), feed);
  }
  // The encoder's scope has closed, so publishing is over before the proxy and then the server
  // stop.
  proxy.Stop();
  server.Stop();

  ASSERT_EQ(notify.lowered.load(), 1) << "the lowering is reported once";
  const int loweredAt = notify.LoweredAt();
  EXPECT_GT(loweredAt, delayFromMs);
  // Leaves at least 3 s for the later window: lowered before 18000 ms, that window runs from
  // before 20000 to 23000 ms.
  EXPECT_LT(loweredAt, feed.durationMs - 6000);

  Json::Value probe;
  ASSERT_TRUE(test_support::FfprobeJson(server.RecordingPath("adapt"),
                                        {"-show_entries", "packet=codec_type,dts_time,size"}, &probe));
  const double before = VideoKbps(probe["packets"], 1000, delayFromMs);
  // Skips the 2 s right after the report and the last second of the feed.
  const double after = VideoKbps(probe["packets"], loweredAt + 2000, feed.durationMs - 1000);
  std::printf("lowered at %d ms; video %.0f kbps before, %.0f kbps after\n", loweredAt, before, after);
  EXPECT_GT(before, 400) << "the configured rate should be in use before the lowering";
  EXPECT_LT(after, 150) << "after the lowering the stream should run near 64 kbps";
  // A drop to under a quarter, whatever the absolute rates.
  EXPECT_LT(after * 4, before);
}

}  // namespace
