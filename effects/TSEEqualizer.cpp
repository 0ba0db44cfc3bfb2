#include "effects/TSEEqualizer.h"

#include <algorithm>
#include <cmath>

static_assert(std::atomic<double>::is_always_lock_free, "the audio thread reads the targets without locking");

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDefaultRate = 44100.0;
constexpr double kSmoothingSeconds = 0.003;
constexpr double kSilenceSeconds = 0.2;
constexpr double kSilenceLevel = 1e-6;
constexpr double kGainFloor = 1e-8;
constexpr double kDenormalOffset = 1e-30;
constexpr double kButterworthQ = 0.7071;
// Above this share of the rate the pre-warped design runs into tan's pole.
constexpr double kHighestCrossover = 0.49;

} // namespace

TSEEqualizer::TSEEqualizer()
{
    setSampleRate(kDefaultRate);
}

void TSEEqualizer::setSampleRate(double rate)
{
    if (!(rate > 0.0))
        return;
    m_sampleRate = rate;
    m_smoothing = 1.0 - std::exp(-1.0 / (rate * kSmoothingSeconds));
    m_holdLength = int(rate * kSilenceSeconds);
    for (Section& s : m_sections)
        s = Section();
    for (Coefficients& c : m_current)
        c = Coefficients();
    m_dirty.store(true, std::memory_order_release);
}

// The setters' stores are sequentially consistent: DeckEqualizer relies on
// that to settle a setter racing its re-application after a rate change.
void TSEEqualizer::setLowFrequency(double hz)
{
    if (!(hz > 0.0))
        return;
    m_lowFrequency.store(hz);
    m_dirty.store(true, std::memory_order_release);
}

void TSEEqualizer::setHighFrequency(double hz)
{
    if (!(hz > 0.0))
        return;
    m_highFrequency.store(hz);
    m_dirty.store(true, std::memory_order_release);
}

void TSEEqualizer::setLowGain(double gain)
{
    m_lowGainTarget.store(gain + kGainFloor);
}

void TSEEqualizer::setMidGain(double gain)
{
    m_midGainTarget.store(gain + kGainFloor);
}

void TSEEqualizer::setHighGain(double gain)
{
    m_highGainTarget.store(gain + kGainFloor);
}

// A second-order Butterworth section by the bilinear transform of
// s^2/w^2 + s/(w Q) + 1, with w pre-warped so that the corner lands on hz.
TSEEqualizer::Coefficients TSEEqualizer::butterworth(double hz, double rate, bool highPass) noexcept
{
    const double f = std::min(hz, kHighestCrossover * rate);
    const double w = 2.0 * rate * std::tan(kPi * f / rate);
    const double d = 0.5 / rate;
    const double dd = d * d;
    // Analog polynomials k2 s^2 + k1 s + k0.
    const double den2 = 1.0 / (w * w), den1 = 1.0 / (w * kButterworthQ), den0 = 1.0;
    const double num2 = highPass ? den2 : 0.0, num0 = highPass ? 0.0 : 1.0;

    const double a0 = den0 * dd + den2 + den1 * d;
    Coefficients c;
    c.b0 = (num0 * dd + num2) / a0;
    c.b1 = 2.0 * (num0 * dd - num2) / a0;
    c.b2 = (num0 * dd + num2) / a0;
    c.a1 = 2.0 * (den0 * dd - den2) / a0;
    c.a2 = (den0 * dd + den2 - den1 * d) / a0;
    return c;
}

void TSEEqualizer::design() noexcept
{
    const double low = m_lowFrequency.load(std::memory_order_relaxed);
    const double high = m_highFrequency.load(std::memory_order_relaxed);
    m_target[LowPassLow] = butterworth(low, m_sampleRate, false);
    m_target[HighPassLow] = butterworth(low, m_sampleRate, true);
    m_target[HighPassHigh] = butterworth(high, m_sampleRate, true);
    m_target[LowPassHigh] = butterworth(high, m_sampleRate, false);
}

