#include "effects/TSELimiter.h"

#include "effects/StereoBlock.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Built once, on first use (the first kernel's construction on the main
// thread), and never freed or changed: kernels on any thread read it freely.
const std::array<double, TSELimiter::LevelTableSize>& table()
{
    static const std::array<double, TSELimiter::LevelTableSize> levels = [] {
        std::array<double, TSELimiter::LevelTableSize> t{};
        for (int i = 0; i < TSELimiter::LevelTableSize; ++i)
            t[std::size_t(i)] = std::log10(double(i) / 1024.0);
        return t;
    }();
    return levels;
}

// Per millisecond of t, the share of the way to a target that a one-pole
// step covers, so that 90 % is reached after t.
double coefficientFor(double ms, double samplesPerMs) noexcept
{
    return 1.0 - std::pow(10.0, -1.0 / (ms * samplesPerMs));
}

} // namespace

TSELimiter::TSELimiter() : m_table(table().data()) {}

const double* TSELimiter::levelTable() noexcept
{
    return table().data();
}

double TSELimiter::levelInDecibels(double envelope) noexcept
{
    double e = envelope;
    if (!(e <= LevelTableTop))
        e = LevelTableTop;
    if (!(e >= 0.0))
        e = 0.0;
    return 20.0 * table()[std::size_t(int(e * 1024.0))];
}

void TSELimiter::updateCoefficients() noexcept
{
    m_releaseCoefficient = coefficientFor(m_releaseMs, m_samplesPerMs);
    m_attackCoefficient = coefficientFor(m_attackMs, m_samplesPerMs);
    m_holdLength = int(m_samplesPerMs * m_holdMs + 0.5);
}

void TSELimiter::setSampleRate(double rate) noexcept
{
    m_sampleRate = rate;
    m_samplesPerMs = rate * 0.001;
    updateCoefficients();
    m_envelope = 0.0;
    m_holdCounter = 0;
    m_gain = 1.0;
}

void TSELimiter::setParameters(double attackMs, double releaseMs, double holdMs, double thresholdDb) noexcept
{
    m_attackMs = attackMs + 0.01;
    m_releaseMs = releaseMs + 0.01;
    m_holdMs = holdMs;
    m_threshold = thresholdDb;
    updateCoefficients();
}

void TSELimiter::process(const double* inL, const double* inR, double* outL, double* outR, int count) noexcept
{
    const double* levels = m_table;
    double envelope = m_envelope;
    double gain = m_gain;
    // Silence with the envelope below the table's first step: every sample
    // would read the lowest level, aim the gain at unity and leave silence,
    // and the envelope could only fall, to a level that reads the same for
    // any later sample. So the gain is moved on as the samples would have
    // moved it, and the rest stays as it is: an idle mixer costs a scan.
    if (count > 0 && envelope * 1024.0 < 1.0 && exactSilence(inL, inR, std::size_t(count))) {
        m_gain = 1.0 - (1.0 - gain) * std::pow(1.0 - m_releaseCoefficient, count);
        if (outL != inL)
            std::copy(inL, inL + count, outL);
        if (outR != inR)
            std::copy(inR, inR + count, outR);
        m_limiting.store(false, std::memory_order_relaxed);
        return;
    }
    int hold = m_holdCounter;
    bool limiting = m_limiting.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
        const double l = inL[i];
        const double r = inR[i];
        double p = std::max(std::fabs(l) + 1e-20, std::fabs(r) + 1e-20);
        // A non-finite sample counts as the loudest level the table knows,
        // so the envelope stays a number and decays again afterwards.
        if (!std::isfinite(p))
            p = LevelTableTop;
        if (p > envelope) {
            envelope = p;
            hold = m_holdLength;
        } else if (--hold < 0) {
            hold = 0;
            envelope = envelope - (envelope - p) * m_releaseCoefficient + 1e-20;
        }
        const double e = std::min(envelope, LevelTableTop);
        const double level = 20.0 * levels[int(e * 1024.0)];
        double target = 1.0;
        double coefficient = m_releaseCoefficient;
        if (level > m_threshold) {
            target = std::pow(10.0, (m_threshold - level) * 0.05);
            coefficient = m_attackCoefficient;
            limiting = true;
        } else {
            limiting = false;
        }
        gain += coefficient * (target - gain);
        outL[i] = l * gain;
        outR[i] = r * gain;
    }
    m_envelope = envelope;
    m_gain = gain;
    m_holdCounter = hold;
    m_limiting.store(limiting, std::memory_order_relaxed);
}

bool TSELimiter::publishLimitingState(bool& limiting) noexcept
{
    limiting = m_limiting.load(std::memory_order_relaxed);
    if (limiting == m_reported)
        return false;
    m_reported = limiting;
    return true;
}
