#pragma once
// A track as the tag reader sees it: opened by path, answering tag fields by
// number (0 artist ... 15 file name, see TagReader) and, for the back ends
// over the audio formats, handing out its PCM as float buffers in playing
// order.
//
//   FMODReaderImpl reader;
//   if (reader.open(path) && reader.isOpen())
//       while (int got = reader.readPcm(left, right, frames)) ...
//
// A back end belongs to the thread that uses its TagReader; none is safe to
// share between threads.

#include <juce_core/juce_core.h>

#include <QString>
#include <QStringList>

#include <vector>

class DecoderAudioFormatReader;

class AbstractReader
{
public:
    virtual ~AbstractReader();

    // False when this back end does not take the file; then whatever file
    // it held before is still open.
    virtual bool open(const QString& path) = 0;
    virtual void close() = 0;
    virtual QString getField(int number) = 0;
    virtual QString getTagValue(const QString& key, int index) = 0;
    virtual QStringList list() = 0;
    // True while PCM can be read.
    virtual bool isOpen() const = 0;
    // Reads on from where the last call stopped: at most frames frames into
    // left and, when given, right (full scale is 1.0). Answers the frames
    // delivered, never more than asked; 0 at the end. Frames, not bytes: at
    // depths such as 12 or 20 bits a byte count does not give them back.
    virtual int readPcm(float* left, float* right, int frames) = 0;
    virtual int channels() const = 0;
    virtual int lengthMs() const = 0;
    // 64 bits: a long mix at 16-bit stereo passes 2^31 bytes after 3.4 hours.
    // Lengths that their type cannot hold read as 0, no length.
    virtual juce::int64 lengthBytes() const = 0;
    virtual int lengthSamples() const = 0;
    virtual int bitsPerSample() const = 0;
    virtual int sampleRate() const = 0;
};

// The text conversions between the media layer (juce::String) and the
// library's text type, always through UTF-8.
QString toQString(const juce::String& text);
juce::String toJuceString(const QString& text);
// The file of a path as given; a relative path is taken from the working folder.
juce::File fileOfPath(const QString& path);

// A track's length in the units the readers answer, range-checked: a
// negative, undefined or too large length (a damaged or hostile header can
// claim billions of frames) gives 0, no length, so the track is refused
// wherever a length is needed.
int checkedFrameCount(juce::int64 frames);
int checkedLengthMs(juce::int64 frames, double sampleRate);
juce::int64 checkedLengthBytes(juce::int64 frames, int bitsPerSample, int channels);

// The sequential PCM read that the back ends over the audio formats share:
// integer samples from the reader's own position, converted to float.
class PcmBlockReader
{
public:
    // As AbstractReader::readPcm: answers the frames delivered.
    int read(DecoderAudioFormatReader& reader, float* left, float* right, int frames);

private:
    std::vector<int> m_left;
    std::vector<int> m_right;
};
