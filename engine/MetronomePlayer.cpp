#include "engine/MetronomePlayer.h"

MetronomePlayer::MetronomePlayer(EngineListener*, Device*) {}

void MetronomePlayer::setSamplePath(const juce::String& path)
{
    std::lock_guard<std::mutex> lock(m_pathLock);
    m_samplePath = path;
}

juce::String MetronomePlayer::samplePath() const
{
    std::lock_guard<std::mutex> lock(m_pathLock);
    return m_samplePath;
}

void MetronomePlayer::setBlockSize(int32_t) {}

void MetronomePlayer::start()
{
    m_active.store(true, std::memory_order_release);
}

void MetronomePlayer::stop()
{
    m_active.store(false, std::memory_order_release);
}

void MetronomePlayer::update(double, double, int32_t) noexcept {}

void MetronomePlayer::process(double*, double*, int32_t, double) noexcept {}

void MetronomePlayer::idle() {}
