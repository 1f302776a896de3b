#include "tests/support/sound_trains.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace test_support {
namespace {

// The level in 2 ms windows every ms: short enough that a dropout of 3 ms
// fills a window, long enough that a 300 Hz sine reads within 1.5 dB of its
// level wherever the window falls.
constexpr double kWindowMs = 2;
constexpr double kFarBelowDb = 20;
// A burst is where it is within this of its own level.
constexpr double kEdgeDb = 10;
constexpr int kLeastDropWindows = 2;  // 3 ms

struct Levels {
  std::vector<double> db;  // window k starts at k ms
};

Levels LevelsOf(const std::vector<int16_t>& pcm, int rate) {
  Levels levels;
  const size_t window = static_cast<size_t>(rate * kWindowMs / 1000);
  if (rate <= 0 || pcm.size() < window) return levels;
  std::vector<double> sums(pcm.size() + 1, 0);
  for (size_t i = 0; i < pcm.size(); ++i) sums[i + 1] = sums[i] + static_cast<double>(pcm[i]) * pcm[i];
  for (size_t k = 0;; ++k) {
    const size_t at = k * static_cast<size_t>(rate) / 1000;
    if (at + window > pcm.size()) break;
    const double mean = (sums[at + window] - sums[at]) / static_cast<double>(window);
    levels.db.push_back(10 * std::log10(mean / (32768.0 * 32768.0) + 1e-12));
  }
  return levels;
}

double Median(std::vector<double> values) {
  if (values.empty()) return -120;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

size_t Clamp(double ms, size_t size) { return static_cast<size_t>(std::clamp(ms, 0.0, static_cast<double>(size))); }

// Runs of at least kLeastDropWindows windows in [from, to) below reference(k).
template <typename Reference>
std::vector<Dropout> RunsBelow(const Levels& levels, size_t from, size_t to, Reference reference) {
  std::vector<Dropout> runs;
  size_t start = 0, count = 0;
  double deepest = 0;
  const auto close = [&] {
    if (count >= static_cast<size_t>(kLeastDropWindows))
      runs.push_back({static_cast<double>(start), count - 1 + kWindowMs, deepest});
    count = 0;
    deepest = 0;
  };
  for (size_t k = from; k < to; ++k) {
    const double ref = reference(k);
    if (levels.db[k] < ref - kFarBelowDb) {
      if (count == 0) start = k;
      ++count;
      deepest = std::max(deepest, ref - levels.db[k]);
    } else {
      close();
    }
  }
  close();
  return runs;
}

}  // namespace

double ChirpTrain(int64_t atNs, double amplitude) {
  const double t = static_cast<double>(atNs % 1000000000) / 1e9;
  return amplitude * std::sin(2 * M_PI * (300 * t + 2700 * t * t / 2));
}

double BurstTrain(int64_t atNs, double amplitude) {
  const int64_t inPeriod = atNs % static_cast<int64_t>(kBurstPeriodMs * 1e6);
  if (inPeriod >= static_cast<int64_t>(kBurstMs * 1e6)) return 0;
  return amplitude * std::sin(2 * M_PI * 1000 * static_cast<double>(inPeriod) / 1e9);
}

std::vector<Dropout> FindDropouts(const std::vector<int16_t>& pcm, int rate, double fromMs, double toMs) {
  const Levels levels = LevelsOf(pcm, rate);
  const size_t size = levels.db.size();
  // The sound around: the median over 50 ms either side, which a dropout
  // of up to 50 ms does not move.
  return RunsBelow(levels, Clamp(fromMs, size), Clamp(toMs, size), [&](size_t k) {
    const size_t a = k >= 50 ? k - 50 : 0, b = std::min(size, k + 51);
    return Median(std::vector<double>(levels.db.begin() + static_cast<long>(a), levels.db.begin() + static_cast<long>(b)));
  });
}

std::vector<Burst> FindBursts(const std::vector<int16_t>& pcm, int rate, double fromMs, double toMs) {
  const Levels levels = LevelsOf(pcm, rate);
  const size_t size = levels.db.size();
  const size_t from = Clamp(fromMs, size), to = Clamp(toMs, size);
  std::vector<Burst> bursts;
  if (from >= to) return bursts;
  // Sound is what lies within 30 dB of the loudest tenth; what is louder
  // than that by a burst's pauses' worth is one burst.
  std::vector<double> sorted(levels.db.begin() + static_cast<long>(from), levels.db.begin() + static_cast<long>(to));
  std::sort(sorted.begin(), sorted.end());
  const double loud = sorted[sorted.size() * 9 / 10];
  const auto audible = [&](size_t k) { return levels.db[k] > loud - 30; };
  const size_t gapMs = static_cast<size_t>((kBurstPeriodMs - kBurstMs) / 2);
  size_t k = from;
  while (k < size) {
    while (k < size && !audible(k)) ++k;
    if (k >= size || k >= to) break;
    const size_t onset = k;
    size_t last = k, quiet = 0;
    for (; k < size && quiet < gapMs; ++k) {
      if (audible(k)) {
        last = k;
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    // Cut by either end: a burst already under way at fromMs, or not over.
    if (onset == from || k >= size) continue;
    // The burst's own level, not the train's, tells where it begins and
    // ends (the codec smears its edges by up to 20 dB below it) and where
    // it dropped out.
    const double level = Median(std::vector<double>(levels.db.begin() + static_cast<long>(onset),
                                                    levels.db.begin() + static_cast<long>(last + 1)));
    size_t begin = onset, end = last + 1;
    while (begin < end && levels.db[begin] < level - kEdgeDb) ++begin;
    while (end > begin && levels.db[end - 1] < level - kEdgeDb) --end;
    if (begin == end) continue;
    const auto holes = RunsBelow(levels, begin, end, [&](size_t) { return level; });
    double holeMs = 0;
    for (const Dropout& hole : holes) holeMs += hole.lengthMs;
    const double lengthMs = static_cast<double>(end - 1 - begin) + kWindowMs;
    bursts.push_back({static_cast<double>(begin), lengthMs, lengthMs - holeMs, static_cast<int>(holes.size())});
  }
  return bursts;
}

std::vector<double> ChirpStartsMs(const std::vector<int16_t>& pcm, int rate, double fromMs, double toMs,
                                  double maxStepMs) {
  // 50 ms either side of a chirp's start: the top of one chirp, the foot of
  // the next.
  const size_t half = static_cast<size_t>(rate) / 20;
  std::vector<double> pattern(2 * half);
  double patternEnergy = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const double atNs = 1e9 + (static_cast<double>(i) - static_cast<double>(half)) * 1e9 / rate;
    pattern[i] = ChirpTrain(static_cast<int64_t>(std::llround(atNs)), 1.0);
    patternEnergy += pattern[i] * pattern[i];
  }
  std::vector<double> sums(pcm.size() + 1, 0);
  for (size_t i = 0; i < pcm.size(); ++i) sums[i + 1] = sums[i] + static_cast<double>(pcm[i]) * pcm[i];
  // The best match of the pattern starting in [a, b): its start and how well it matched (0..1).
  const auto best = [&](long a, long b, double* score) {
    a = std::max(a, 0L);
    b = std::min(b, static_cast<long>(pcm.size()) - static_cast<long>(pattern.size()));
    long bestAt = -1;
    *score = 0;
    for (long at = a; at < b; ++at) {
      const double energy = sums[static_cast<size_t>(at) + pattern.size()] - sums[static_cast<size_t>(at)];
      if (energy <= 0) continue;
      double dot = 0;
      const int16_t* x = pcm.data() + at;
      for (size_t i = 0; i < pattern.size(); ++i) dot += x[i] * pattern[i];
      const double s = dot / std::sqrt(energy * patternEnergy);
      if (s > *score) {
        *score = s;
        bestAt = at;
      }
    }
    return bestAt;
  };
  const auto samplesOf = [&](double ms) { return static_cast<long>(std::llround(ms * rate / 1000)); };
  std::vector<double> starts;
  double score = 0;
  long at = best(samplesOf(fromMs) - static_cast<long>(half), samplesOf(fromMs + kChirpPeriodMs) - static_cast<long>(half), &score);
  if (at < 0 || score < 0.5) return starts;
  for (;;) {
    const double startMs = static_cast<double>(at + static_cast<long>(half)) * 1000.0 / rate;
    if (startMs >= toMs) break;
    if (score >= 0.5) starts.push_back(startMs);
    const long expected = at + samplesOf(kChirpPeriodMs);
    const long found = best(expected - samplesOf(maxStepMs), expected + samplesOf(maxStepMs) + 1, &score);
    if (found < 0) break;
    // A chirp lost in a dropout: the search goes on from where it was due.
    at = score >= 0.5 ? found : expected;
  }
  return starts;
}

std::vector<double> LatenessMs(const std::vector<double>& startsMs, double periodMs) {
  std::vector<double> lateness;
  for (double start : startsMs) {
    const double since = start - startsMs.front();
    lateness.push_back(since - std::round(since / periodMs) * periodMs);
  }
  return lateness;
}

double SpreadMs(const std::vector<double>& lateness, int allowedSteps, double* stepMs) {
  std::vector<size_t> cuts;  // a piece ends before each
  for (int n = 0; n < allowedSteps; ++n) {
    size_t widest = 0;
    double widestMs = 0;
    for (size_t i = 1; i < lateness.size(); ++i) {
      const double step = std::abs(lateness[i] - lateness[i - 1]);
      if (step > widestMs && std::find(cuts.begin(), cuts.end(), i) == cuts.end()) {
        widest = i;
        widestMs = step;
      }
    }
    if (widest == 0) break;
    if (stepMs && n == 0) *stepMs = widestMs;
    cuts.push_back(widest);
  }
  if (stepMs && cuts.empty()) *stepMs = 0;
  cuts.push_back(lateness.size());
  std::sort(cuts.begin(), cuts.end());
  double spread = 0;
  size_t begin = 0;
  for (size_t end : cuts) {
    if (end > begin) {
      const auto [low, high] = std::minmax_element(lateness.begin() + static_cast<long>(begin),
                                                   lateness.begin() + static_cast<long>(end));
      spread = std::max(spread, *high - *low);
    }
    begin = end;
  }
  return spread;
}

std::string Describe(const std::vector<Dropout>& dropouts, size_t most) {
  std::string text;
  char one[64];
  for (size_t i = 0; i < dropouts.size() && i < most; ++i) {
    std::snprintf(one, sizeof one, "%s%.0f ms: %.0f ms, -%.0f dB", text.empty() ? "" : "; ", dropouts[i].atMs,
                  dropouts[i].lengthMs, dropouts[i].depthDb);
    text += one;
  }
  if (dropouts.size() > most) text += "; ...";
  return "[" + text + "]";
}

}  // namespace test_support
