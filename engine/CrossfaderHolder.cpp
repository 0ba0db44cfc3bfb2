#include "engine/CrossfaderHolder.h"

CrossfaderHolder::CrossfaderHolder() = default;

void CrossfaderHolder::prepare(double, int32_t) {}

void CrossfaderHolder::setStyle(int32_t index)
{
    if (index < 0 || index >= StyleCount)
        return;
    m_current.store(index, std::memory_order_relaxed);
}

void CrossfaderHolder::setSideGains(double gainA, double gainB)
{
    m_gainA.store(gainA, std::memory_order_relaxed);
    m_gainB.store(gainB, std::memory_order_relaxed);
}

void CrossfaderHolder::setOption(int8_t option)
{
    m_option.store(option, std::memory_order_relaxed);
}

void CrossfaderHolder::setCurve(double curve)
{
    m_curve.store(curve, std::memory_order_relaxed);
}

void CrossfaderHolder::process(double* const sideA[2], double* const sideB[2], double* const out[2], int32_t count,
                               double phase, double beatsPerSample, bool) noexcept
{
    if (phase >= 0.0) {
        m_beatPhase = phase;
        m_beatsPerSample = beatsPerSample;
    }
    const double a = m_gainA.load(std::memory_order_relaxed);
    const double b = m_gainB.load(std::memory_order_relaxed);
    for (int c = 0; c < 2; ++c) {
        const double* x = sideA[c];
        const double* y = sideB[c];
        double* o = out[c];
        for (int32_t i = 0; i < count; ++i)
            o[i] = x[i] * a + y[i] * b;
    }
    m_beatPhase += double(count) * beatsPerSample;
}
