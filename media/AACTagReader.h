#pragma once
// The tag-reader back end for AAC audio (".aac", ".mp4", ".m4a"): PCM from
// the AAC format's reader and the tag values it collected when it opened.
//
// Used by one thread at a time, like every back end.

#include "media/AbstractReader.h"

#include <memory>

class AACTagReaderPrivate;

class AACTagReader : public AbstractReader
{
public:
    AACTagReader();
    ~AACTagReader() override;
    AACTagReader(const AACTagReader&) = delete;
    AACTagReader& operator=(const AACTagReader&) = delete;

    bool open(const QString& path) override;
    void close() override;
    QString getField(int number) override;
    QString getTagValue(const QString&, int) override { return QString(); }
    QStringList list() override { return QStringList(); }
    bool isOpen() const override;
    int readPcm(float* left, float* right, int bytes) override;
    int channels() const override;
    int lengthMs() const override;
    juce::int64 lengthBytes() const override;
    int lengthSamples() const override;
    int bitsPerSample() const override;
    int sampleRate() const override;

private:
    std::unique_ptr<AACTagReaderPrivate> d;
};
