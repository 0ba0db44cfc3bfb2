#pragma once
// The part every tag-reader back end over one audio format shares: opening a
// file through the format, handing out its PCM, and the sample format numbers
// straight from the format's reader. Each back end adds its tags and how its
// format knows the track's length.
//
//   class AACTagReader : public FormatReaderBackEnd<WMFAudioFormat, WMFAudioFormatReader> { ... };
//
// Used by one thread at a time, like every back end.

#include "media/AbstractReader.h"

#include <memory>

template <class Format, class Reader>
class FormatReaderBackEnd : public AbstractReader
{
public:
    FormatReaderBackEnd() = default;
    FormatReaderBackEnd(const FormatReaderBackEnd&) = delete;
    FormatReaderBackEnd& operator=(const FormatReaderBackEnd&) = delete;

    // A file the format does not take leaves the earlier file open; one it
    // takes but cannot open leaves the back end closed.
    bool open(const QString& path) override
    {
        Format format;
        const juce::File file = fileOfPath(path);
        if (!format.canHandleFile(file))
            return false;
        close();
        m_reader.reset(format.createReaderForFile(file));
        if (!m_reader)
            return false;
        m_path = path;
        return true;
    }

    void close() override
    {
        m_reader.reset();
        m_path.clear();
    }

    QString getTagValue(const QString&, int) override { return QString(); }
    QStringList list() override { return QStringList(); }
    bool isOpen() const override { return m_reader != nullptr; }

    int readPcm(float* left, float* right, int frames) override
    {
        if (!m_reader)
            return 0;
        return m_pcm.read(*m_reader, left, right, frames);
    }

    int channels() const override { return m_reader ? int(m_reader->numChannels) : 0; }
    int bitsPerSample() const override { return m_reader ? int(m_reader->bitsPerSample) : 0; }
    int sampleRate() const override { return m_reader ? int(m_reader->sampleRate) : 0; }

protected:
    std::unique_ptr<Reader> m_reader;
    // The path the open file was opened by; empty while closed.
    QString m_path;

private:
    PcmBlockReader m_pcm;
};
