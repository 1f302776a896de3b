// The RTMP client's bytes on the wire and its status words, checked against
// a scripted server on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "RtmpLib/jni/IRtmpLib.h"
#include "RtmpLib/jni/Rtmp.h"
#include "RtmpLib/jni/rtmp_send_buffer.h"
#include "tests/rtmp/recording_notify.h"
#include "tests/support/fake_rtmp_server.h"
#include "tests/support/free_port.h"
#include "tests/support/loopback_listener.h"

namespace {

using test_support::FakeRtmpMessage;
using test_support::FakeRtmpServer;
using Client = std::unique_ptr<IRtmpLib, RtmpLibDeleter>;
namespace amf0 = test_support::amf0;

// Upper-case hex with a space between bytes, so the bytes 0x03 and 0xC3 give "03 C3"; the expected
// wire bytes below are written in this form.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

int Count(const std::vector<std::string>& words, const std::string& word) {
  return static_cast<int>(std::count(words.begin(), words.end(), word));
}

// Runs the server side of a connection up to "NetStream.Publish.Start".
class RtmpWireTest : public ::testing::Test {
 protected:
  void SetUp() override { m_client.reset(CreateRtmpLib(&m_notify)); }

  // Connect only starts the attempt. The scripted server then accepts and answers the handshake,
  // optionally with an S2 that differs from C1, and it stores the first command, which must be
  // connect.
  void ConnectUntilConnectCommand(bool corruptS2 = false) {
    ASSERT_TRUE(m_client->Connect(m_server.Url("app", "stream").c_str()));
    ASSERT_TRUE(m_server.Accept());
    ASSERT_TRUE(m_server.Handshake(corruptS2));
    std::string method;
    ASSERT_TRUE(m_server.ReadCommand(&m_connect, &method));
    ASSERT_EQ(method, "connect");
  }

  void Publish() {
    ConnectUntilConnectCommand();
    // The server sends a Window Acknowledgement Size (type 5) of 2500000 on chunk stream 2, then
    // _result for transaction 1 with the properties and information objects.
    ASSERT_TRUE(m_server.Send(test_support::RtmpChunks(2, 5, 0, 0, test_support::Be32(2500000)) +
                              test_support::RtmpCommand("_result", 1, amf0::Object({{"fmsVer", "FMS/3,0,1,123"}}) +
                                                                          amf0::Object({{"code", "NetConnection.Connect.Success"}}))));
    FakeRtmpMessage message;
    std::string method;
    // Each of these three commands reuses chunk stream 3 with an 8-byte type 1 header: 0x43 is
    // format 1 in the top two bits and stream 3 below.
    for (const char* expected : {"releaseStream", "FCPublish", "createStream"}) {
      ASSERT_TRUE(m_server.ReadCommand(&message, &method));
      ASSERT_EQ(method, expected);
      EXPECT_EQ(message.chunkHeaders[0].size(), 8u) << method;
      EXPECT_EQ(static_cast<uint8_t>(message.chunkHeaders[0][0]), 0x43) << method;
    }
    // Answers createStream as transaction 4 and gives message stream 1, which publish and the
    // media then carry.
    ASSERT_TRUE(m_server.Send(test_support::RtmpCommand("_result", 4, amf0::Number(1))));
    ASSERT_TRUE(m_server.ReadCommand(&message, &method));
    ASSERT_EQ(method, "publish");
    EXPECT_EQ(message.chunkStreamId, 4);
    EXPECT_EQ(message.messageStreamId, 1u);
    EXPECT_EQ(message.chunkHeaders[0].size(), 12u);
    ASSERT_TRUE(m_server.ReadMessage(&message));
    EXPECT_EQ(message.type, 1);
    // After publish the client raises its outgoing chunk size to 1 MiB with a Set Chunk Size
    // message (type 1); the extended-timestamp test depends on that size.
    EXPECT_EQ(message.body, test_support::Be32(1048576));
    ASSERT_TRUE(m_server.Send(test_support::RtmpOnStatus("NetStream.Publish.Start")));
    ASSERT_TRUE(m_notify.WaitForWord("NetStream.Publish.Start", 5000));
    EXPECT_EQ(m_notify.Connected(), 1);
  }

  bool SendAac(const std::string& frame, unsigned timestamp) {
    return m_client->SendAAC(reinterpret_cast<const unsigned char*>(frame.data()), static_cast<int>(frame.size()),
                             timestamp);
  }
  bool SendVideo(const std::string& au, unsigned timestamp) {
    return m_client->SendVideoH264(reinterpret_cast<const unsigned char*>(au.data()), static_cast<int>(au.size()),
                                   timestamp);
  }

