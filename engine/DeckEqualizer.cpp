/*
 * Runs each channel through its own equaliser kernel and keeps the pair on equal settings. A
 * control change is checked, stored in an atomic and then handed to both kernels; a new sample
 * rate replays the stored values through the same apply steps. Gains stay in dB here and are
 * converted only on the way to the kernels.
 */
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
    // If 300 Hz is stored while 250 is being passed on, the second read finds 300 and the loop
    // goes round once more.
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
    // A gain has no unset state: the initial 0 dB is passed on like any other value.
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

void DeckEqualizer::setFrequency(std::atomic<double>& stored, KernelSetter set, double hz)
{
    // Written as a negation so that NaN is refused too.
    if (!(hz > 0.0))
        return;
    // The store comes first because applyFrequency reads its value from the atomic.
    stored.store(hz);
    applyFrequency(stored, set);
}

void DeckEqualizer::setGain(std::atomic<double>& stored, KernelSetter set, double decibels)
{
    // NaN never equals itself, so a stored one would keep the loop in applyGain from ending.
    if (!std::isfinite(decibels))
        return;
    stored.store(decibels);
    applyGain(stored, set);
}

void DeckEqualizer::setLowFrequency(double hz)
{
    setFrequency(m_lowFrequency, &TSEEqualizer::setLowFrequency, hz);
}

void DeckEqualizer::setHighFrequency(double hz)
{
    setFrequency(m_highFrequency, &TSEEqualizer::setHighFrequency, hz);
}

void DeckEqualizer::setLowGain(double decibels)
{
    setGain(m_lowGain, &TSEEqualizer::setLowGain, decibels);
}

void DeckEqualizer::setMidGain(double decibels)
{
    setGain(m_midGain, &TSEEqualizer::setMidGain, decibels);
}

void DeckEqualizer::setHighGain(double decibels)
{
    setGain(m_highGain, &TSEEqualizer::setHighGain, decibels);
}

void DeckEqualizer::setSampleRate(double rate)
{
    // The rate starts at 0, so the first positive one gets through.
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
