#include "engine/RecorderFeed.h"

RecorderFeed::RecorderFeed(EngineListener*) {}

void RecorderFeed::process(const double*, const double*, int32_t) noexcept {}

bool RecorderFeed::start()
{
    m_recording.store(true, std::memory_order_release);
    return true;
}

void RecorderFeed::stop()
{
    m_recording.store(false, std::memory_order_release);
}

void RecorderFeed::setFile(const juce::String& path)
{
    std::lock_guard<std::mutex> lock(m_fileLock);
    m_file = path;
}

juce::String RecorderFeed::file() const
{
    std::lock_guard<std::mutex> lock(m_fileLock);
    return m_file;
}

void RecorderFeed::setBlockSize(int32_t) {}

void RecorderFeed::setSampleRate(double rate) noexcept
{
    m_sampleRate.store(rate, std::memory_order_relaxed);
}

void RecorderFeed::idle() {}
