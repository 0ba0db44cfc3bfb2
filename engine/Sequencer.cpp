#include "engine/Sequencer.h"

#include "engine/EngineListener.h"
#include "engine/EngineWrapper.h"
#include "engine/MidiBeatClockSender.h"

#include <juce_core/juce_core.h>

#include <cmath>

Sequencer::Sequencer(EngineListener* listener, EngineWrapper* wrapper) : m_listener(listener), m_engine(wrapper) {}

Sequencer::~Sequencer()
{
    stopObserving();
}

void Sequencer::advance()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    const double last = m_lastUpdateTime.exchange(now, std::memory_order_acq_rel);
    if (last < 0.0 || now <= last)
        return;
    // A beat is a quarter of a bar.
    const double bars = m_position.load(std::memory_order_relaxed)
                        + (now - last) * 0.25 * 0.001 * m_tempo.load(std::memory_order_relaxed) / 60.0;
    double position = bars - std::floor(bars);
    if (!(position >= 0.0 && position < 1.0))
        position = 0.0;
    m_position.store(position, std::memory_order_release);
}

void Sequencer::syncToMaster(int32_t masterDeck, double, double, double, double, double, bool)
{
    m_masterDeck.store(masterDeck, std::memory_order_release);
}

void Sequencer::setTempo(double tempo, double)
{
    if (tempo < 0.0 || tempo == m_tempo.load(std::memory_order_relaxed))
        return;
    m_tempo.store(tempo, std::memory_order_release);
}

void Sequencer::transport(int) {}

void Sequencer::clockTick(double, double) {}

void Sequencer::setClockSender(MidiBeatClockSender* sender)
{
    m_sender.store(sender, std::memory_order_release);
}

void Sequencer::setClockSourceDeck(int32_t deck, bool force)
{
    if (force || deck != m_clockSourceDeck.load(std::memory_order_acquire))
        m_clockSourceDeck.store(deck, std::memory_order_release);
}

void Sequencer::sendStop()
{
    if (MidiBeatClockSender* sender = m_sender.load(std::memory_order_acquire))
        sender->sendStop();
    m_running.store(false, std::memory_order_release);
}
