/*
 * Both inputs are summed, scaled by the input gain and sent as one value to the combs of both
 * channels; each channel's comb sum then passes through its all-passes in turn, and the two
 * results are cross-mixed into the outputs. The setters store raw values, which update() turns
 * into the working feedback, damping, input gain and wet shares that the sample loop reads, so a
 * changed setting is not heard until update() has run. The filter buffers carry the tail from one
 * call to the next.
 */
#include "effects/TSEReverb.h"

#include <cstdint>
#include <algorithm>
#include <cstring>

namespace {

const int CombLengths[TSEReverb::CombCount] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
const int AllpassLengths[TSEReverb::AllpassCount] = {556, 441, 341, 225};
constexpr int StereoSpread = 23;

// Zero and denormal values (exponent bits all zero) become 0.
inline float flush(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7f800000u) == 0 ? 0.0f : v;
}

}  // namespace

inline float TSEReverb::Comb::step(float x)
{
    const float out = flush(buffer[std::size_t(index)]);
    // A one-pole low-pass inside the loop: damp1 and damp2 add up to 1, so the lowest frequencies
    // pass at full level while treble fades faster with each trip round the comb.
    filterStore = flush(out * damp2 + filterStore * damp1);
    buffer[std::size_t(index)] = x + filterStore * feedback;
    if (++index >= int(buffer.size()))
        index = 0;
    return out;
}

inline float TSEReverb::Allpass::step(float x)
{
    const float b = flush(buffer[std::size_t(index)]);
    buffer[std::size_t(index)] = x + b * feedback;
    if (++index >= int(buffer.size()))
        index = 0;
    return b - x;
}

TSEReverb::TSEReverb(double sampleRate, EffectListener*, bool)
{
    const double scale = sampleRate * (1.0 / 44100.0);
    for (int ch = 0; ch < 2; ++ch) {
        const int spread = ch ? StereoSpread : 0;
        // Lengths are cut to whole samples, but to no less than 1, because step() reads the buffer
        // before it wraps the index. At 48 kHz 1116 becomes 1214, and 1239 on the right.
        for (int i = 0; i < CombCount; ++i)
            m_combs[ch][i].buffer.assign(std::size_t(std::max(1, int((CombLengths[i] + spread) * scale))), 0.0f);
        for (int i = 0; i < AllpassCount; ++i)
            m_allpasses[ch][i].buffer.assign(std::size_t(std::max(1, int((AllpassLengths[i] + spread) * scale))), 0.0f);
    }
    update();
    mute();
    setDamping(0.5f, true);
    setWidth(0.5f, true);
}

void TSEReverb::update()
{
    m_wet1 = m_wet * (m_width + 1.0f) * 0.5f;
    m_wet2 = m_wet * (1.0f - m_width) * 0.5f;
    // Frozen: feedback 1 without damping keeps the combs' content circulating at its level, and
    // gain 0 keeps new input out.
    if (m_mode >= 0.5f) {
        m_roomSize1 = 1.0f;
        m_damp1 = 0.0f;
        m_gain = 0.0f;
    } else {
        m_roomSize1 = m_roomSize;
        m_damp1 = m_damp;
        m_gain = 0.015f;
    }
    for (auto& channel : m_combs)
        for (Comb& c : channel) {
            c.feedback = m_roomSize1;
            c.damp1 = m_damp1;
            c.damp2 = 1.0f - m_damp1;
        }
}

void TSEReverb::mute()
{
    if (m_mode >= 0.5f)
        return;
    for (auto& channel : m_combs)
        for (Comb& c : channel)
            std::fill(c.buffer.begin(), c.buffer.end(), 0.0f);
    for (auto& channel : m_allpasses)
        for (Allpass& a : channel)
            std::fill(a.buffer.begin(), a.buffer.end(), 0.0f);
}

void TSEReverb::setParameters(double time, bool freeze)
{
    m_mode = freeze ? 1.0f : 0.0f;
    update();
    // Times from 0 to 1 give a feedback of 0.7 to 0.98, below 1 so that the tail dies away.
    m_roomSize = float(time) * 0.28f + 0.7f;
    update();
}

void TSEReverb::setDamping(float value, bool doUpdate)
{
    m_damp = value * 0.4f;
    if (doUpdate)
        update();
}

void TSEReverb::setWidth(float value, bool doUpdate)
{
    m_width = value;
    if (doUpdate)
        update();
}

void TSEReverb::processReplace(const float* inL, const float* inR, float* outL, float* outR, int count)
{
    for (int i = 0; i < count; ++i) {
        // The offset is inaudible but still a normal float, so silent input does not feed the
        // filters zeros.
        const float input = (inL[i] + inR[i]) * m_gain + 1e-30f;
        float sumL = 0.0f, sumR = 0.0f;
        for (int c = 0; c < CombCount; ++c) {
            sumL += m_combs[0][c].step(input);
            sumR += m_combs[1][c].step(input);
        }
        for (int a = 0; a < AllpassCount; ++a) {
            sumL = m_allpasses[0][a].step(sumL);
            sumR = m_allpasses[1][a].step(sumR);
        }
        outL[i] = inL[i] * m_dry + sumL * m_wet1 + sumR * m_wet2;
        outR[i] = inR[i] * m_dry + sumR * m_wet1 + sumL * m_wet2;
    }
}

void TSEReverb::process(const double* inL, const double* inR, double* outL, double* outR, int count)
{
    for (int done = 0; done < count;) {
        const int n = std::min(ChunkSize, count - done);
        for (int i = 0; i < n; ++i) {
            m_inL[i] = float(inL[done + i]);
            m_inR[i] = float(inR[done + i]);
        }
        processReplace(m_inL, m_inR, m_outL, m_outR, n);
        for (int i = 0; i < n; ++i) {
            outL[done + i] = m_outL[i];
            outR[done + i] = m_outR[i];
        }
        done += n;
    }
}
