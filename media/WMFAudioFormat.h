#pragma once
// AAC audio in ".aac", ".mp4" and ".m4a" files: a reader over the FFmpeg
// decoder core that takes the file's first AAC stream and its tags (TagLib),
// and a writer that encodes PCM to AAC and tags the finished file.
//
//   WMFAudioFormat format;
//   if (format.canHandleFile(file))
//       reader.reset(format.createReaderForFile(file));   // null: not AAC, try the next format
//
// Each reader and writer is used by one thread at a time; nothing is shared.

#include "media/DecoderAudioFormatReader.h"
#include "platform/FfmpegEncoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

class WMFAudioFormatReader;
class WMFAudioFormatWriter;

class WMFAudioFormat : public juce::AudioFormat
{
public:
    WMFAudioFormat();
    ~WMFAudioFormat() override;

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

    virtual WMFAudioFormatReader* createReaderForFile(const juce::File& file);
    // A writer of 16-bit stereo or mono at 44100 or 48000 Hz; null otherwise
    // or when the file cannot be created.
    virtual WMFAudioFormatWriter* createWriterForFile(const juce::File& file, double sampleRate,
                                                      unsigned int channels, int bitsPerSample);
};

class WMFAudioFormatReader : public DecoderAudioFormatReader
{
public:
    // Opens the file's first AAC stream; isOpen() tells whether it succeeded.
    explicit WMFAudioFormatReader(const juce::File& file);
    ~WMFAudioFormatReader() override = default;
    WMFAudioFormatReader(const WMFAudioFormatReader&) = delete;
    WMFAudioFormatReader& operator=(const WMFAudioFormatReader&) = delete;

    bool isOpen() const noexcept { return sampleRate > 0.0; }

    // Reads at the current position; answers the frames delivered (0 at the
    // end and after a failure).
    int readNextBlock(int** dest, int numSamples) override;
    juce::int64 getDurationMs() const noexcept { return _durationMs; }

    juce::String getArtist() const { return metadataValues["Artist"]; }
    juce::String getTitle() const { return metadataValues["Title"]; }
    juce::String getAlbum() const { return metadataValues["Album"]; }
    juce::String getTrackNumber() const { return metadataValues["TrackNumber"]; }
    juce::String getBpm() const { return metadataValues["BPM"]; }
    juce::String getKey() const { return metadataValues["Key"]; }
    juce::String getGenre() const { return metadataValues["Genre"]; }
    juce::String getLength() const { return metadataValues["Length"]; }
    juce::String getComment() const { return metadataValues["Comment"]; }
    juce::String getType() const { return metadataValues["Type"]; }
    juce::String getBitrate() const { return metadataValues["Bitrate"]; }
    juce::String getYear() const { return metadataValues["Year"]; }
    juce::String getLabel() const { return metadataValues["Label"]; }
    juce::String getFileName() const { return metadataValues["FileName"]; }

private:
    void readTags(const juce::File& file);

    juce::int64 _position = 0;
    juce::int64 _durationMs = 0;
};

class WMFAudioFormatWriter : public juce::AudioFormatWriter
{
public:
    // Opens the encoder on the file; isOpen() tells whether it succeeded.
    WMFAudioFormatWriter(const juce::File& file, double sampleRate, unsigned int channels, int bitsPerSample);
    // Finishes the file when finishWriting() was not called.
    ~WMFAudioFormatWriter() override;
    WMFAudioFormatWriter(const WMFAudioFormatWriter&) = delete;
    WMFAudioFormatWriter& operator=(const WMFAudioFormatWriter&) = delete;

    bool isOpen() const noexcept { return _encoder.isOpen(); }

    // Samples are JUCE's 32-bit integers at full scale, as its writers take
    // them. False when encoding or writing failed.
    bool write(const int** samples, int numSamples) override;

    void setArtist(const juce::String& text) { _artist = text; }
    void setTitle(const juce::String& text) { _title = text; }
    void setAlbum(const juce::String& text) { _album = text; }
    void setTrackNumber(int number) { _trackNumber = number; }
    void setBpm(const juce::String& text) { _bpm = text; }
    void setKey(const juce::String& text) { _key = text; }
    void setGenre(const juce::String& text) { _genre = text; }
    void setDurationMs(juce::int64 ms) { _durationMs = ms; }
    void setComment(const juce::String& text) { _comment = text; }
    void setBitrateKbps(int kbps) { _bitrate = kbps; }
    void setYear(int year) { _year = year; }
    void setLabel(const juce::String& text) { _label = text; }

    // Completes the file, then writes the tags that are set. True only when
    // every step succeeded; a second call answers the first call's result.
    bool finishWriting();
    juce::int64 framesWritten() const noexcept { return _framesWritten; }

private:
    bool writeTags();

    FfmpegEncoder _encoder;
    std::vector<int32_t> _silence;
    juce::int64 _framesWritten = 0;
    juce::String _path;
    juce::String _artist, _title, _album;
    int _trackNumber = -1;
    juce::String _bpm, _key, _genre;
    juce::int64 _durationMs = -1;
    juce::String _comment;
    int _bitrate = -1;
    int _year = -1;
    juce::String _label;
    bool _finished = false;
    bool _finishResult = false;
    bool _writeFailed = false;
};
