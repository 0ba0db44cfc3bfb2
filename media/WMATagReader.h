#pragma once
// The tag-reader back end for Windows Media audio (".wma"): PCM from the
// Windows Media format's reader and the header attributes it collected when
// it opened.
//
// Used by one thread at a time, like every back end.

#include "media/AbstractReader.h"

#include <memory>

class WMATagReaderPrivate;

class WMATagReader : public AbstractReader
{
public:
    WMATagReader();
    ~WMATagReader() override;
    WMATagReader(const WMATagReader&) = delete;
    WMATagReader& operator=(const WMATagReader&) = delete;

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
    std::unique_ptr<WMATagReaderPrivate> d;
};
