/*
 * Bounded audio and video deques with no lock of their own, from which TakeNext interleaves
 * entries by time stamp.
 */
#include "strivon/MediaQueues.h"

bool MediaQueues::PushAudio(PublishCmd entry) {
  if (AudioFull()) return false;
  m_audio.push_back(std::move(entry));
  return true;
}

bool MediaQueues::PushVideo(PublishCmd entry, size_t limit) {
  if (VideoRefused(limit)) return false;
  // Reached with limit or more pictures only while no audio waits; the oldest picture then gives
  // way to the new one.
  if (m_video.size() >= limit) m_video.pop_front();
  m_video.push_back(std::move(entry));
  return true;
}

bool MediaQueues::ReplaceNewestVideo(std::shared_ptr<uint8_t[]> data, int len) {
  if (m_video.empty()) return false;
  m_video.back().data = std::move(data);
  m_video.back().len = len;
  return true;
}

bool MediaQueues::TakeNext(PublishCmd* out) {
  if (m_audio.empty() || m_video.empty()) return false;
  // Video at 1000 and audio at 990 give 10 > 0, so audio goes first; on equal stamps the video
  // goes first.
  const bool audioFirst = static_cast<int32_t>(m_video.front().timestamp - m_audio.front().timestamp) > 0;
  std::deque<PublishCmd>& from = audioFirst ? m_audio : m_video;
  *out = std::move(from.front());
  from.pop_front();
  return true;
}

void MediaQueues::Clear() {
  m_audio.clear();
  m_video.clear();
}
