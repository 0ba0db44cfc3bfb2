#pragma once
// The tag-reader back end over the general fallback format (MP3, WMA, WAV,
// Ogg, FLAC): PCM from the format's reader, tags looked up by their names in
// each tag system (plain names, ID3v2.2 and v2.3 frames, Vorbis comments,
// Windows Media attributes).
//
// Used by one thread at a time, like every back end.

#include "media/AbstractReader.h"

#include <memory>

class FModAudioFormatReader;

class FMODReaderImpl : public AbstractReader
{
public:
    // Frames the analysis reads at most per call.
    static constexpr int kBlockFrames = 0x3ff00;

    FMODReaderImpl();
    ~FMODReaderImpl() override;
    FMODReaderImpl(const FMODReaderImpl&) = delete;
    FMODReaderImpl& operator=(const FMODReaderImpl&) = delete;

    bool open(const QString& path) override;
    void close() override;
    QString getField(int number) override;
    QString getTagValue(const QString&, int) override { return QString(); }
    QStringList list() override { return QStringList(); }
    bool isOpen() const override { return m_reader != nullptr; }
    int readPcm(float* left, float* right, int bytes) override;
    int channels() const override;
    int lengthMs() const override;
    juce::int64 lengthBytes() const override;
    int lengthSamples() const override;
    int bitsPerSample() const override;
    int sampleRate() const override;

private:
    std::unique_ptr<FModAudioFormatReader> m_reader;
    QString m_path;
    PcmBlockReader m_pcm;
};
