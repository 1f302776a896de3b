// The send buffer's bound: its size from the bit rate and the path's round
// trip, and applying it to the connection's socket.
#include "RtmpLib/jni/rtmp_send_buffer.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RtmpLib/jni/Rtmp.h"
#include "RtmpLib/jni/rtmp_log.h"

namespace rtmp {
namespace {

int SendBufferMediaMsFor(int roundTripMs) {
  const int64_t trips = int64_t{std::max(roundTripMs, 0)} * kSendBufferRoundTrips;
  return static_cast<int>(std::clamp<int64_t>(trips, kSendBufferMediaMs, kMaxSendBufferMediaMs));
}

}  // namespace

size_t SendBufferBytesFor(int videoBps, int roundTripMs) {
  const int64_t video = videoBps > 0 ? videoBps : kAssumedVideoBpsWhenUnknown;
  const int64_t bytes = (video + kSoundAllowanceBps) / 8 * SendBufferMediaMsFor(roundTripMs) / 1000;
  return std::max(static_cast<size_t>(bytes), kMinSendBufferBytes);
}

bool RoundTripResizesSendBuffer(int sizedForMs, int measuredMs) {
  const int held = SendBufferMediaMsFor(sizedForMs);
  return std::abs(SendBufferMediaMsFor(measuredMs) - held) * kResizeShareDivisor >= held;
}

int SendBufferOptionFor(size_t bytes) { return static_cast<int>(std::min<size_t>(bytes / 2, INT32_MAX)); }

int PathRoundTripMs(int socket) {
  tcp_info info{};
  socklen_t length = sizeof(info);
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
  // An older kernel fills less of the structure; before its first sample
  // the kernel reports all ones.
  if (length < offsetof(tcp_info, tcpi_min_rtt) + sizeof(info.tcpi_min_rtt) || info.tcpi_min_rtt == ~0U) return -1;
  return static_cast<int>(info.tcpi_min_rtt / 1000);
}

}  // namespace rtmp

void CRtmp::BoundSendBuffer() {
  // One at a time: the connect, encoder and receive threads all resize, and
  // each must apply the rate and round trip in force, not ones it read
  // before another thread's change.
  std::lock_guard<std::mutex> lock(m_sendBufferLock);
  const platform::SocketHandle socket = m_socket.load();
  if (socket == platform::kNoSocket) return;
  const int videoBps = m_videoBitrateBps.load();
  const size_t bytes = rtmp::SendBufferBytesFor(videoBps, m_sendBufferRoundTripMs);
  const int option = rtmp::SendBufferOptionFor(bytes);
  if (::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &option, sizeof(option)) != 0) {
    const int error = errno;
    RTMP_LOG(kLogWarning, "CRtmp::BoundSendBuffer", "send buffer not bounded. %d (%s)", error, std::strerror(error));
    return;
  }
  int granted = 0;
  socklen_t length = sizeof(granted);
  ::getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &granted, &length);
  RTMP_LOG(kLogInfo, "CRtmp::BoundSendBuffer",
           "send buffer %d bytes for %zu bytes of media (video %d bps, round trip %d ms)", granted, bytes, videoBps,
           m_sendBufferRoundTripMs);
}

void CRtmp::FollowPathRoundTrip() {
  const platform::SocketHandle socket = m_socket.load();
  if (socket == platform::kNoSocket) return;
  const int measured = rtmp::PathRoundTripMs(socket);
  if (measured < 0) return;
  {
    std::lock_guard<std::mutex> lock(m_sendBufferLock);
    if (!rtmp::RoundTripResizesSendBuffer(m_sendBufferRoundTripMs, measured)) return;
    m_sendBufferRoundTripMs = measured;
  }
  BoundSendBuffer();
}
