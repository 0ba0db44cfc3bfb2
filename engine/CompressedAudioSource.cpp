#include "engine/CompressedAudioSource.h"

#include "engine/TrackFolderWork.h"

#include "media/AudioReaderFactory.h"
#include "media/DecoderAudioFormatReader.h"

#include <QDebug>

CompressedAudioSource::CompressedAudioSource(const QString& path) : m_path(path) {}

CompressedAudioSource::~CompressedAudioSource()
{
    // A reader closes its file as it goes, and on a share that stopped
    // answering the close waits too: the readers go on the track's own
    // thread, so whoever lets go of the track last (the main thread, often)
    // never waits on its folder.
    auto readers = std::make_shared<std::map<std::thread::id, std::shared_ptr<juce::AudioFormatReader>>>();
    {
        std::lock_guard<std::mutex> hold(m_readersLock);
        readers->swap(m_readers);
    }
    if (readers->empty())
        return;
    TrackFolderWork::post(juce::String::fromUTF8(m_path.toUtf8().constData()), "closing it",
                          [readers] { readers->clear(); });
}

std::shared_ptr<juce::AudioFormatReader> CompressedAudioSource::threadReader()
{
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> hold(m_readersLock);
        auto found = m_readers.find(self);
        if (found != m_readers.end())
            return found->second;
    }
    try {
        const juce::String path = juce::String::fromUTF8(m_path.toUtf8().constData());
        std::shared_ptr<juce::AudioFormatReader> reader(createAudioReader(path));
        if (!reader)
            return nullptr;
        if (auto* decoder = dynamic_cast<DecoderAudioFormatReader*>(reader.get()))
            decoder->prepareToRead(ReadBlockFrames);
        std::lock_guard<std::mutex> hold(m_readersLock);
        m_readers[self] = reader;
        return reader;
    } catch (...) {
        qWarning("!! Exception thrown while trying to create reader !!");
        return nullptr;
    }
}

int CompressedAudioSource::read(int startFrame, int frameCount, float* left, float* right)
{
    if (frameCount <= 0)
        return 0;
    std::shared_ptr<juce::AudioFormatReader> reader = threadReader();
    if (!reader)
        return 0;
    readFloatFrames(*reader, startFrame, frameCount, left, right);
    return frameCount;
}
