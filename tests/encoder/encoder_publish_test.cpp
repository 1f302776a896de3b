// The encoder end to end: 20 s of live pictures and sound published to a
// real nginx-rtmp through the real RTMP client, then the server's
// recording checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "encodemediathensendthroughrtmp/IEncoderMediaThenSendThroughRtmp.h"
#include "tests/encoder/live_feeder.h"
#include "tests/encoder/probe_helpers.h"
#include "tests/support/media_tools.h"
#include "tests/support/nginx_rtmp.h"
#include "tests/support/skip_or_fail.h"
#include "tests/support/temp_dir.h"

namespace {

// Keeps every status text in arrival order, with an empty string for a null info; Words hands back
// a copy taken under the lock.
class StatusRecorder : public IEncoderMediaThenSendThroughRtmpNotify {
 public:
  void OnEncoderMediaThenSendThroughRtmpDead() override {}
  void OnEncoderMediaThenSendThroughRtmpConnected() override { connected = true; }
  void OnEncoderMediaThenSendThroughRtmpPublishFaild() override {}
  void OnEncoderMediaThenSendThroughRtmpStatus(MediaInfo* info) override {
    std::lock_guard<std::mutex> lock(m_lock);
    words.push_back(info ? info->text1 : "");
  }
  void OnEncoderMediaThenSendThroughRtmpStatistics(MediaInfo*) override {}
  void OnEncoderMediaThenSendThroughRtmpMediaData(const char*, int, double, int) override {}
  std::vector<std::string> Words() {
    std::lock_guard<std::mutex> lock(m_lock);
    return words;
  }
  std::atomic<bool> connected{false};

