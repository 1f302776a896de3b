// The quiet-state bit rate switch keeps every sample: a quiet tone encoded
// across SetLowAudioBitrate(true) and (false), decoded by libavcodec as a
// player would decode the stream, goes on without a hole, and its packets
// keep their spacing while they shrink and grow again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "RtmpLib/jni/rtmp_aac.h"
#include "tests/encoder/encoder_fixture.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlocksPerStretch = 60;  // 2.8 s, one AAC frame each

// The first channel of the stream's sound packets, decoded in order.
std::vector<float> DecodeSound(const std::vector<RecordedSend>& sends) {
  std::vector<float> out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
  uint8_t header[rtmp::kAacSequenceHeaderSize];
  if (!context || !rtmp::BuildAacSequenceHeader(kRate, 2, header)) return out;
  const int configBytes = rtmp::kAacSequenceHeaderSize - 2;  // after AF 00
  context->extradata = static_cast<uint8_t*>(av_mallocz(configBytes + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(context->extradata, header + 2, configBytes);
  context->extradata_size = configBytes;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (avcodec_open2(context, codec, nullptr) == 0) {
    for (const RecordedSend& send : sends) {
      if (!send.audio || av_new_packet(packet, static_cast<int>(send.bytes.size())) != 0) continue;
      std::memcpy(packet->data, send.bytes.data(), send.bytes.size());
      avcodec_send_packet(context, packet);
      av_packet_unref(packet);
      while (avcodec_receive_frame(context, frame) == 0) {
        const auto* samples = reinterpret_cast<const float*>(frame->data[0]);  // planar float
        out.insert(out.end(), samples, samples + frame->nb_samples);
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return out;
}

// The longest run, in ms, between the first and the last audible sample in
// which no sample rises above about -40 dBFS.
double LongestSilenceMs(const std::vector<float>& sound) {
  constexpr float kQuiet = 300.0f / 32768;
  size_t first = 0, last = sound.size();
  while (first < last && std::fabs(sound[first]) <= kQuiet) ++first;
  while (last > first && std::fabs(sound[last - 1]) <= kQuiet) --last;
  size_t run = 0, longest = 0;
  for (size_t i = first; i < last; ++i) {
    run = std::fabs(sound[i]) <= kQuiet ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest * 1000.0 / kRate;
}

// The largest jump, in radians, of the 1 kHz tone's phase against a steady
// clock, over 10 ms windows (ten whole periods) of the audible part: a
// stretch of sound left out, repeated or shifted breaks its phase.
double LargestPhaseJump(const std::vector<float>& sound) {
  constexpr size_t kWindow = kRate / 100;
  size_t first = 0;
  while (first < sound.size() && std::fabs(sound[first]) <= 0.02f) ++first;
  double previous = NAN, largest = 0;
  for (size_t at = first + kWindow; at + 2 * kWindow <= sound.size(); at += kWindow) {
    double in = 0, quadrature = 0;
    for (size_t n = at; n < at + kWindow; ++n) {
      in += sound[n] * std::sin(2 * M_PI * 1000.0 * n / kRate);
      quadrature += sound[n] * std::cos(2 * M_PI * 1000.0 * n / kRate);
    }
    const double phase = std::atan2(quadrature, in);
    if (!std::isnan(previous)) largest = std::max(largest, std::fabs(std::remainder(phase - previous, 2 * M_PI)));
    previous = phase;
  }
  return largest;
}

TEST(AacRateSwitch, AToneEncodedAcrossBothSwitchesDecodesWithoutAHole) {
  EncoderUnderTest t;
  t.ConnectAndConfigure();
  std::vector<int16_t> block(static_cast<size_t>(kAacInputSamplesPerChannel) * 2);
  long sample = 0;
  int blocks = 0;
  const auto feedStretch = [&] {
    for (int b = 0; b < kBlocksPerStretch; ++b, ++blocks) {
      for (int i = 0; i < kAacInputSamplesPerChannel; ++i, ++sample)
        block[2 * i] = block[2 * i + 1] =
            static_cast<int16_t>(std::lround(0.08 * 32767 * std::sin(2 * M_PI * 1000.0 * sample / kRate)));
      ASSERT_TRUE(t.encoder->SendRawAudio(reinterpret_cast<const unsigned char*>(block.data()),
                                          static_cast<unsigned>(block.size() * 2),
                                          static_cast<unsigned>(1000 + sample * 1000 / kRate)));
    }
    // Each block is one frame and one packet: the switch comes between two.
    ASSERT_TRUE(EncoderUnderTest::WaitFor([&] { return t.transport.load()->Sends().size() == size_t(blocks); }))
        << t.transport.load()->Sends().size() << " packets of " << blocks;
  };
  feedStretch();
  t.encoder->SetLowAudioBitrate(true);
  feedStretch();
  t.encoder->SetLowAudioBitrate(false);
  feedStretch();

  const std::vector<RecordedSend> sends = t.transport.load()->Sends();
  const std::vector<float> sound = DecodeSound(sends);
  ASSERT_GT(sound.size(), size_t{kBlocksPerStretch} * 2 * kAacInputSamplesPerChannel) << "the stream did not decode";
  EXPECT_LT(LongestSilenceMs(sound), 2.0);
  EXPECT_LT(LargestPhaseJump(sound), 0.3) << "sound left out, repeated or shifted";
  for (size_t i = 1; i < sends.size(); ++i) {
    const bool low = i >= kBlocksPerStretch && i < 2 * kBlocksPerStretch;
    EXPECT_EQ(sends[i].bytes.size() <= 120, low) << "packet " << i << ": " << sends[i].bytes.size() << " bytes";
    EXPECT_NEAR(double(sends[i].timestamp - sends[i - 1].timestamp), 2048.0 * 1000 / kRate, 1.0) << "packet " << i;
  }
}

}  // namespace
