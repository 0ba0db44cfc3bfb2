#include "engine/Device.h"

#include "engine/EngineListener.h"

#include <algorithm>

Device::Device(Key key, EngineListener* listener, LocationControl* /*locations*/, ZorletTimer* timer)
    : TimeReceiver(key, timer), m_listener(listener), m_timerRef(timer)
{
}

Device::~Device()
{
    stopObserving();
}

void Device::process(const ChannelPair& /*master*/, const ChannelPairs& /*external*/, const ChannelPair& /*cue*/,
                     const ChannelPairs& /*lineIn*/, const ChannelPairs& /*controlIn*/, int32_t /*numFrames*/,
                     int32_t& masterDeck, double& tempo, double& /*barPhase*/, double& /*nextPointTempo*/,
                     double& /*nextPointDistance*/, bool& /*masterJogHeld*/)
{
    // No deck leads: the beat clock keeps its own tempo and position.
    masterDeck = -1;
    tempo = -1.0;
}

void Device::prepare(double sampleRate, int32_t maxBlockSize)
{
    m_prepareCount.fetch_add(1, std::memory_order_acq_rel);
    if (maxBlockSize > m_maxBlockSize.load(std::memory_order_relaxed))
        m_maxBlockSize.store(maxBlockSize, std::memory_order_release);
    m_sampleRate.store(sampleRate, std::memory_order_release);
}

void Device::idle()
{
}

void Device::tick(double, double, ZorletTimer*)
{
}

void Device::markLoadedDecksChanged()
{
    // No deck has a song loaded.
}

void Device::setInternalMixer(bool internal)
{
    m_internalMixer.store(internal, std::memory_order_release);
}

void Device::setMetronomeSamplePath(const std::string& utf8Path)
{
    std::lock_guard<std::mutex> lock(m_metronomeMutex);
    m_metronomeSamplePath = QString::fromStdString(utf8Path);
}

QString Device::metronomeSamplePath() const
{
    std::lock_guard<std::mutex> lock(m_metronomeMutex);
    return m_metronomeSamplePath;
}

void Device::stateChanged(Property*)
{
}
