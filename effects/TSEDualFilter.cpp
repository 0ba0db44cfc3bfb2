#include "effects/TSEDualFilter.h"

#include <algorithm>
#include <cmath>

namespace {
// Long enough to hide the step from the old filter's output to the new
// one's, short enough that the jump still sounds immediate.
constexpr double FadeSeconds = 0.005;
// Run over this much input, the new sections come close to where they
// would be had they run all along: at the default resonance what they would
// still owe to older input is at most 0.05 of its peak for the open filter,
// 0.22 for the 20 Hz low-pass at the knob's low end (whose whole output is
// small), and less elsewhere. With the resonance raised the 20 Hz settings
// ring for longer than this, and start a jump as if a little late.
constexpr double PastSeconds = 0.05;
// How far the new sections run through that input for each sample played:
// 50 ms is caught up within 4.5 ms, so that with the fade the jump is heard
// whole within 10 ms, and a buffer in which every slot jumps costs at most
// 14 times its steady work (the old filter, the fade and this), whatever the
// rate.
constexpr int PrimeStepsPerSample = 12;
}  // namespace

TSEDualFilter::TSEDualFilter(double sampleRate, EffectListener*, bool)
    : m_sampleRate(sampleRate > 0.0 ? sampleRate : 44100.0),
      m_glide(1.0 - std::exp(-1.0 / (0.003 * m_sampleRate))),
      m_fadeLength(std::max(1, int(std::lround(FadeSeconds * m_sampleRate)))), m_fadeDone(m_fadeLength),
      m_pastLength(std::max(1, int(std::lround(PastSeconds * m_sampleRate)))), m_past(new double[m_pastLength]())
{
}

// The analog second-order prototype, pre-warped to the frequency and mapped
// by the bilinear transform.
TSEDualFilter::Coefficients TSEDualFilter::design(double frequency, double q, bool highPass) const noexcept
{
    if (!std::isfinite(frequency))
        frequency = 20.0;
    if (!(q > 0.0) || !std::isfinite(q))
        q = highPass ? 0.707 : 0.85;
    // Below 0.49 of the rate, where the pre-warp stays finite and the
    // sections stable.
    frequency = std::clamp(frequency, 1.0, 0.49 * m_sampleRate);
    const double k = 1.0 / std::tan(M_PI * frequency / m_sampleRate);
    const double kk = k * k;
    const double a0 = 1.0 + k / q + kk;
    Coefficients c;
    if (highPass) {
        c.b0 = kk / a0;
        c.b1 = -2.0 * kk / a0;
        c.b2 = kk / a0;
    } else {
        c.b0 = 1.0 / a0;
        c.b1 = 2.0 / a0;
        c.b2 = 1.0 / a0;
    }
    c.a1 = (2.0 - 2.0 * kk) / a0;
    c.a2 = (1.0 - k / q + kk) / a0;
    return c;
}

void TSEDualFilter::updateCoefficients() noexcept
{
    m_stages[LowPass].target = design(m_lowPassFrequency, lowPassQ(), false);
    m_stages[HighPass].target = design(m_highPassFrequency, highPassQ(), true);
}

namespace {

inline bool sameCoefficients(const TSEDualFilter::Coefficients& a, const TSEDualFilter::Coefficients& b) noexcept
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

inline void glide(TSEDualFilter::Coefficients& c, const TSEDualFilter::Coefficients& t, double g) noexcept
{
    c.b0 -= (c.b0 - t.b0) * g;
    c.b1 -= (c.b1 - t.b1) * g;
    c.b2 -= (c.b2 - t.b2) * g;
    c.a1 -= (c.a1 - t.a1) * g;
    c.a2 -= (c.a2 - t.a2) * g;
}

}  // namespace

double TSEDualFilter::run(Stage& hp, Stage& lp, double x) noexcept
{
    for (Section& s : hp.sections) {
        const Coefficients& c = hp.current;
        const double y = c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2 + 1e-30;
        s.x2 = s.x1;
        s.x1 = x;
        s.y2 = s.y1;
        s.y1 = y;
        x = y;
    }
    for (Section& s : lp.sections) {
        const Coefficients& c = lp.current;
        const double y = c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2;
        s.x2 = s.x1;
        s.x1 = x;
        s.y2 = s.y1;
        s.y1 = y;
        x = y;
    }
    return x;
}

