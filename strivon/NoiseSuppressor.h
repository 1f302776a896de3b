// Noise suppression and gain control of the microphone path, through the
// outside Hushgain library of the factory table. Blocks of any length go in;
// what comes out are whole 30 ms frames, as many as the buffered sound makes,
// so long blocks never pile up and add delay. The samples short of a frame
// wait for the next block, and the caller is told how many: the frames that
// come out end that much before the block that went in, and are placed on
// the time line by that, so the sound keeps one delay however the blocks
// and frames fall. Settings may change from the host's thread while the
// capture thread processes.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/outside/OutsideFactories.h"

class NoiseSuppressor {
 public:
  NoiseSuppressor() = default;
  ~NoiseSuppressor();
  NoiseSuppressor(const NoiseSuppressor&) = delete;
  NoiseSuppressor& operator=(const NoiseSuppressor&) = delete;

  // A new run in this sound format (16-bit PCM): nothing of the last run's
  // sound is kept, in here or in the library.
  void StartRun(int sampleRate, int channels);
  // A new source: the sound that waits is dropped.
  void DropWaiting();
  // The results are those of the library's init (0 = ready); a failure
  // switches suppression off.
  int Enable(bool on);
  int SetSuppression(int level, int mode);
  int SetAgcLevel(int level);
  bool enabled() const;

  // One block of the microphone's sound, in place. While suppression is on,
  // *block becomes the whole frames the waiting sound and the block make,
  // processed when a handle exists (empty when no frame is whole yet). While
  // it is off, the block passes, behind whatever still waited. Returns the
  // sample frames that wait: by that many the sound in *block ends before
  // the end of the block that came in.
  size_t Process(std::vector<int16_t>* block);
  // Frame length in bytes for the current format (30 ms).
  int FrameBytes() const;

 private:
  size_t FrameSamplesLocked() const;
  bool EnsureHandleLocked(int tries);
  int InitLocked();
  // The library's own delay line is filled with the sound that went before,
  // so the frames after an init follow on without a stretch of silence.
  void PrimeLocked();
  void RememberLocked(const int16_t* samples, size_t count);

  mutable std::mutex m_lock;
  bool m_enabled = false;
  int m_level = 20;
  int m_mode = 3;
  int m_agcLevel = 0;
  int m_handle = 0;
  int m_sampleRate = 44100;
  int m_channels = 2;
  std::vector<int16_t> m_waiting;    // short of a frame, for the next block
  std::vector<int16_t> m_lastFrame;  // the frame's worth of sound before m_waiting, unprocessed
  bool m_primePending = false;       // an init came since the library last ran
};
