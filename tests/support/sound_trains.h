// Trains of test sound laid on the steady clock, and the judges that read a
// recording of one: where the sound dropped out, how long each burst lasted,
// and how far each chirp or burst lies from where the clock put it (so a
// delay that creeps shows). The judges go by level against the sound around
// (never by an absolute level or a pitch), so quiet sound is not silence and
// a sound a few hertz off is still heard. Pure arithmetic on 16-bit mono PCM.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// A continuous train of 1 s chirps rising from 300 to 3000 Hz, one starting
// at every whole second of the clock; amplitude 0..1.
double ChirpTrain(int64_t atNs, double amplitude);
// 200 ms bursts of 1 kHz, one starting at every half second of the clock.
double BurstTrain(int64_t atNs, double amplitude);
constexpr double kChirpPeriodMs = 1000, kBurstPeriodMs = 500, kBurstMs = 200;

struct Dropout {
  double atMs;      // where it starts in the pcm
  double lengthMs;
  double depthDb;   // how far below the sound around it
};
// Stretches of 3 ms or more in [fromMs, toMs) of a sound that is never meant
// to pause (the chirp train) where the level lies 20 dB or more below the
// level around it.
std::vector<Dropout> FindDropouts(const std::vector<int16_t>& pcm, int rate, double fromMs, double toMs);

struct Burst {
  double onsetMs;   // in the pcm
  double lengthMs;  // from its onset to its end, holes included
  double soundMs;   // of that, how much was sound
  int holes;        // stretches of 3 ms or more inside it that dropped out
};
// The bursts of a burst train whose onsets lie in [fromMs, toMs).
std::vector<Burst> FindBursts(const std::vector<int16_t>& pcm, int rate, double fromMs, double toMs);

// Where each chirp of a chirp train starts in [fromMs, toMs) of the pcm, to
// the sample, by cross-correlation with the train itself; each one a period
// after the one before, give or take maxStepMs.
std::vector<double> ChirpStartsMs(const std::vector<int16_t>& pcm, int rate, double fromMs, double toMs,
                                  double maxStepMs = 40);

// Each start's lateness against a steady train of that period (the first
// start's own lateness taken as 0).
std::vector<double> LatenessMs(const std::vector<double>& startsMs, double periodMs);
// The spread (largest - smallest) of lateness, after splitting it at its
// allowedSteps largest steps between neighbours (a switch that may move the
// sound once): the largest spread of the pieces. *stepMs gets the largest
// step that was split at (0 for none).
double SpreadMs(const std::vector<double>& lateness, int allowedSteps = 0, double* stepMs = nullptr);

std::string Describe(const std::vector<Dropout>& dropouts, size_t most = 8);

}  // namespace test_support
