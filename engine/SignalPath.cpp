#include "engine/SignalPath.h"

#include "engine/Device.h"
#include "engine/EngineListener.h"
#include "media/AudioHelpers.h"

#include <juce_core/juce_core.h>

SignalPath::SignalPath(int deckIndex, EngineListener* listener, Device* device, int, ZorletTimer*)
    : m_deck(deckIndex), m_listener(listener), m_device(device)
{
}

SignalPath::~SignalPath() = default;

void SignalPath::prepare(int32_t maxBlockSize)
{
    if (maxBlockSize > m_preparedBlockSize.load(std::memory_order_relaxed))
        m_preparedBlockSize.store(maxBlockSize, std::memory_order_relaxed);
}

void SignalPath::setSampleRate(double rate)
{
    m_sampleRate.store(rate, std::memory_order_relaxed);
}

void SignalPath::process(double* left, double* right, const float*, const float*, int32_t count) noexcept
{
    // The input passes as it came; a deck on cue is heard there before its fader.
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->feedCue(m_deck, m_pfl.load(std::memory_order_relaxed), left, right, count, 0, tempo(), false);
}

void SignalPath::idle() {}

void SignalPath::load(const juce::String&, bool) {}

void SignalPath::reload(const juce::String&) {}

void SignalPath::setTimecodeChannel(int input, int, int, int)
{
    m_timecodeChannel.store(input, std::memory_order_relaxed);
}

void SignalPath::setExternalControl(bool on, bool, bool autoRelative)
{
    m_externalControl.store(on, std::memory_order_relaxed);
    m_autoRelative.store(autoRelative, std::memory_order_relaxed);
}

void SignalPath::setExternalControlEventsEnabled(bool) {}

void SignalPath::setAutoRelativeSpeed(bool) {}

void SignalPath::setSkipProtection(bool on)
{
    m_skipProtection.store(on, std::memory_order_relaxed);
}

void SignalPath::setGain(double decibels)
{
    m_gain.store(decibelsToGain(decibels), std::memory_order_relaxed);
}

void SignalPath::setPfl(bool on)
{
    m_pfl.store(on, std::memory_order_relaxed);
    if (vyr::ref_ptr<Device> device = m_device.lock()) {
        if (on)
            device->addCueSource(m_deck);
        else
            device->removeCueSource(m_deck);
    }
}

void SignalPath::setLineInput(bool)
{
    // Without a deck source only the line clock's defaults are set.
    double unset = -1.0;
    m_lineTempo.compare_exchange_strong(unset, 120.0, std::memory_order_relaxed);
    unset = -1.0;
    m_lineClockOrigin.compare_exchange_strong(unset, juce::Time::getMillisecondCounterHiRes(),
                                              std::memory_order_relaxed);
}

void SignalPath::copyDeckFrom(int deck)
{
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->copyDeck(deck, m_deck);
}

void SignalPath::setMasterDeck(bool on)
{
    if (on)
        m_following.store(false, std::memory_order_relaxed);
    m_master.store(on, std::memory_order_relaxed);
}

double SignalPath::barPhase(bool, bool* outOfRange) const
{
    if (outOfRange)
        *outOfRange = false;
    return 0.0;
}
