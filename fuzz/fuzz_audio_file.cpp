// Audio files as every file in a music folder meets the program: the
// library's tag reader opens the file, answers its tag fields and runs the
// whole analysis (decoding, tempo, overview, analysis files), and the deck's
// readers, in the deck's order, read samples at its start, middle and end.
//
// Input: one byte that picks the file name's extension (the readers choose
// by it), then the file.
#include "FuzzSupport.h"

#include "media/AudioReaderFactory.h"
#include "media/FModAudioFormat.h"
#include "media/PeakFileStore.h"
#include "media/TagReader.h"

#include <QFile>

#include <array>
#include <memory>

namespace {

const std::array<const char*, 8> Extensions = {".wav", ".flac", ".ogg", ".mp3", ".m4a", ".wma", ".aiff", ".aac"};

void readAround(juce::AudioFormatReader& reader)
{
    constexpr int Frames = 2048;
    if (reader.numChannels == 0 || reader.numChannels > 8)
        return;
    std::vector<std::vector<int>> channels(reader.numChannels, std::vector<int>(Frames));
    std::vector<int*> dest;
    for (auto& c : channels)
        dest.push_back(c.data());
    const juce::int64 length = reader.lengthInSamples;
    for (juce::int64 start : {juce::int64(0), length / 2, length - Frames / 2, juce::int64(-100)})
        reader.read(dest.data(), int(dest.size()), start, Frames, false);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    static FModSystem decoders;
    PeakFileStore::makeInstance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QString path = fuzz::scratchPath(QStringLiteral("track") + QLatin1String(Extensions[data[0] % Extensions.size()]));
    if (!fuzz::writeFile(path, data + 1, size - 1))
        return 0;

    {
        TagReader reader{vyr::ref_ptr<StateMap>(nullptr)};
        if (reader.open(path, true, true)) {
            for (int field = 0; field < 16; ++field)
                reader.getField(field);
            reader.buildZad(nullptr);
            reader.close();
        }
    }
    if (std::unique_ptr<juce::AudioFormatReader> reader{createAudioReader(juce::String::fromUTF8(path.toUtf8().constData()))})
        readAround(*reader);

    QFile::remove(path + QStringLiteral(".zad"));
    QFile::remove(path + QStringLiteral(".xml"));
    QFile::remove(path);
    return 0;
}
