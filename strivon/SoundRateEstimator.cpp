#include "strivon/SoundRateEstimator.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int64_t kBucketUs = 1000000;
// The loop's gains, per second and per second squared: it settles within
// about half a minute and holds a 0.3% device within a few milliseconds.
constexpr double kProportional = 0.5;
constexpr double kIntegral = 0.08;
// The ratio follows the loop within about a second rather than at once: the
// lowest difference moves in steps as the buckets turn over, and a step in
// the ratio is a step in pitch, which would smear a steady tone.
constexpr double kRatioFollowSeconds = 1.0;

}  // namespace

SoundRateEstimator::SoundRateEstimator(int sampleRate) : m_rate(sampleRate > 0 ? sampleRate : 44100) {}

void SoundRateEstimator::Reset() { *this = SoundRateEstimator(static_cast<int>(m_rate)); }

double SoundRateEstimator::Lead(int64_t arrivalUs, double outputEnd) const {
  return static_cast<double>(arrivalUs - m_startUs) / 1e6 - outputEnd / m_rate;
}

void SoundRateEstimator::NoteLead(int64_t arrivalUs, double lead) {
  const int64_t bucket = (arrivalUs - m_startUs) / kBucketUs;
  if (bucket == m_bucket) {
    m_bucketLowest = std::min(m_bucketLowest, lead);
    return;
  }
  // A bucket with no block in it (a stalled device) leaves no history.
  m_havePrevious = bucket == m_bucket + 1;
  m_previousLowest = m_bucketLowest;
  if (!m_haveReference) {
    m_reference = m_bucketLowest;
    m_haveReference = true;
  }
  m_bucket = bucket;
  m_bucketLowest = lead;
}

SoundRateEstimator::Step SoundRateEstimator::Update(int64_t arrivalUs, size_t frames, bool continuous) {
  Step step;
  if (!m_started) {
    m_started = true;
    m_startUs = m_lastUs = arrivalUs;
    m_output = m_predicted = static_cast<double>(frames);
    m_bucketLowest = Lead(arrivalUs, m_output);
    return step;
  }
  const double blockFrames = static_cast<double>(frames);
  if (!continuous) {
    // Where this block would end were the sound on time; never backwards.
    const double onTime = (static_cast<double>(arrivalUs - m_startUs) / 1e6 - m_reference - m_latency) * m_rate;
    step.skipFrames = std::max(0.0, onTime - blockFrames * m_ratio - m_output);
    m_output += step.skipFrames;
  }
  const double dt = std::min(1.0, std::max(0.0, static_cast<double>(arrivalUs - m_lastUs) / 1e6));
  m_lastUs = arrivalUs;
  double lead = Lead(arrivalUs, m_output + blockFrames * m_ratio);
  const double skippedBefore = step.skipFrames;
  if (FollowStep(arrivalUs, lead, &step.skipFrames)) {
    step.ratio = m_ratio;
    m_predicted = blockFrames * m_ratio;
    m_output += m_predicted;
    return step;
  }
  if (step.skipFrames > skippedBefore) {
    m_output += step.skipFrames - skippedBefore;
    lead = Lead(arrivalUs, m_output + blockFrames * m_ratio);
  }
  NoteLead(arrivalUs, lead);
  if (!m_haveReference && arrivalUs - m_startUs >= kReferenceUs) {
    m_reference = m_bucketLowest;
    m_haveReference = true;
  }
  if (m_haveReference) {
    const double lowest = m_havePrevious ? std::min(m_previousLowest, m_bucketLowest) : m_bucketLowest;
    // > 0: the sound fell behind the clock. Scheduling moves the earliest
    // arrivals by a few ms for seconds; only what lies beyond that counts.
    const double off = lowest - m_reference - m_latency;
    const double error = off - std::clamp(off, -kDeadBandSeconds, kDeadBandSeconds);
    m_integral = std::clamp(m_integral + kIntegral * error * dt, -kMaxCorrection, kMaxCorrection);
    const double wanted = 1.0 + std::clamp(kProportional * error + m_integral, -kMaxCorrection, kMaxCorrection);
    m_ratio += (wanted - m_ratio) * std::min(1.0, dt / kRatioFollowSeconds);
  }
  step.ratio = m_ratio;
  m_predicted = blockFrames * m_ratio;
  m_output += m_predicted;
  return step;
}

bool SoundRateEstimator::FollowStep(int64_t arrivalUs, double lead, double* skipFrames) {
  if (!m_haveReference) return false;
  const double held = m_reference + m_latency;
  const int side = lead - held > kStepSeconds ? 1 : lead - held < -kStepSeconds ? -1 : 0;
  if (side == 0) {
    m_stepSide = 0;
    return false;
  }
  if (side != m_stepSide) {
    m_stepSide = side;
    m_stepSinceUs = arrivalUs;
    m_stepLowest = lead;
  }
  m_stepLowest = std::min(m_stepLowest, lead);
  if (arrivalUs - m_stepSinceUs < kLossConfirmUs) return true;
  const double change = m_stepLowest - held;
  // Latency only while all of it stays within kLossSeconds: pictures wait
  // no longer than the line's grace for their sound, so steps that add up
  // past it are taken as lost sound, as one that large is.
  const bool latency = m_latency + change <= kLossSeconds;
  if (latency) {
    m_latency += change;
  } else {
    *skipFrames += change * m_rate;
  }
  m_stepSide = 0;
  // The lowest leads kept so far were measured before the step: a fresh
  // history from this block on, or the loop would take them for a drift.
  m_bucket = (arrivalUs - m_startUs) / kBucketUs;
  m_bucketLowest = lead - (latency ? 0 : change);
  m_havePrevious = false;
  return false;
}

bool SoundRateEstimator::CaptureEndUs(int64_t* us) const {
  if (!m_haveReference) return false;
  // The earliest arrivals lie the reference after where the sound ends: a
  // block arriving then was captured just before.
  *us = m_startUs + static_cast<int64_t>(std::llround((m_output / m_rate + m_reference) * 1e6));
  return true;
}

void SoundRateEstimator::Produced(double frames) {
  m_output += frames - m_predicted;
  m_predicted = frames;
}