 private:
  std::mutex m_lock;
  std::vector<std::string> words;
};

// Polls every 10 ms, ms / 10 times (10000 gives 1000 polls), and returns the flag as it stands at
// the end, so a set after the last sleep still counts.
bool WaitUntil(const std::atomic<bool>& flag, int ms) {
  for (int i = 0; i < ms / 10 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return flag;
}

TEST(EncoderPublish, TwentySecondsReachNginxUprightInTimeAndClean) {
  if (test_support::NginxRtmpModulePath().empty()) STRIVON_SKIP_OR_FAIL_IN_CI("nginx RTMP module not installed");
  test_support::NginxRtmp server;
  ASSERT_TRUE(server.Start()) << server.error();
  test_support::TempDir scratch("strivon-encoder");

  // Size, rate, channels and length are LiveFeedOptions' defaults unless changed below.
  LiveFeedOptions feed;
#if defined(__SANITIZE_THREAD__)
  // Instrumented conversion is several times slower; a smaller picture keeps
  // the feed close to real time, but a loaded machine may still drop a few.
  feed.width = 320;
  feed.height = 240;
  // Without strictRate, refused pictures and the picture rate are not checked; everything else
  // still is.
  const bool strictRate = false;
#else
  const bool strictRate = true;
#endif
  StatusRecorder notify;
  {
    EncoderMediaThenSendThroughRtmpPtr encoder(CreateEncoderMediaThenSendThroughRtmp(&notify));
    ASSERT_NE(encoder, nullptr);
    // The order the manager configures a fresh encoder in.
    ASSERT_TRUE(encoder->Connect(server.Url("enc").c_str()));
    encoder->SetAudioBitrate(64000);
    ASSERT_TRUE(encoder->SetAudioFormat(feed.channels, feed.sampleRate, 16));
    encoder->SetBframeCount(0);
    encoder->SetAbrQmin(0);
    encoder->SetRfConstant(0, 0);
    encoder->SetVideoBitrate(800000, 0);
    encoder->SetFrameRateAndGop(feed.fps, 2 * feed.fps);
    encoder->SetVideoFormat(feed.width, feed.height, 4106, feed.fps, 800000, 0);
    // Allows 10 s for the connection; on failure the server's error log is printed.
    ASSERT_TRUE(WaitUntil(notify.connected, 10000)) << server.ErrorLog();

    // Blocks for the feed's length; every sound block must be taken even where pictures may be
    // refused.
    LiveFeedResult fed = FeedLive(encoder.get(), feed);
    if (strictRate) {
      EXPECT_EQ(fed.picturesRefused, 0);
    }
    EXPECT_EQ(fed.blocksRefused, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the last pass go out
  }
  // The encoder was destroyed at the scope's end, so the recording is read only after publishing
  // and the server have both stopped.
  server.Stop();
  const std::string rec = server.RecordingPath("enc");

  Json::Value streams;
  ASSERT_TRUE(test_support::ProbeStreams(rec, &streams));
  const Json::Value* video = nullptr;
  const Json::Value* audio = nullptr;
  // If the file held several streams of one type, the last one listed would be the one checked.
  for (const auto& s : streams) {
    if (s["codec_type"].asString() == "video") video = &s;
    if (s["codec_type"].asString() == "audio") audio = &s;
  }
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ((*video)["codec_name"].asString(), "h264");
  EXPECT_EQ((*video)["profile"].asString(), "High");
  EXPECT_EQ((*video)["width"].asInt(), feed.width);
  EXPECT_EQ((*video)["height"].asInt(), feed.height);
  EXPECT_EQ((*video)["has_b_frames"].asInt(), 0);
  EXPECT_EQ((*audio)["codec_name"].asString(), "aac");
  EXPECT_EQ((*audio)["profile"].asString(), "HE-AACv2");
  EXPECT_EQ((*audio)["sample_rate"].asString(), "44100");
  EXPECT_EQ((*audio)["channels"].asInt(), 2);

  std::vector<test_support::ProbedPacket> packets;
  ASSERT_TRUE(test_support::ProbePackets(rec, &packets));
  // Time stamps are checked per codec type only, since audio and video packets interleave and
  // either type may lag the other.
  std::map<std::string, long long> last;
  std::map<std::string, int> count;
  long long first = -1, end = 0;
  for (const auto& p : packets) {
    auto it = last.find(p.codecType);
    if (it != last.end()) {
      EXPECT_GE(p.dtsMs, it->second) << p.codecType << " time stamps went back";
    }
    last[p.codecType] = p.dtsMs;
    count[p.codecType]++;
    // first is the smallest and end the largest dts over both types, so seconds spans the whole
    // recording: 120 to 20080 ms gives 19.96 s.
    if (first < 0 || p.dtsMs < first) first = p.dtsMs;
    end = std::max(end, p.dtsMs);
  }
  const double seconds = (end - first) / 1000.0;
  EXPECT_NEAR(seconds, 20.0, 0.5);
  if (strictRate) {
    // 25 pictures a second within 1.5: 500 pictures over 20 s pass, while 460 do not.
    EXPECT_NEAR(count["video"] / seconds, 25.0, 1.5) << count["video"] << " pictures";
  }

  Json::Value frames;
  // Counts B types among the decoded pictures, in addition to the stream's has_b_frames field.
  ASSERT_TRUE(test_support::FfprobeJson(rec, {"-select_streams", "v", "-show_entries", "frame=pict_type"}, &frames));
  int bFrames = 0;
  for (const auto& f : frames["frames"]) bFrames += f["pict_type"].asString() == "B" ? 1 : 0;
  EXPECT_EQ(bFrames, 0);

  // An empty string means the decode reported nothing.
  EXPECT_EQ(test_support::DecodeErrors(rec), "");

  // The picture decoded at 10.0 s, as packed RGB with three bytes a pixel.
  std::vector<uint8_t> rgb = DecodePictureRgb(rec, scratch.path(), 10.0);
  ASSERT_EQ(rgb.size(), static_cast<size_t>(feed.width) * feed.height * 3);
  // Row-major index: at 320 wide, (10, 10) starts at (10 * 320 + 10) * 3 = 9630.
  auto pixel = [&](int x, int y) { return &rgb[(static_cast<size_t>(y) * feed.width + x) * 3]; };
  const uint8_t* topLeft = pixel(10, 10);
  EXPECT_GT(topLeft[0], 150) << "red square expected at the top-left";
  EXPECT_LT(topLeft[2], 80);
  const uint8_t* bottomLeft = pixel(10, feed.height - 10);
  // Red at the top-left, blue at the bottom-left and top-right; a flipped or mirrored picture
  // would swap them.
  EXPECT_GT(bottomLeft[2], 150) << "blue expected at the bottom-left (picture upside down?)";
  EXPECT_LT(bottomLeft[0], 80);
  const uint8_t* topRight = pixel(feed.width - 10, 10);
  EXPECT_GT(topRight[2], 150) << "blue expected at the top-right (picture mirrored?)";

  // More than 40000 samples is just under a second at 44100 Hz, and the strongest frequency must
  // be the 1000 Hz tone exactly.
  std::vector<int16_t> sound = DecodeSoundMono(rec, scratch.path(), 10.0, 44100);
  ASSERT_GT(sound.size(), 40000u);
  EXPECT_EQ(DominantFrequency(sound, 44100), 1000.0);
}

}  // namespace
