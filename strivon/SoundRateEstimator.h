// Measures how fast a sound device really delivers against the monotonic
// clock and says how much its sound must be stretched to stay on that clock.
// A device's clock is off by tens to hundreds of ppm; counted by its samples,
// its sound drifts away from pictures stamped on the monotonic clock by a
// second every few hours.
//
// Per block the estimator compares when the block arrived with where the
// compensated sound ends. Arrivals only ever come late (scheduling, bursts),
// so it follows the earliest arrivals: the lowest difference over the last
// one or two seconds. The reference is the lowest difference of the first
// kReferenceUs: a first block that arrived late is followed by the ones
// held up behind it, which show where the sound really lies. That one
// reference places the sound on the clock (CaptureEndUs) and is what a
// proportional-integral loop holds the difference at, setting the ratio
// (compensated frames per device frame): the integral learns the device's
// rate, the proportional part takes back what drifted while it learned.
// Differences within kDeadBandSeconds of the reference are scheduling, not
// a rate: a device on the clock the pictures use is left at a ratio of 1.
// The ratio follows the loop smoothly and stays within kMaxCorrection, so
// neither a wrong reading nor the loop's own steps make an audible pitch
// change.
//
// When every arrival for kLossConfirmUs lies more than kStepSeconds to one
// side of where the loop holds them, the delivery changed at once; a clock
// drifts by far less in that time. From arrivals alone, a device that
// delivers later for good (a sound server that took on more buffering) and
// one that lost sound (a suspended or moved stream: its position stays
// behind while its blocks go on at their pace) look the same; what tells
// them apart is how long: a step that leaves the latency within kLossSeconds
// in all is delivery latency, as is any step back down. The loop then holds the arrivals at the new
// latency, and the sound keeps its place (nothing skipped, no stretch), so
// it stays with the pictures of its moment. A longer step is sound lost: the
// time line moves on by the lowest of those leads at once instead of
// catching up at 1%. The loop is held while a step is being confirmed. A
// block that arrives late once (the capture thread was not run) and the
// burst after it do not count: the burst's last blocks arrive on time.
// Used by SoundRateCompensator only; not thread-safe.
#pragma once
#include <cstddef>
#include <cstdint>

class SoundRateEstimator {
 public:
  static constexpr double kMaxCorrection = 0.01;
  static constexpr double kStepSeconds = 0.03;
  // Below the time line's grace (with a block to spare): the pictures can
  // wait that long for sound delivered later, so it keeps its place.
  static constexpr double kLossSeconds = 0.15;
  static constexpr int64_t kLossConfirmUs = 150000;
  static constexpr int64_t kReferenceUs = 60000;
  static constexpr double kDeadBandSeconds = 0.004;

  explicit SoundRateEstimator(int sampleRate = 44100);

  struct Step {
    double ratio = 1.0;      // compensated frames per device frame, for this block
    double skipFrames = 0;   // compensated frames the time line moves on before it
  };
  // A block of frames arrived at arrivalUs (monotonic microseconds). With
  // continuous false the device's position jumped (it restarted, or sound
  // was lost): the time line moves on to where the arrivals put it and the
  // sound resumes there, after a hole of skipFrames.
  Step Update(int64_t arrivalUs, size_t frames, bool continuous = true);
  // The frames the resampler really made of the last block: the loop holds
  // what was produced, from which the stamps come, not its own model of it.
  void Produced(double frames);
  // A new time line: the next block starts it.
  void Reset();

  double Ratio() const { return m_ratio; }
  // Where the compensated sound ends, in frames from the time line's start.
  double OutputFrames() const { return m_output; }
  // When the compensated sound's end was captured, in the arrivals'
  // microseconds, as the reference places it; false until the reference is
  // taken (kReferenceUs after the first block, or the first second's end).
  bool CaptureEndUs(int64_t* us) const;

 private:
  // How far the arrivals are ahead of the compensated sound, in seconds.
  double Lead(int64_t arrivalUs, double outputEnd) const;
  void NoteLead(int64_t arrivalUs, double lead);
  // True while a step of the arrivals is being confirmed (the block is then
  // counted and the loop held); a confirmed step has been taken up, with
  // the lost frames (if it was a loss) in *skipFrames.
  bool FollowStep(int64_t arrivalUs, double lead, double* skipFrames);

  double m_rate;
  bool m_started = false;
  int64_t m_startUs = 0;
  int64_t m_lastUs = 0;
  double m_output = 0;  // compensated frames so far
  double m_predicted = 0;  // what Update counted for its block
  double m_ratio = 1.0;
  double m_integral = 0;
  // The lowest lead of the current and the previous one-second bucket.
  int64_t m_bucket = 0;
  double m_bucketLowest = 0;
  double m_previousLowest = 0;
  bool m_havePrevious = false;
  bool m_haveReference = false;
  double m_reference = 0;
  // How much later than when the reference was taken the device delivers
  // now: the loop holds the arrivals at m_reference + m_latency, while the
  // sound's place stays with m_reference.
  double m_latency = 0;
  // A stretch of arrivals all further than kStepSeconds to one side (+1
  // later, -1 earlier, 0 none) of where the loop holds them.
  int m_stepSide = 0;
  int64_t m_stepSinceUs = 0;
  double m_stepLowest = 0;
};
