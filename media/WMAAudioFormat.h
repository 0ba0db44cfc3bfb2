#pragma once
// Windows Media audio (".wma") for the decks and the tag readers, decoded
// through the FFmpeg decoder core, and the Windows Media header attributes of
// any tagged file, read through TagLib.
//
//   WMAAudioFormat format;                        // one per decision, on the stack
//   if (format.canHandleFile(file))               // remembers the file
//       reader.reset(format.createReaderForStream(file.createInputStream().release()));
//
// A format object and its readers are used by one thread at a time; nothing is
// shared between readers.

#include "media/DecoderAudioFormatReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

class WMAAudioFormatReader;

class WMAAudioFormat : public juce::AudioFormat
{
public:
    WMAAudioFormat();
    ~WMAAudioFormat() override;

    // Remembers the file for createReaderForStream, then checks the extension.
    bool canHandleFile(const juce::File& file) override;
    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    // The stream is owned by the call: deleted with a refused reader.
    juce::AudioFormatReader* createReaderFor(juce::InputStream* stream, bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

    virtual WMAAudioFormatReader* createReaderForFile(const juce::File& file);
    // A reader for the file last passed to canHandleFile, keeping the stream.
    virtual WMAAudioFormatReader* createReaderForStream(juce::InputStream* stream);
    virtual juce::AudioFormatWriter* createWriterForFile(const juce::File&, double, unsigned int, int,
                                                         const juce::StringPairArray&, int)
    {
        return nullptr;
    }

private:
    juce::File _lastFile;
};

class WMAAudioFormatReader : public DecoderAudioFormatReader
{
public:
    // Opens the file; a file that cannot be decoded, holds video, or has no
    // audio leaves the sample rate 0 (the format then refuses the reader).
    WMAAudioFormatReader(const juce::File& file, juce::InputStream* input);
    ~WMAAudioFormatReader() override = default;
    WMAAudioFormatReader(const WMAAudioFormatReader&) = delete;
    WMAAudioFormatReader& operator=(const WMAAudioFormatReader&) = delete;

    // Reads at the next-block position and moves it on by numSamples whether
    // or not the read succeeded; answers numSamples, or 0 after a failure.
    int readNextBlock(int** dest, int numSamples) override;
    juce::String getMetadataValue(const juce::String& key) const { return metadataValues[key]; }

private:
    void readTags(const juce::File& file);

    juce::int64 _nextBlock = 0;
};

// The nine header attributes the track-metadata reader shows, by index:
// "Title", "WM/AlbumTitle", "Author", "WM/Genre", "Description",
// "WM/TrackNumber", "WM/BeatsPerMinute", "Bitrate", "WM/Year". Windows Media
// files answer their own attributes; other tagged files (MP3, WAV, ...) the
// matching fields of their tags. Stateless.
class WMHeaderAttributes
{
public:
    WMHeaderAttributes() = default;

    // Fills all nine texts. False, texts untouched, when the file cannot be
    // opened or carries no tags.
    bool read(const juce::String& path, juce::String texts[9]) const;
    // Fills only the genre (3) and the tempo (6).
    bool readGenreAndBpm(const juce::String& path, juce::String texts[9]) const;

private:
    bool readInto(const juce::String& path, juce::String texts[9], bool genreAndBpmOnly) const;
};
