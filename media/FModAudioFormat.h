#pragma once
// The fallback decoder: every file the WAV, AIFF and AAC formats do not take
// (MP3, Ogg, FLAC, compressed WAV, ...), decoded through the FFmpeg decoder
// core, with the file's tags answered by name.
//
//   FModSystem system;                            // once per process, before any reader
//   FModAudioFormat format;
//   if (format.canHandleFile(file))
//       reader.reset(format.createReaderForFile(file));
//
// FModSystem is made and deleted on the main thread while no reader exists;
// readers reach it through FModSystem::instance() from any thread. Each reader
// is used by one thread at a time and shares no decoding state with others.

#include "media/DecoderAudioFormatReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <vector>

class FModSystem
{
public:
    // Sets the decoder libraries up for decoding only, logging errors only.
    // A failed set-up is logged and leaves the system unavailable.
    FModSystem();
    ~FModSystem();
    FModSystem(const FModSystem&) = delete;
    FModSystem& operator=(const FModSystem&) = delete;

    bool isAvailable() const noexcept { return _available; }
    // The process's system, or null before it is made and after it is deleted.
    static FModSystem* instance() noexcept { return s_instance.load(std::memory_order_acquire); }

private:
    bool _available = false;
    static std::atomic<FModSystem*> s_instance;
};

class FModAudioFormatReader;

class FModAudioFormat : public juce::AudioFormat
{
public:
    FModAudioFormat();
    ~FModAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    // Streams are not decoded by this format: null, the stream is left to the caller.
    juce::AudioFormatReader* createReaderFor(juce::InputStream*, bool) override { return nullptr; }
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

    // A reader for the file, or null when it cannot be opened, measured or decoded.
    virtual FModAudioFormatReader* createReaderForFile(const juce::File& file);
    virtual juce::AudioFormatReader* createReaderForStream(juce::InputStream*) { return nullptr; }
    virtual juce::AudioFormatWriter* createWriterForFile(const juce::File&, double, unsigned int, int,
                                                         const juce::StringPairArray&, int)
    {
        return nullptr;
    }
};

class FModAudioFormatReader : public DecoderAudioFormatReader
{
public:
    explicit FModAudioFormatReader(const juce::File& file);
    ~FModAudioFormatReader() override = default;
    FModAudioFormatReader(const FModAudioFormatReader&) = delete;
    FModAudioFormatReader& operator=(const FModAudioFormatReader&) = delete;

    // A read that fails closes the reader for good (sample rate 0), as a
    // damaged stream gives nothing more.
    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;
    // Reads at the current position; answers the frames delivered (0 at the
    // end of the track and after a failure).
    int readNextBlock(int** dest, int numSamples) override;

    // The text of the first tag of that name: ID3v1 fields ("TITLE", "ARTIST",
    // "ALBUM", "YEAR", "COMMENT", "TRACK", "GENRE"), ID3v2 frames by their
    // identifier ("TIT2", "TPE1", "COMM", ...), Vorbis comments by field name
    // (letter case ignored), Windows Media attributes ("WM/AlbumTitle",
    // "TITLE", "AUTHOR", "DESCRIPTION", ...). Empty when there is none.
    juce::String getTag(const juce::String& name);

    juce::int64 position() const noexcept { return _position; }

private:
    struct Tag
    {
        juce::String name;
        juce::String text;
        bool ignoreCase = false;
    };
    void loadTags();

    juce::File _file;
    juce::int64 _position = 0;
    std::vector<Tag> _tags;
    bool _tagsLoaded = false;
};
