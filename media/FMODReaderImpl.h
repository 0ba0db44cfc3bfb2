#pragma once
// The tag-reader back end over the general fallback format (MP3, WMA, WAV,
// Ogg, FLAC): PCM from the format's reader, tags looked up by their names in
// each tag system (plain names, ID3v2.2 and v2.3 frames, Vorbis comments,
// Windows Media attributes).
//
// Used by one thread at a time, like every back end.

#include "media/FModAudioFormat.h"
#include "media/FormatReaderBackEnd.h"

class FMODReaderImpl : public FormatReaderBackEnd<FModAudioFormat, FModAudioFormatReader>
{
public:
    // Frames the analysis reads at most per call.
    static constexpr int kBlockFrames = 0x3ff00;

    FMODReaderImpl();
    ~FMODReaderImpl() override;

    bool open(const QString& path) override;
    QString getField(int number) override;
    int lengthMs() const override;
    juce::int64 lengthBytes() const override;
    int lengthSamples() const override;
};
