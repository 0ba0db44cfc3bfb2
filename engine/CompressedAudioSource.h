#pragma once
// An AudioSource over any audio file the decks play, decoded through the
// reader that createAudioReader picks. Every reading thread gets a reader of
// its own on its first read, prepared for blocks of up to 88200 frames.
//
//   vyr::ref_ptr<AudioSource> source(new CompressedAudioSource(path));  // opens nothing yet
//   source->read(0, 44100, left, right);
//
// Threads: read may run on several threads at once (one reader each); the
// source is built before it is shared. Its readers close their files on the
// track's own thread (TrackFolderWork), after the source went.

#include "engine/AudioSource.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <thread>

class CompressedAudioSource : public AudioSource, public virtual vyr::refcounted
{
public:
    // The block-size hint every reader is given before its first read.
    static constexpr int ReadBlockFrames = 88200;

    explicit CompressedAudioSource(const QString& path);
    ~CompressedAudioSource() override;
    CompressedAudioSource(const CompressedAudioSource&) = delete;
    CompressedAudioSource& operator=(const CompressedAudioSource&) = delete;

    // Without a reader for this thread (the file could not be opened) nothing
    // is written and 0 is answered; otherwise frameCount frames, those past
    // the end of the track silent.
    int read(int startFrame, int frameCount, float* left, float* right) override;

    const QString& path() const noexcept { return m_path; }

private:
    // This thread's reader, made on first use; null when it cannot be made.
    std::shared_ptr<juce::AudioFormatReader> threadReader();

    std::mutex m_readersLock;   // the map only, never held while decoding
    std::map<std::thread::id, std::shared_ptr<juce::AudioFormatReader>> m_readers;
    const QString m_path;
};
