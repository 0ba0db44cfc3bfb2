#pragma once
// The tag-reader back end for AAC audio (".aac", ".mp4", ".m4a"): PCM from
// the AAC format's reader and the tag values it collected when it opened.
//
// Used by one thread at a time, like every back end.

#include "media/FormatReaderBackEnd.h"
#include "media/WMFAudioFormat.h"

class AACTagReader : public FormatReaderBackEnd<WMFAudioFormat, WMFAudioFormatReader>
{
public:
    AACTagReader();
    ~AACTagReader() override;

    QString getField(int number) override;
    int lengthMs() const override;
    juce::int64 lengthBytes() const override;
    int lengthSamples() const override;
};