  FakeRtmpServer m_server;
  RecordingNotify m_notify;
  // Declared after m_server and m_notify, so the client is destroyed first, while what it reports
  // to still exists.
  Client m_client;
  FakeRtmpMessage m_connect;
};

TEST_F(RtmpWireTest, ConnectCommandIsChunkedAt128BytesWithC3Continuations) {
  ConnectUntilConnectCommand();
  EXPECT_EQ(m_connect.chunkStreamId, 3);
  ASSERT_GT(m_connect.body.size(), 128u);
  // At the default chunk size of 128, a body of n bytes needs (n + 127) / 128 chunks; 300 bytes
  // give 3: one 12-byte type 0 header on chunk stream 3, then two one-byte C3 headers.
  ASSERT_EQ(m_connect.chunkHeaders.size(), (m_connect.body.size() + 127) / 128);
  EXPECT_EQ(Hex(m_connect.chunkHeaders[0].substr(0, 1)), "03");
  EXPECT_EQ(m_connect.chunkHeaders[0].size(), 12u);
  for (size_t i = 1; i < m_connect.chunkHeaders.size(); ++i) EXPECT_EQ(Hex(m_connect.chunkHeaders[i]), "C3");
  // The AMF0 string's length prefix makes this an exact match: the tcUrl carries the port and the
  // app but not the stream name.
  const std::string tcUrl = "rtmp://127.0.0.1:" + std::to_string(m_server.port()) + "/app";
  EXPECT_NE(m_connect.body.find(amf0::String(tcUrl)), std::string::npos);
  EXPECT_NE(m_connect.body.find(amf0::String("connect") + amf0::Number(1)), std::string::npos);
  EXPECT_NE(m_connect.body.find(amf0::String("WIN 10,0,32,18")), std::string::npos);
}

TEST_F(RtmpWireTest, ServerWhoseS2DiffersFromC1StillGetsTheConnectCommand) {
  ConnectUntilConnectCommand(/*corruptS2=*/true);
  EXPECT_EQ(Count(m_notify.Words(), "NetConnection.Connect.Closed"), 0);
}

TEST_F(RtmpWireTest, AudioHeadersShrinkOnlyWhenTheDeltaRepeats) {
  Publish();
  ASSERT_TRUE(m_client->SetAudioParams(2, 44100));
  const std::string frame(100, '\x21');
  const unsigned kHuge = 46u + 0x1000000u;
  // The deltas run 0, 23, 23, 0, 0, then 0x1000000, which does not fit 24 bits.
  for (unsigned timestamp : {0u, 23u, 46u, 46u, 46u, kHuge}) ASSERT_TRUE(SendAac(frame, timestamp));

  FakeRtmpMessage header;
  ASSERT_TRUE(m_server.ReadMessage(&header));
  EXPECT_EQ(header.chunkStreamId, 21);
  // The AAC sequence header goes first, on chunk stream 21 (0x15, format 0) and message stream 1;
  // its exact bytes are pinned.
  EXPECT_EQ(Hex(header.body), "AF 00 13 88 56 E5 A0");
  EXPECT_EQ(Hex(header.chunkHeaders[0].substr(0, 1)), "15");
  EXPECT_EQ(header.messageStreamId, 1u);

  struct Expected {
    size_t headerSize;
    uint32_t timestamp;
  };
  // 12 for the first frame; 4 (type 2, delta only) when the delta changes; 1 (type 3) when it
  // repeats, as 23 after 23 and 0 after 0; 8 for the huge stamp, a type 2 header plus the 4-byte
  // extended field.
  const Expected expected[] = {{12, 0}, {4, 23}, {1, 46}, {4, 46}, {1, 46}, {8, kHuge}};
  for (const Expected& e : expected) {
    FakeRtmpMessage message;
    ASSERT_TRUE(m_server.ReadMessage(&message));
    EXPECT_EQ(message.type, 8);
    EXPECT_EQ(message.chunkHeaders[0].size(), e.headerSize) << Hex(message.chunkHeaders[0]);
    EXPECT_EQ(message.timestamp, e.timestamp);
    EXPECT_FALSE(message.ambiguousDelta);
    EXPECT_EQ(message.body, std::string("\xAF\x01", 2) + frame);
  }
}

TEST_F(RtmpWireTest, ExtendedTimestampIsRepeatedAfterEveryContinuationHeader) {
  Publish();
  ASSERT_TRUE(m_client->SetAudioParams(2, 44100));
  // Longer than the publishing chunk size of 1 MiB, so it needs a continuation.
  std::string frame(1100000, '\0');
  // A byte pattern that changes with position, so a lost, doubled or shifted byte at the chunk
  // boundary breaks the comparison.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>(i * 31);
  const unsigned kHuge = 0x1000005;
  // More than the client's send buffer holds: sent while the server reads.
  auto sent = std::async(std::launch::async,
                         [&] { return SendAac(frame, kHuge) && SendAac("after", kHuge + 23); });

  FakeRtmpMessage message;
  ASSERT_TRUE(m_server.ReadMessage(&message));  // the sequence header
  ASSERT_TRUE(m_server.ReadMessage(&message));
  EXPECT_EQ(message.timestamp, kHuge);
  ASSERT_EQ(message.chunkHeaders.size(), 2u);
  // 0x55 is format 1 on chunk stream 21. FF FF FF moves the timestamp to the extended field. 10 C8
  // E2 is the length 1100002: 2 prefix bytes plus the frame. 08 is audio, and 01 00 00 05 equals
  // kHuge.
  EXPECT_EQ(Hex(message.chunkHeaders[0]), "55 FF FF FF 10 C8 E2 08 01 00 00 05");
  // After the first 1048576 bytes, the continuation is a one-byte type 3 header, D5, followed
  // again by the four extended bytes.
  EXPECT_EQ(Hex(message.chunkHeaders[1]), "D5 01 00 00 05");
  EXPECT_TRUE(message.body == std::string("\xAF\x01", 2) + frame) << "body damaged";
  // The stream is still in step: the next message has an ordinary header.
  ASSERT_TRUE(m_server.ReadMessage(&message));
  EXPECT_EQ(message.timestamp, kHuge + 23);
  EXPECT_EQ(message.body, std::string("\xAF\x01" "after", 7));
  EXPECT_TRUE(sent.get());
}

TEST_F(RtmpWireTest, OnStatusWithoutAStringCodeIsDropped) {
  Publish();
  // Each malformed onStatus goes on chunk stream 5 as type 20, an AMF0 command, on message stream
  // 1: an object with only a level, a numeric code, an empty code, and a number instead of an
  // object.
  const std::string head = amf0::String("onStatus") + amf0::Number(0) + amf0::Null();
  // Object marker 03, a 2-byte key length, code, an AMF0 number, and the 00 00 09 end marker.
  const std::string numericCode =
      std::string(1, '\x03') + test_support::Be16(4) + "code" + amf0::Number(5) + std::string("\x00\x00\x09", 3);
  ASSERT_TRUE(m_server.Send(test_support::RtmpChunks(5, 20, 0, 1, head + amf0::Object({{"level", "status"}}))));
  ASSERT_TRUE(m_server.Send(test_support::RtmpChunks(5, 20, 0, 1, head + numericCode)));
  ASSERT_TRUE(m_server.Send(test_support::RtmpChunks(5, 20, 0, 1, head + amf0::Object({{"code", ""}}))));
  ASSERT_TRUE(m_server.Send(test_support::RtmpChunks(5, 20, 0, 1, head + amf0::Number(3))));
  ASSERT_TRUE(m_server.Send(test_support::RtmpOnStatus("Custom.After")));
  ASSERT_TRUE(m_notify.WaitForWord("Custom.After", 5000));
  // The first two words come when TCP connects and the third at publish; none of the four
  // malformed messages adds a word, and Custom.After shows they were all read.
  EXPECT_EQ(m_notify.Words(), (std::vector<std::string>{"HighQualityService.Connect.Success",
                                                        "NetConnection.Connect.Success", "NetStream.Publish.Start",
                                                        "Custom.After"}));
}

TEST_F(RtmpWireTest, ServerThatStopsReadingEndsTheSendWithClosedOnce) {
  constexpr int kStallMs = 500;
  static_cast<CRtmp*>(m_client.get())->SetSendStallTimeoutForTest(kStallMs);
  Publish();
  int small = 4096;
  // A 4 KiB receive buffer on the server's end makes the client's sends back up soon after the
  // server stops reading.
  ASSERT_EQ(::setsockopt(m_server.clientSocket(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
  ASSERT_TRUE(m_client->SetAudioParams(2, 44100));
  // From here on the server reads nothing but keeps the connection open.
  std::atomic<bool> sendFailed{false};
  std::thread sender([&] {
    const std::string frame(64 * 1024, '\x21');
    // Sends 64 KiB frames 23 ms apart until a send fails, the only way out of the loop.
    for (unsigned timestamp = 0; SendAac(frame, timestamp); timestamp += 23) {
    }
    sendFailed = true;
  });
  // Filling the buffers takes moments; then only the stall limit is left.
  const bool closed = m_notify.WaitForWord("NetConnection.Connect.Closed", kStallMs + 5000);
  if (!closed) m_client->CloseSocket();  // frees the blocked sender so the test can end
  sender.join();
  ASSERT_TRUE(closed);
  EXPECT_TRUE(sendFailed);
  // Once the stall has closed the connection, later sends fail, and the close is reported as
  // exactly one Closed and no Failed.
  EXPECT_FALSE(SendAac("late", 1u << 30));
  EXPECT_EQ(Count(m_notify.Words(), "NetConnection.Connect.Closed"), 1);
  EXPECT_EQ(Count(m_notify.Words(), "NetConnection.Connect.Failed"), 0);
}

TEST_F(RtmpWireTest, LateTimestampsNeverMoveAStreamBackwards) {
  Publish();
  ASSERT_TRUE(m_client->SetAudioParams(2, 44100));
  const std::string frame(50, '\x21');
  // 110 comes after 123 and goes out as 123, so audio never goes backwards; the first audio
  // message, at 0, is the sequence header.
  for (unsigned timestamp : {100u, 123u, 110u, 146u}) ASSERT_TRUE(SendAac(frame, timestamp));
  const std::string start4("\x00\x00\x00\x01", 4);
  const std::string key = start4 + std::string("\x67\x4D\x40\x1F\xAA", 5) + start4 + std::string("\x68\xEE", 2) +
                          start4 + std::string("\x65\x88", 2);
  const std::string inter = start4 + std::string("\x41\x9A", 2);
  ASSERT_TRUE(SendVideo(key, 200));
  ASSERT_TRUE(SendVideo(inter, 240));
  ASSERT_TRUE(SendVideo(inter, 220));
  ASSERT_TRUE(SendVideo(inter, 280));

  std::map<int, std::vector<uint32_t>> received;
  for (int i = 0; i < 10; ++i) {
    FakeRtmpMessage message;
    ASSERT_TRUE(m_server.ReadMessage(&message));
    received[message.type].push_back(message.timestamp);
  }
  EXPECT_EQ(received[8], (std::vector<uint32_t>{0, 100, 123, 123, 146}));
  EXPECT_EQ(received[9], (std::vector<uint32_t>{200, 200, 240, 240, 280}));
}

TEST_F(RtmpWireTest, FramesBeyondTheMessageSizeLimitAreRefusedAndTheStreamGoesOn) {
  Publish();
  ASSERT_TRUE(m_client->SetAudioParams(2, 44100));
  // 0x1000000 bytes plus the 2-byte AAC prefix exceed 0xFFFFFF, the largest value a 24-bit length
  // field holds; the video body is larger still.
  const std::string huge(0x1000000, '\x21');  // one byte over a 24-bit message length
  EXPECT_FALSE(SendAac(huge, 10));
  EXPECT_FALSE(SendVideo(std::string("\x00\x00\x01\x65", 4) + huge, 10));
  ASSERT_TRUE(SendAac("ok", 20));
  FakeRtmpMessage message;
  // The sequence header still goes out, and the next frame follows the refused ones with its own
  // stamp, 20.
  ASSERT_TRUE(m_server.ReadMessage(&message));  // the sequence header
  ASSERT_TRUE(m_server.ReadMessage(&message));
  EXPECT_EQ(message.timestamp, 20u);
  EXPECT_EQ(message.body, std::string("\xAF\x01ok", 4));
}

TEST_F(RtmpWireTest, AudioHeaderBytesFollowRateAndChannels) {
  Publish();
  ASSERT_TRUE(m_client->SetAudioParams(1, 24000));
  ASSERT_TRUE(SendAac("x", 0));
  FakeRtmpMessage header;
  ASSERT_TRUE(m_server.ReadMessage(&header));
  // Compared with the 2-channel 44100 header, only the third and the last bytes differ.
  EXPECT_EQ(Hex(header.body), "AF 00 14 88 56 E5 B0");
}

TEST_F(RtmpWireTest, VideoStartsAtTheFirstKeyFrameWithItsOwnParameterSets) {
  Publish();
  const std::string start4("\x00\x00\x00\x01", 4);
  const std::string start3("\x00\x00\x01", 3);
  const std::string sps("\x67\x4D\x40\x1F\xAA\xBB", 6);
  const std::string pps("\x68\xEE\x3C\x80", 4);
  const std::string idr("\x65\x88\x84\x00\x33", 5);
  const std::string inter = start4 + std::string("\x41\x9A\x02", 3);

  // Inter frames before the first key frame are refused and send nothing; NothingArrives waits 200
  // ms to confirm it.
  EXPECT_FALSE(SendVideo(inter, 0));
  EXPECT_TRUE(m_server.NothingArrives(200));

  // The SPS and PPS have 4-byte start codes and the IDR a 3-byte one; both forms are split.
  ASSERT_TRUE(SendVideo(start4 + sps + start4 + pps + start3 + idr, 40));
  FakeRtmpMessage config;
  ASSERT_TRUE(m_server.ReadMessage(&config));
  EXPECT_EQ(config.chunkStreamId, 20);
  EXPECT_EQ(config.timestamp, 40u);
  // 17 00 opens a key frame's sequence header; the record takes 4D 40 1F from the SPS, then FF and
  // E1, then each parameter set with a 2-byte length.
  EXPECT_EQ(Hex(config.body), "17 00 00 00 00 01 4D 40 1F FF E1 00 06 67 4D 40 1F AA BB 01 00 04 68 EE 3C 80");
  FakeRtmpMessage key;
  ASSERT_TRUE(m_server.ReadMessage(&key));
  EXPECT_EQ(key.timestamp, 40u);
  // 17 01 and a zero composition time, then the IDR alone with a 4-byte length, 5, where its start
  // code was; the parameter sets are not repeated in the frame.
  EXPECT_EQ(Hex(key.body), "17 01 00 00 00 00 00 00 05 65 88 84 00 33");

  ASSERT_TRUE(SendVideo(inter, 80));
  FakeRtmpMessage next;
  ASSERT_TRUE(m_server.ReadMessage(&next));
  EXPECT_EQ(Hex(next.body), "27 01 00 00 00 00 00 00 03 41 9A 02");
  EXPECT_EQ(next.timestamp, 80u);

  // The same parameter sets again: no new sequence header.
  ASSERT_TRUE(SendVideo(start4 + sps + start4 + pps + start4 + idr, 120));
  ASSERT_TRUE(m_server.ReadMessage(&next));
  EXPECT_EQ(Hex(next.body.substr(0, 2)), "17 01");

  // A new SPS (another level) is announced before its key frame.
  const std::string sps2("\x67\x4D\x40\x28\xAA\xBB", 6);
  ASSERT_TRUE(SendVideo(start4 + sps2 + start4 + pps + start4 + idr, 160));
  ASSERT_TRUE(m_server.ReadMessage(&next));
  // Only the level changed, 1F to 28, and that alone brings a new record before the key frame.
  EXPECT_EQ(Hex(next.body.substr(0, 9)), "17 00 00 00 00 01 4D 40 28");
  ASSERT_TRUE(m_server.ReadMessage(&next));
  EXPECT_EQ(Hex(next.body.substr(0, 2)), "17 01");
}

TEST_F(RtmpWireTest, ServerPingIsEchoedAndOwnPingMeasuresTheRoundTrip) {
  Publish();
  // A User Control message (type 4) with event 6, a ping request carrying 01 02 03 04; the client
  // answers with event 7 and the same four bytes.
  ASSERT_TRUE(m_server.Send(test_support::RtmpChunks(2, 4, 0, 0, std::string("\x00\x06", 2) + test_support::Be32(0x01020304))));
  FakeRtmpMessage pong;
  ASSERT_TRUE(m_server.ReadMessage(&pong));
  EXPECT_EQ(pong.type, 4);
  EXPECT_EQ(Hex(pong.body), "00 07 01 02 03 04");

  ASSERT_TRUE(m_client->SendPing());
  FakeRtmpMessage ping;
  ASSERT_TRUE(m_server.ReadMessage(&ping));
  ASSERT_EQ(ping.body.size(), 6u);
  EXPECT_EQ(Hex(ping.body.substr(0, 2)), "00 06");
  // The server echoes the client's own ping as event 7 with its payload, which lets the client
  // report a round trip.
  ASSERT_TRUE(m_server.Send(test_support::RtmpChunks(2, 4, 0, 0, std::string("\x00\x07", 2) + ping.body.substr(2))));
  EXPECT_TRUE(m_notify.WaitForRoundTrip(3000));
}

TEST_F(RtmpWireTest, ServerClosingTheConnectionRaisesClosedOnce) {
  Publish();
  m_server.CloseClient();
  ASSERT_TRUE(m_notify.WaitForWord("NetConnection.Connect.Closed", 5000));
  // A CloseSocket after the server has closed must not raise a second Closed, and sends fail
  // afterwards.
  m_client->CloseSocket();
  EXPECT_EQ(Count(m_notify.Words(), "NetConnection.Connect.Closed"), 1);
  EXPECT_FALSE(SendAac("x", 10));
}

TEST_F(RtmpWireTest, SilentServerEndsTheConnectPhaseWithFailedThenClosed) {
  // The server accepts but never answers the handshake; after the 300 ms connect-phase limit, the
  // two TCP success words are followed by Failed and then Closed.
  static_cast<CRtmp*>(m_client.get())->SetConnectPhaseTimeoutForTest(300);
  ASSERT_TRUE(m_client->Connect(m_server.Url("app", "s").c_str()));
  ASSERT_TRUE(m_server.Accept());
  ASSERT_TRUE(m_notify.WaitForWord("NetConnection.Connect.Closed", 5000));
  const auto words = m_notify.Words();
  ASSERT_EQ(words.size(), 4u) << ::testing::PrintToString(words);
  EXPECT_EQ(words[2], "NetConnection.Connect.Failed");
  EXPECT_EQ(words[3], "NetConnection.Connect.Closed");
}

TEST_F(RtmpWireTest, TricklingServerCannotStretchTheConnectPhase) {
  constexpr int kLimitMs = 1000;
  static_cast<CRtmp*>(m_client.get())->SetConnectPhaseTimeoutForTest(kLimitMs);
  const auto start = std::chrono::steady_clock::now();
  ConnectUntilConnectCommand();
  // Valid pings, one byte every 100 ms: no single read waits long, and the
  // command sequence never ends.
  std::string trickle;
  // Five pings, each a whole valid message, are dripped one byte at a time; each WaitForWord is
  // both the 100 ms pause and the check that stops the drip once Closed arrives.
  for (uint32_t i = 0; i < 5; ++i) {
    trickle += test_support::RtmpChunks(2, 4, 0, 0, std::string("\x00\x06", 2) + test_support::Be32(i));
  }
  for (size_t next = 0; next < trickle.size(); ++next) {
    if (m_notify.WaitForWord("NetConnection.Connect.Closed", 100) || !m_server.Send(trickle.substr(next, 1))) break;
  }
  ASSERT_TRUE(m_notify.WaitForWord("NetConnection.Connect.Closed", 0)) << "still connecting after the trickle";
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The limit bounds the whole connect phase, not each read: the end comes within 1000 ms plus a
  // margin although bytes keep arriving.
  EXPECT_LT(elapsed, std::chrono::milliseconds(kLimitMs + 2000));
  const auto words = m_notify.Words();
  ASSERT_EQ(words.size(), 4u) << ::testing::PrintToString(words);
  EXPECT_EQ(words[2], "NetConnection.Connect.Failed");
  EXPECT_EQ(words[3], "NetConnection.Connect.Closed");
}

TEST_F(RtmpWireTest, TcpSuccessWordsArriveBeforeAnyHandshakeByte) {
  std::atomic<int> acceptedSocket{-1};
  std::atomic<int> bytesWaitingAtSuccess{-1};
  // Runs on the client's thread when the word is raised. It waits for the accepted socket and lets
  // 50 ms pass, then peeks without taking or blocking to see whether any handshake byte was sent
  // before the word.
  m_notify.onStatus = [&](const std::string& word) {
    if (word != "NetConnection.Connect.Success") return;
    // The client's thread waits here, so whatever it sent before raising
    // the word has reached the server by the time we look.
    for (int i = 0; i < 200 && acceptedSocket == -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char probe[1];
    const ssize_t n = ::recv(acceptedSocket, probe, 1, MSG_PEEK | MSG_DONTWAIT);
    bytesWaitingAtSuccess = n > 0 ? 1 : 0;
  };
  ASSERT_TRUE(m_client->Connect(m_server.Url("app", "s").c_str()));
  ASSERT_TRUE(m_server.Accept());
  acceptedSocket = m_server.clientSocket();
  ASSERT_TRUE(m_notify.WaitForWord("NetConnection.Connect.Success", 5000));
  ASSERT_TRUE(m_server.Handshake());
  const auto words = m_notify.Words();
  ASSERT_GE(words.size(), 2u);
  EXPECT_EQ(words[0], "HighQualityService.Connect.Success");
  EXPECT_EQ(words[1], "NetConnection.Connect.Success");
  // 0 means nothing was waiting: both success words come as soon as TCP connects, before C0 and
  // C1.
  EXPECT_EQ(bytesWaitingAtSuccess.load(), 0);
}

TEST(RtmpStatusTest, RefusedPortGivesFailedThenClosed) {
  test_support::RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  RecordingNotify notify;
  Client client(CreateRtmpLib(&notify));
  ASSERT_TRUE(client->Connect(("rtmp://127.0.0.1:" + std::to_string(refusing.port()) + "/app/s").c_str()));
  ASSERT_TRUE(notify.WaitForWord("NetConnection.Connect.Closed", 5000));
  // With no TCP connection there are no success words, just Failed and Closed.
  EXPECT_EQ(notify.Words(), (std::vector<std::string>{"NetConnection.Connect.Failed", "NetConnection.Connect.Closed"}));
}

TEST(RtmpStatusTest, UnresolvableHostGivesFailedOnly) {
  // A label longer than 63 characters is refused by the resolver library
  // itself, so no query leaves the machine.
  const std::string host = std::string(70, 'a') + ".invalid";
  RecordingNotify notify;
  {
    Client client(CreateRtmpLib(&notify));
    ASSERT_TRUE(client->Connect(("rtmp://" + host + "/app/s").c_str()));
    ASSERT_TRUE(notify.WaitForWord("NetConnection.Connect.Failed", 10000));
  }
  // A failure before any socket exists raises Failed alone, and releasing the client adds nothing
  // later.
  EXPECT_EQ(notify.Words(), std::vector<std::string>{"NetConnection.Connect.Failed"});
}

TEST(RtmpStatusTest, BadUrlRaisesNothingAndReleaseReturns) {
  RecordingNotify notify;
  {
    Client client(CreateRtmpLib(&notify));
    // Connect accepts a URL with an empty stream name, and a second Connect on the same client is
    // refused; neither raises a word.
    ASSERT_TRUE(client->Connect("rtmp://127.0.0.1/app/"));
    EXPECT_FALSE(client->Connect("rtmp://127.0.0.1/app/s"));
  }
  EXPECT_TRUE(notify.Words().empty());
}

TEST_F(RtmpWireTest, CloseFromAnotherThreadWhileSendingAndReceivingIsClean) {
  Publish();
  ASSERT_TRUE(m_client->SetAudioParams(2, 48000));
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    const std::string frame(300, '\x11');
    unsigned timestamp = 0;
    while (!stop) {
      // Sends and pings in a loop, ignoring failures, so it keeps calling into the client while
      // the close happens.
      SendAac(frame, timestamp += 21);
      m_client->SendPing();
    }
  });
  // The server keeps pinging meanwhile, so the receive thread answers while
  // the sender sends; the server does not read, so sends end up blocked.
  for (int i = 0; i < 20; ++i) {
    m_server.Send(test_support::RtmpChunks(2, 4, 0, 0, std::string("\x00\x06", 2) + test_support::Be32(i)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::thread closer([&] { m_client->CloseSocket(); });
  closer.join();
  ASSERT_TRUE(m_notify.WaitForWord("NetConnection.Connect.Closed", 5000));
  stop = true;
  sender.join();
  m_client.reset();
  EXPECT_EQ(Count(m_notify.Words(), "NetConnection.Connect.Closed"), 1);
}

TEST_F(RtmpWireTest, ReleaseDuringTheHandshakeJoinsEverything) {
  ASSERT_TRUE(m_client->Connect(m_server.Url("app", "s").c_str()));
  ASSERT_TRUE(m_server.Accept());
  // C0 and C1 arrive and no answer goes back: the connect thread is left
  // waiting for S0.
  std::string c0c1;
  // The 1537 bytes are C0 (1 byte) and C1 (1536 bytes).
  ASSERT_TRUE(m_server.ReadExact(1537, &c0c1));
  m_client.reset();
  const auto words = m_notify.Words();
  EXPECT_EQ(Count(words, "NetConnection.Connect.Closed"), 1);
  EXPECT_EQ(Count(words, "NetConnection.Connect.Failed"), 0);
}

}  // namespace

// Statistics and sequence headers belong to one connection: after a close
// nothing of the old one is reported, and the next one announces its audio again.
TEST(RtmpCloseTest, CloseStartsCountersAndSequenceHeadersAfresh) {
  RecordingNotify notify;
  std::unique_ptr<CRtmp, RtmpLibDeleter> client(static_cast<CRtmp*>(CreateRtmpLib(&notify)));
  int first[2], second[2];
  // Two socket pairs stand for two connections; the client adopts one end of each, with no RTMP
  // handshake.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, first), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, second), 0);
  ASSERT_TRUE(client->SetAudioParams(2, 44100));
  const unsigned char frame[64] = {0x21};
  // One digit per media body the notify recorded: the second byte of an AAC body is 0 for the
  // sequence header and 1 for a frame.
  auto bodyKinds = [&] {
    std::string heads;  // the second byte of each audio body: 0 header, 1 frame
    for (const auto& body : notify.MediaBodies()) heads += static_cast<char>('0' + body.second[1]);
    return heads;
  };

  client->AdoptSocketForTest(first[0]);
  ASSERT_TRUE(client->SendAAC(frame, sizeof frame, 0));
  ASSERT_TRUE(client->SendAAC(frame, sizeof frame, 23));
  MediaInfo sent;
  client->GetStatistics(&sent);
  EXPECT_EQ(sent.value7, 2);
  EXPECT_EQ(sent.value2, 2 * static_cast<int>(sizeof frame));
  client->CloseSocket();
  MediaInfo closed;
  client->GetStatistics(&closed);
  for (int value : {closed.value1, closed.value2, closed.value3, closed.value4, closed.value5, closed.value6,
                    closed.value7})
    EXPECT_EQ(value, 0);

  client->AdoptSocketForTest(second[0]);
  ASSERT_TRUE(client->SendAAC(frame, sizeof frame, 0));
  // The first connection carries the sequence header and then two frames; after the close, the
  // second connection sends the sequence header again before its frame.
  EXPECT_EQ(bodyKinds(), "011" "01");
  client.reset();
  for (int fd : {first[0], first[1], second[1]}) ::close(fd);
}

// The kernel may hold about half a second of the stream, whatever the
// system's autotuning would allow: on a slow link the sender then blocks
// within a fraction of a second and the ping behind the queue shows it.
TEST(RtmpSendBufferTest, TheSocketHoldsAboutHalfASecondOfTheStream) {
  RecordingNotify notify;
  std::unique_ptr<CRtmp, RtmpLibDeleter> client(static_cast<CRtmp*>(CreateRtmpLib(&notify)));
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const auto granted = [&] {
    int value = 0;
    socklen_t length = sizeof value;
    ::getsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &value, &length);
    return static_cast<size_t>(value);
  };
  client->AdoptSocketForTest(pair[0]);
  const size_t unknownRate = granted();
  // Linux doubles what it is asked for; what it grants is the bound.
  EXPECT_EQ(unknownRate, rtmp::SendBufferBytesFor(0) / 2 * 2);
  ASSERT_TRUE(client->SetVideoParams(1280, 720, 25, 1500000));
  EXPECT_EQ(granted(), rtmp::SendBufferBytesFor(1500000) / 2 * 2);
  ASSERT_TRUE(client->SetVideoParams(1280, 720, 25, 300000));
  EXPECT_EQ(granted(), rtmp::SendBufferBytesFor(300000) / 2 * 2);
  client.reset();
  for (int fd : pair) ::close(fd);
}

// The buffer also bounds what is in flight, so over a long round trip it holds
// two of them (up to 2 s of the stream), else the link would be starved; over
// a short one, half a second as before. The path's round trip comes from TCP.
TEST(RtmpSendBufferTest, ALongRoundTripGrowsTheBufferWithinItsCap) {
  // (1500000 + 64000) / 8 / 2 = 97750 bytes, half a second at that rate.
  const size_t halfSecond = (1500000 + 64000) / 8 / 2;
  // The buffer holds two round trips of the stream but never less than half a second: trips of 250
  // ms or less, 0 and -1 included, give 97750.
  for (int shortTrip : {-1, 0, 20, 250}) EXPECT_EQ(rtmp::SendBufferBytesFor(1500000, shortTrip), halfSecond);
  // 600 ms gives two trips, 1.2 s of stream, which is 12/5 of half a second; 1000 ms reaches 2 s,
  // the cap, which 30000 cannot pass.
  EXPECT_EQ(rtmp::SendBufferBytesFor(1500000, 600), halfSecond * 12 / 5);
  EXPECT_EQ(rtmp::SendBufferBytesFor(1500000, 1000), halfSecond * 4);
  EXPECT_EQ(rtmp::SendBufferBytesFor(1500000, 30000), halfSecond * 4);
  // The rate in force scales it (the adaptation's floor keeps the floor).
  EXPECT_EQ(rtmp::SendBufferBytesFor(300000, 600), size_t{(300000 + 64000) / 8 * 6 / 5});
  EXPECT_EQ(rtmp::SendBufferBytesFor(16000, 600), rtmp::kMinSendBufferBytes);
  // Only a change that moves the buffer by a fifth or more resizes it.
  EXPECT_FALSE(rtmp::RoundTripResizesSendBuffer(0, 250));
  EXPECT_TRUE(rtmp::RoundTripResizesSendBuffer(0, 300));
  // 600 to 680 moves 1.2 s to 1.36 s, less than a fifth; 600 to 480 moves it to 0.96 s, a fifth
  // less; 1000 to 5000 stays at the 2 s cap.
  EXPECT_FALSE(rtmp::RoundTripResizesSendBuffer(600, 680));
  EXPECT_TRUE(rtmp::RoundTripResizesSendBuffer(600, 480));
  EXPECT_TRUE(rtmp::RoundTripResizesSendBuffer(600, 10));
  EXPECT_FALSE(rtmp::RoundTripResizesSendBuffer(1000, 5000));

  test_support::LoopbackListener listener;
  const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(listener.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The round trip is read from a connected TCP socket; a UNIX socket has none and gives -1.
  const int loopback = rtmp::PathRoundTripMs(tcp);
  EXPECT_GE(loopback, 0);
  EXPECT_LT(loopback, 100);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  EXPECT_EQ(rtmp::PathRoundTripMs(pair[0]), -1);
  for (int fd : {tcp, pair[0], pair[1]}) ::close(fd);
}
