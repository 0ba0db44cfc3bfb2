#pragma once
// The tag-reader back end that reads tags and audio properties through
// TagLib for every file TagLib knows. It delivers no PCM: the tag reader
// takes it when only the tags are wanted.
//
// Used by one thread at a time, like every back end.

#include "media/AbstractReader.h"

#include <memory>

namespace TagLib {
class FileRef;
}

class TagLibReaderImpl : public AbstractReader
{
public:
    TagLibReaderImpl();
    ~TagLibReaderImpl() override;
    TagLibReaderImpl(const TagLibReaderImpl&) = delete;
    TagLibReaderImpl& operator=(const TagLibReaderImpl&) = delete;

    // Opening the file that is already open reads nothing again.
    bool open(const QString& path) override;
    void close() override;
    QString getField(int number) override;
    QString getTagValue(const QString&, int) override { return QString(); }
    QStringList list() override { return QStringList(); }
    bool isOpen() const override { return false; }
    int readPcm(float*, float*, int) override { return 0; }
    int channels() const override;
    int lengthMs() const override { return 0; }
    juce::int64 lengthBytes() const override { return 0; }
    int lengthSamples() const override { return 0; }
    // The file's sample size where its format has one (FLAC, WAV, AIFF,
    // MP4, ASF), otherwise 0.
    int bitsPerSample() const override;
    int sampleRate() const override;

private:
    QString m_path;
    std::unique_ptr<TagLib::FileRef> m_file;
};