void TSEDualFilter::startPriming(int heard) noexcept
{
    Stage* stages[2] = {&m_primed[HighPass], &m_primed[LowPass]};
    for (int i : {HighPass, LowPass}) {
        stages[i]->current = m_stages[i].target;
        stages[i]->target = m_stages[i].target;
        for (Section& s : stages[i]->sections)
            s = Section();
    }
    // Before the kernel's first sample the input was silence, which leaves
    // sections at rest where they are.
    m_primeBacklog = std::min(heard, m_pastLength);
    m_primeRead = m_pastWrite - m_primeBacklog;
    if (m_primeRead < 0)
        m_primeRead += m_pastLength;
    m_priming = true;
}

void TSEDualFilter::process(const double* input, double* output, int count) noexcept
{
    Stage& hp = m_stages[HighPass];
    Stage& lp = m_stages[LowPass];
    long long steps = 0;
    // A jump asked for while the last one runs in is still owed once that
    // one has taken over, though the snap flag may be gone by then (the knob
    // back in the range that glides): gliding there from a far filter rings.
    if (m_priming && m_snap &&
        (!sameCoefficients(m_primed[HighPass].target, hp.target) ||
         !sameCoefficients(m_primed[LowPass].target, lp.target)))
        m_jumpOwed = true;
    for (int i = 0; i < count; ++i) {
        // While the new sections run in, the old filter keeps its
        // coefficients: they are what its histories fit.
        if (!m_priming) {
            if (m_snap || m_jumpOwed) {
                m_jumpOwed = false;
                if (!sameCoefficients(hp.current, hp.target) || !sameCoefficients(lp.current, lp.target))
                    startPriming(m_heard + i);
            } else {
                glide(hp.current, hp.target, m_glide);
                glide(lp.current, lp.target, m_glide);
            }
        }
        const double x = input[i];
        m_past[m_pastWrite] = x;
        if (++m_pastWrite == m_pastLength)
            m_pastWrite = 0;
        double y = 0.0;
        bool promoted = false;
        if (m_priming) {
            ++m_primeBacklog;
            double newest = 0.0;
            for (int step = 0; step < PrimeStepsPerSample && m_primeBacklog > 0; ++step) {
                newest = run(m_primed[HighPass], m_primed[LowPass], m_past[m_primeRead]);
                ++steps;
                if (++m_primeRead == m_pastLength)
                    m_primeRead = 0;
                --m_primeBacklog;
            }
            // Caught up with this sample, the new sections take over once the
            // last fade is over; until then they keep pace with the input.
            if (m_primeBacklog == 0 && m_fadeDone >= m_fadeLength) {
                m_fadeFrom[HighPass] = hp;
                m_fadeFrom[LowPass] = lp;
                // They bring the coefficients they ran in with, but the
                // targets stay the latest: a setting that came meanwhile is
                // glided to, or jumped to by the next run-in, never dropped.
                for (int s : {HighPass, LowPass}) {
                    m_stages[s].current = m_primed[s].current;
                    for (int k = 0; k < 2; ++k)
                        m_stages[s].sections[k] = m_primed[s].sections[k];
                }
                m_fadeDone = 0;
                m_priming = false;
                promoted = true;
                y = newest;
            }
        }
        if (!promoted) {
            y = run(hp, lp, x);
            ++steps;
        }
        if (m_fadeDone < m_fadeLength) {
            const double old = run(m_fadeFrom[HighPass], m_fadeFrom[LowPass], x);
            ++steps;
            // Raised cosine, so the blend adds no slope of its own at either end.
            const double w = 0.5 * (1.0 + std::cos(M_PI * double(m_fadeDone) / double(m_fadeLength)));
            y += (old - y) * w;
            ++m_fadeDone;
        }
        output[i] = y;
    }
    m_steps += steps;
    m_heard = std::min(m_pastLength, m_heard + count);
}
