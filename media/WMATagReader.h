#pragma once
// The tag-reader back end for Windows Media audio (".wma"): PCM from the
// Windows Media format's reader and the header attributes it collected when
// it opened.
//
// Used by one thread at a time, like every back end.

#include "media/FormatReaderBackEnd.h"
#include "media/WMAAudioFormat.h"

class WMATagReader : public FormatReaderBackEnd<WMAAudioFormat, WMAAudioFormatReader>
{
public:
    WMATagReader();
    ~WMATagReader() override;

    QString getField(int number) override;
    int lengthMs() const override;
    juce::int64 lengthBytes() const override;
    int lengthSamples() const override;
};
