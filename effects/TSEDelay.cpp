#include "effects/TSEDelay.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int RingMask = TSEDelay::RingLength - 1;
// Long enough that the onset of the recording repeats as a slope below the
// music's own, short enough that the first echo still carries the beat.
constexpr double FadeInSeconds = 0.005;
}  // namespace

TSEDelay::TSEDelay(double sampleRate, EffectListener*, bool)
    : m_sampleRate(sampleRate > 0.0 ? sampleRate : 44100.0), m_samplesPerMs(m_sampleRate * 0.001),
      m_glide(1.0 - std::exp(-1.0 / (0.003 * m_sampleRate))), m_ring(new double[RingLength]()),
      m_fastCoefficient(std::min(1.0, 20000.0 / m_sampleRate)), m_slowCoefficient(1000.0 / m_sampleRate),
      m_maxDelayMs(RingLength / m_samplesPerMs),
      m_currentDelaySamples(static_cast<int>(m_samplesPerMs * 1000.0)),
      m_targetDelaySamples(m_currentDelaySamples),
      m_fadeInLength(std::max(1, int(std::lround(FadeInSeconds * m_sampleRate))))
{
}

void TSEDelay::setDelayTime(bool synced, double value, double tempo) noexcept
{
    double ms = value;
    if (synced)
        ms = tempo > 0.0 ? value * 60000.0 / tempo : m_targetDelayMs;
    if (!std::isfinite(ms) || ms < 0.0)
        return;
    m_targetDelayMs = std::min(ms, m_maxDelayMs);
    // The read sits one sample behind the last write, so the whole ring is
    // usable only up to its length less one.
    m_targetDelaySamples = std::min(static_cast<int>(m_samplesPerMs * m_targetDelayMs), RingLength - 1);
}

inline double TSEDelay::fadeIn(double x) noexcept
{
    if (m_fadeInDone >= m_fadeInLength)
        return x;
    // Raised cosine: the echo of the onset starts and ends without a corner.
    const double w = 0.5 * (1.0 - std::cos(M_PI * double(m_fadeInDone) / double(m_fadeInLength)));
    ++m_fadeInDone;
    return x * w;
}

inline double TSEDelay::step(double x, double d, double feedback, double level) noexcept
{
    const double v = x + feedback * d;
    if (feedback > 1.0) {
        const double a = std::atan(v);
        m_fastState += (a - m_fastState + 1e-8) * m_fastCoefficient;
        m_slowState += (a - m_slowState + 1e-8) * m_slowCoefficient;
        m_ring[m_write] = a + ((m_fastState - m_slowState) - a) * (feedback - 1.0) * 1.5;
    } else {
        m_ring[m_write] = v;
        m_fastState = 0.0;
        m_slowState = 0.0;
    }
    m_previousWrite = m_write;
    m_write = (m_write + 1) & RingMask;
    const double out = x * (1.0 - level) + d * level;
    // Symmetric: the echo never leaves louder than full scale either way.
    return std::clamp(out, -1.0, 1.0);
}

void TSEDelay::process(const double* input, double* output, int count) noexcept
{
    const bool steady = std::fabs(m_currentFeedback - m_targetFeedback) <= 0.0001 &&
                        m_currentDelayMs == m_targetDelayMs && std::fabs(m_currentLevel - m_level) <= 0.0001;
    if (steady) {
        m_currentLevel = m_level;
        m_currentFeedback = m_targetFeedback;
        for (int i = 0; i < count; ++i) {
            const double d = m_ring[(m_previousWrite - m_currentDelaySamples) & RingMask];
            output[i] = step(fadeIn(input[i]), d, m_currentFeedback, m_currentLevel);
        }
        return;
    }
    if (m_crossfade == 1.0)
        m_crossfade = 0.0;
    for (int i = 0; i < count; ++i) {
        m_currentLevel += (m_level - m_currentLevel) * m_glide;
        m_currentFeedback += (m_targetFeedback - m_currentFeedback) * m_glide;
        m_crossfade += (1.0 - m_crossfade) * m_glide;
        const double d = (1.0 - m_crossfade) * m_ring[(m_previousWrite - m_currentDelaySamples) & RingMask] +
                         m_crossfade * m_ring[(m_previousWrite - m_targetDelaySamples) & RingMask];
        output[i] = step(fadeIn(input[i]), d, m_currentFeedback, m_currentLevel);
    }
    if (m_crossfade > 0.99) {
        m_crossfade = 1.0;
        m_currentDelayMs = m_targetDelayMs;
        m_currentDelaySamples = m_targetDelaySamples;
    }
}