namespace {

template <class T>
inline void glide(T& value, T target, double e) noexcept
{
    value -= (value - target) * e;
}

template <class C>
inline void glideSet(C& current, const C& target, double e) noexcept
{
    glide(current.b0, target.b0, e);
    glide(current.b1, target.b1, e);
    glide(current.b2, target.b2, e);
    glide(current.a1, target.a1, e);
    glide(current.a2, target.a2, e);
}

template <class C, class S, class T>
inline T section(const C& c, S& s, T x) noexcept
{
    const T y = c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

// The glide only comes within a few dozen units in the last place of its
// target (a smaller step rounds away), so a value this close, relative to
// the target's size, takes the target and the equaliser counts as settled.
constexpr double kSnapDistance = 1e-12;

inline void snap(double& value, double target) noexcept
{
    if (std::fabs(value - target) <= kSnapDistance * std::max(1.0, std::fabs(target)))
        value = target;
}

template <class C>
inline void snapSet(C& current, const C& target) noexcept
{
    snap(current.b0, target.b0);
    snap(current.b1, target.b1);
    snap(current.b2, target.b2);
    snap(current.a1, target.a1);
    snap(current.a2, target.a2);
}

// Two filter sections side by side, one lane each: the pair runs with one
// instruction per step, each lane computed exactly as a lone double would be.
typedef double Pair __attribute__((vector_size(2 * sizeof(double))));

struct PairCoefficients
{
    Pair b0, b1, b2, a1, a2;
};
struct PairSection
{
    Pair x1, x2, y1, y2;
};

template <class C>
PairCoefficients coefficientPair(const C& first, const C& second) noexcept
{
    return {Pair{first.b0, second.b0}, Pair{first.b1, second.b1}, Pair{first.b2, second.b2},
            Pair{first.a1, second.a1}, Pair{first.a2, second.a2}};
}

template <class C>
void unpair(const PairCoefficients& p, C& first, C& second) noexcept
{
    first = {p.b0[0], p.b1[0], p.b2[0], p.a1[0], p.a2[0]};
    second = {p.b0[1], p.b1[1], p.b2[1], p.a1[1], p.a2[1]};
}

template <class S>
PairSection sectionPair(const S& first, const S& second) noexcept
{
    return {Pair{first.x1, second.x1}, Pair{first.x2, second.x2}, Pair{first.y1, second.y1},
            Pair{first.y2, second.y2}};
}

template <class S>
void unpair(const PairSection& p, S& first, S& second) noexcept
{
    first = {p.x1[0], p.x2[0], p.y1[0], p.y2[0]};
    second = {p.x1[1], p.x2[1], p.y1[1], p.y2[1]};
}

} // namespace

// Whether every coefficient and gain sits on its target: then nothing
// glides and the block runs the filters alone.
bool TSEEqualizer::settledOn(double lowTarget, double midTarget, double highTarget) const noexcept
{
    for (int s = 0; s < SetCount; ++s) {
        const Coefficients& c = m_current[s];
        const Coefficients& t = m_target[s];
        if (c.b0 != t.b0 || c.b1 != t.b1 || c.b2 != t.b2 || c.a1 != t.a1 || c.a2 != t.a2)
            return false;
    }
    return m_lowGain == lowTarget && m_midGain == midTarget && m_highGain == highTarget;
}

bool TSEEqualizer::isSettled() const noexcept
{
    return !m_dirty.load(std::memory_order_acquire) &&
           settledOn(m_lowGainTarget.load(std::memory_order_relaxed), m_midGainTarget.load(std::memory_order_relaxed),
                     m_highGainTarget.load(std::memory_order_relaxed));
}

// The low-pass and high-pass at the low crossover run as one pair (both
// take the input), then the high-pass and low-pass at the high crossover
// (the input and what lies above the low crossover). The block works on
// local copies: the output buffer could alias any member, which would make
// the compiler reload every coefficient and filter state after each sample.
template <bool Gliding>
void TSEEqualizer::filter(double* input, double* output, int count, double lowTarget, double midTarget,
                          double highTarget) noexcept
{
    const double e = m_smoothing;
    const PairCoefficients lowTargets = coefficientPair(m_target[LowPassLow], m_target[HighPassLow]);
    const PairCoefficients highTargets = coefficientPair(m_target[HighPassHigh], m_target[LowPassHigh]);
    PairCoefficients lowSet = coefficientPair(m_current[LowPassLow], m_current[HighPassLow]);
    PairCoefficients highSet = coefficientPair(m_current[HighPassHigh], m_current[LowPassHigh]);
    double lowGain = m_lowGain, midGain = m_midGain, highGain = m_highGain;
    // Lanes: {low-pass, high-pass} at the low crossover in sections 0/2 and
    // 1/3, {high-pass, low-pass} at the high one in 4/6 and 5/7.
    Section* s = m_sections;
    PairSection lowFirst = sectionPair(s[0], s[2]), lowSecond = sectionPair(s[1], s[3]);
    PairSection highFirst = sectionPair(s[4], s[6]), highSecond = sectionPair(s[5], s[7]);

    for (int i = 0; i < count; ++i) {
        const double x = input[i] + kDenormalOffset;
        input[i] = x;

        if (Gliding)
            glideSet(lowSet, lowTargets, e);
        const Pair lowBands = section(lowSet, lowSecond, section(lowSet, lowFirst, Pair{x, x}));
        const double low = lowBands[0], aboveLow = lowBands[1];

        if (Gliding)
            glideSet(highSet, highTargets, e);
        const Pair highBands = section(highSet, highSecond, section(highSet, highFirst, Pair{x, aboveLow}));
        const double high = highBands[0], mid = highBands[1];

        if (Gliding) {
            glide(lowGain, lowTarget, e);
            glide(midGain, midTarget, e);
            glide(highGain, highTarget, e);
        }
        output[i] = mid * midGain + high * highGain + low * lowGain;
    }

    unpair(lowFirst, s[0], s[2]);
    unpair(lowSecond, s[1], s[3]);
    unpair(highFirst, s[4], s[6]);
    unpair(highSecond, s[5], s[7]);
    if (Gliding) {
        unpair(lowSet, m_current[LowPassLow], m_current[HighPassLow]);
        unpair(highSet, m_current[HighPassHigh], m_current[LowPassHigh]);
        for (int c = 0; c < SetCount; ++c)
            snapSet(m_current[c], m_target[c]);
        snap(lowGain, lowTarget);
        snap(midGain, midTarget);
        snap(highGain, highTarget);
        m_lowGain = lowGain;
        m_midGain = midGain;
        m_highGain = highGain;
    }
}

void TSEEqualizer::process(double* input, double* output, int count)
{
    if (count <= 0)
        return;
    if (m_dirty.exchange(false, std::memory_order_acquire))
        design();
    const double lowTarget = m_lowGainTarget.load(std::memory_order_relaxed);
    const double midTarget = m_midGainTarget.load(std::memory_order_relaxed);
    const double highTarget = m_highGainTarget.load(std::memory_order_relaxed);

    // The whole block, without an early exit, so that the loop vectorises:
    // silence, the case that needs the answer soonest, is read whole anyway.
    bool loud = false;
    for (int i = 0; i < count; ++i)
        loud |= std::fabs(input[i]) > kSilenceLevel;
    if (loud) {
        m_silenceCounter = m_holdLength;
    } else if (m_silenceCounter < 1) {
        m_idle = true;
        std::fill(output, output + count, 0.0);
        return;
    } else {
        m_silenceCounter -= count;
    }

    if (m_idle) {
        // Nothing was heard while idle, so nothing needs to glide.
        for (int s = 0; s < SetCount; ++s)
            m_current[s] = m_target[s];
        m_lowGain = lowTarget;
        m_midGain = midTarget;
        m_highGain = highTarget;
        m_idle = false;
    }

    if (settledOn(lowTarget, midTarget, highTarget))
        filter<false>(input, output, count, lowTarget, midTarget, highTarget);
    else
        filter<true>(input, output, count, lowTarget, midTarget, highTarget);
}
