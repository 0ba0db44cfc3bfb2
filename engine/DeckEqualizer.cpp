#include "engine/DeckEqualizer.h"

#include "media/AudioHelpers.h"

#include <cmath>

DeckEqualizer::DeckEqualizer() : m_left(new TSEEqualizer), m_right(new TSEEqualizer) {}

void DeckEqualizer::process(double* left, double* right, int count)
{
    if (left != nullptr)
        m_left->process(left, left, count);
    if (right != nullptr)
        m_right->process(right, right, count);
}

// Both the control thread's setter and setSampleRate's re-application pass a
// stored value on to the kernels. Reading it again after passing it on
// settles a race between the two: whichever store came last, its value is
// what the kernels keep.
void DeckEqualizer::applyFrequency(const std::atomic<double>& hz, KernelSetter set)
{
    double value = hz.load();
    if (!(value > 0.0))
        return; // never set: the kernels keep their own crossover
    for (;;) {
        ((*m_left).*set)(value);
        ((*m_right).*set)(value);
        const double again = hz.load();
        if (again == value)
            return;
        value = again;
    }
}

void DeckEqualizer::applyGain(const std::atomic<double>& decibels, KernelSetter set)
{
    double value = decibels.load();
    for (;;) {
        const double gain = decibelsToGain(value);
        ((*m_left).*set)(gain);
        ((*m_right).*set)(gain);
        const double again = decibels.load();
        if (again == value)
            return;
        value = again;
    }
}

void DeckEqualizer::setLowFrequency(double hz)
{
    if (!(hz > 0.0))
        return;
    m_lowFrequency.store(hz);
    applyFrequency(m_lowFrequency, &TSEEqualizer::setLowFrequency);
}

void DeckEqualizer::setHighFrequency(double hz)
{
    if (!(hz > 0.0))
        return;
    m_highFrequency.store(hz);
    applyFrequency(m_highFrequency, &TSEEqualizer::setHighFrequency);
}

void DeckEqualizer::setLowGain(double decibels)
{
    if (!std::isfinite(decibels))
        return;
    m_lowGain.store(decibels);
    applyGain(m_lowGain, &TSEEqualizer::setLowGain);
}

void DeckEqualizer::setMidGain(double decibels)
{
    if (!std::isfinite(decibels))
        return;
    m_midGain.store(decibels);
    applyGain(m_midGain, &TSEEqualizer::setMidGain);
}

void DeckEqualizer::setHighGain(double decibels)
{
    if (!std::isfinite(decibels))
        return;
    m_highGain.store(decibels);
    applyGain(m_highGain, &TSEEqualizer::setHighGain);
}

void DeckEqualizer::setSampleRate(double rate)
{
    if (!(rate > 0.0) || rate == m_sampleRate)
        return;
    m_sampleRate = rate;
    m_left->setSampleRate(rate);
    m_right->setSampleRate(rate);
    applyFrequency(m_lowFrequency, &TSEEqualizer::setLowFrequency);
    applyFrequency(m_highFrequency, &TSEEqualizer::setHighFrequency);
    applyGain(m_lowGain, &TSEEqualizer::setLowGain);
    applyGain(m_midGain, &TSEEqualizer::setMidGain);
    applyGain(m_highGain, &TSEEqualizer::setHighGain);
}
