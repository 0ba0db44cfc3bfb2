/*
 * Shapes one channel a block at a time, either through a smoothed waveshaper or by holding and
 * coarsely quantising samples. Parameter calls set only targets and per-sample steps for drive,
 * hold ratio and crush mix, which the processing loops then advance. Each mode advances its own
 * ramps, so the other mode's stand still meanwhile. A shared flag records which mode ran last,
 * letting each loop restart its stale state on a switch.
 */
#include "effects/TSEDistortion.h"

#include "effects/EffectListener.h"
#include "effects/EffectSettings.h"
#include "state/StateMap.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* BassEmphasisPath = "/Engine/Master/DistortionBassEmphasis";

// Keeps decaying feedback states from lingering in the slow denormal range.
inline double flush(double v) noexcept
{
    return std::fabs(v) < 1e-10 ? 0.0 : v;
}

}  // namespace

// The cap at 1 stops the smoother overshooting at rates below 20 kHz; at 44.1 kHz the coefficient
// is about 0.45.
TSEDistortion::TSEDistortion(double sampleRate, EffectListener* listener, bool)
    : m_sampleRate(sampleRate > 0.0 ? sampleRate : 44100.0),
      m_shapeSmoothing(std::min(1.0, 20000.0 / m_sampleRate)),
      m_lowCoefficient(500.0 / m_sampleRate)
{
    // Without a listener, map or property the switch stays off.
    StateMap* map = listener ? listener->stateMap() : nullptr;
    if (map && map->hasProperty(BassEmphasisPath)) {
        vyr::ref_ptr<Property> p = map->property(BassEmphasisPath);
        m_bassEmphasis = EffectSettings::read(p.get(), EffectSettings::Switch, 0.0) != 0.0;
    }
}

void TSEDistortion::setParameters(double drive, double crush, double bits, bool sampleRateMode) noexcept
{
    // A call during a ramp restarts the 10 ms from the drive reached so far.
    if (m_rampActive || drive != m_drive) {
        m_rampTarget = drive;
        m_rampActive = true;
        m_rampStep = (m_rampTarget - m_drive) / (m_sampleRate * 0.01);
    }
    m_sampleRateMode = sampleRateMode;
    // Outside 0..1 the level count overflows (and the truncation gives NaN).
    bits = std::clamp(bits, 0.0, 1.0);
    // Bits 0 gives 32768 levels, 0.5 about 38 and 1 gives 4.
    m_levels = 4.0 * std::pow(2.0, 13.0 * (1.0 - bits) * (1.0 - bits));
    m_crushMixTarget = 1.0 - std::exp(-2.0 * crush);
    m_crushMixStep = (m_crushMixTarget - m_crushMix) / static_cast<int>(m_sampleRate * 0.01);
    // At 44.1 kHz, crush 0 holds 1 sample, 0.5 holds 21 and 1 holds 441.
    m_holdRatioTarget = std::pow(m_sampleRate * 0.01, crush);
    m_holdRatioStep = (m_holdRatioTarget - m_holdRatio) / static_cast<int>(m_sampleRate * 0.1);
}

void TSEDistortion::process(const double* in, double* out, int count) noexcept
{
    if (m_sampleRateMode)
        processSampleRate(in, out, count);
    else
        processDrive(in, out, count);
}

void TSEDistortion::processDrive(const double* in, double* out, int count) noexcept
{
    // Back from the sample-and-hold, the smoothed shaper output is what it was
    // when drive mode last ran, far from the signal now: it starts on the
    // shaper's value instead of sliding there over a few samples.
    bool resume = m_holding;
    m_holding = false;
    for (int i = 0; i < count; ++i) {
        if (m_rampActive) {
            const double next = m_drive + m_rampStep;
            // The test follows the ramp's direction and lands exactly on the target, without
            // rounding residue.
            if ((m_rampStep >= 0.0 && next >= m_rampTarget) || (m_rampStep < 0.0 && next <= m_rampTarget)) {
                m_drive = m_rampTarget;
                m_rampActive = false;
            } else {
                m_drive = next;
            }
        }
        const double x0 = in[i];
        // At drive 0 this is the plain input, at 1 the mean of it and the previous shaper input.
        double x = m_bassEmphasis ? (2.0 - m_drive) * (x0 * 0.5) + m_drive * (m_previous * 0.5) : x0;
        x = flush(x);
        m_low = flush(m_low + (x - m_low) * m_lowCoefficient);
        const double c = x - 0.5 * m_low;
        m_previous = c;
        // Odd-symmetric, with denominators of at least 1: an input of 1 gives about 0.70.
        const double s = c >= 0.0 ? 0.75 - 0.75 / (15.0 * c + 1.0) : 0.75 / (1.0 - 15.0 * c) - 0.75;
        m_shaped = resume ? s : flush(m_shaped + (s - m_shaped) * m_shapeSmoothing);
        resume = false;
        out[i] = c * (1.0 - m_drive) + m_drive * m_shaped;
    }
}

void TSEDistortion::processSampleRate(const double* in, double* out, int count) noexcept
{
    if (!m_holding && count > 0) {
        // Whatever the hold kept from an earlier stretch in this mode (or the
        // zeros of a fresh kernel) lies far from the signal now.
        m_captured = m_previousHeld = m_held = m_lastInput = in[0];
        m_holdPhase = 0.0;
    }
    m_holding = true;
    for (int i = 0; i < count; ++i) {
        const double x0 = in[i];
        if (std::fabs(m_crushMix - m_crushMixTarget) > 1e-6)
            m_crushMix += m_crushMixStep;
        else
            m_crushMix = m_crushMixTarget;
        if (std::fabs(m_holdRatio - m_holdRatioTarget) > 1e-6)
            m_holdRatio += m_holdRatioStep;
        else
            m_holdRatio = m_holdRatioTarget;
        if (m_holdRatio <= m_holdPhase) {
            // Carrying the remainder keeps fractional ratios true on average: 2.5 captures at
            // samples 3, 5, 8 and 10.
            m_holdPhase -= m_holdRatio;
            m_previousHeld = m_held;
            m_held = (1.0 - m_holdPhase) * m_lastInput + m_holdPhase * x0;
            m_captured = x0;
        }
        double y = (1.0 - m_crushMix) * m_captured + m_crushMix * m_previousHeld;
        m_holdPhase += 1.0;
        m_lastInput = x0;
        // Truncates towards zero: with 4 levels, 0.3 becomes 0.25 and -0.2 becomes 0.
        out[i] = std::trunc(y * m_levels) / m_levels;
    }
}
