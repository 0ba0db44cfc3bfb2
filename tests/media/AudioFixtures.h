#pragma once
// Audio files generated for the media tests: stereo sines (440 Hz left,
// 660 Hz right) encoded with the FFmpeg libraries in each format the program
// plays, kept in a temporary folder for the test process.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fixtures {

constexpr int kRate = 44100;
constexpr int kFrames = 110250;      // 2.5 s
constexpr double kLeftHz = 440.0;
constexpr double kRightHz = 660.0;
constexpr double kAmplitude = 0.5;

struct Format
{
    const char* name;       // test label
    const char* extension;  // with the dot
    const char* codec;      // encoder
    int bits;               // integer depth of the source samples
    int64_t bitRate;
    bool lossless;
    int codecFrame;         // frames per codec frame (length tolerance)
    const char* readerName; // the format name of the reader the program's order picks
};

const std::vector<Format>& allFormats();
const Format& format(const std::string& name);

// A sample of the given depth, left-justified in 32 bits as the readers deliver it.
inline int32_t leftJustify(int32_t value, int bits)
{
    return static_cast<int32_t>(static_cast<uint32_t>(value) << (32 - bits));
}

// The source samples of one channel, left-justified 32-bit at the given depth.
std::vector<int32_t> sine(double hz, int frames, int bits);

// Writes the stereo fixture of a format (once per process) and answers its path.
std::string file(const Format& f);
// Encodes the given channels into path with a format's codec.
bool encode(const std::string& path, const Format& f, const std::vector<const std::vector<int32_t>*>& channels);
// A file with a video stream before (or after) an AAC or WMA audio stream.
bool writeWithVideo(const std::string& path, const char* container, const char* videoCodec, const char* audioCodec,
                    bool videoFirst);

std::string tempDir();
// A copy of the file's first part: a fraction of it (below 1) or a byte count.
std::string copyTruncated(const std::string& path, double keep, const std::string& newName);
// A whole copy of a file, and of a format's stereo fixture, under newName.
std::string copyAs(const std::string& path, const std::string& newName);
std::string copyOf(const std::string& formatName, const std::string& newName);
std::string writeRandom(const std::string& name, size_t bytes, unsigned seed);
// A FLAC file of any depth libFLAC takes (4 to 32 bits; FFmpeg's encoder
// writes only 16 and 24): the channels' samples are integers at that depth.
std::string flacOfDepth(const std::string& name, int bits, const std::vector<std::vector<int32_t>>& channels);

// Opens a file with the first reader that takes it, in the deck loader's
// order: WAV, AIFF, Windows Media (".wma" only), AAC/M4A, then the fallback.
std::unique_ptr<juce::AudioFormatReader> openInProgramOrder(const std::string& path);

// Whole-file decode through a reader: one vector per channel.
std::vector<std::vector<int32_t>> readAll(juce::AudioFormatReader& reader, int64_t start, int frames);

// Frequency of a sine from its zero crossings, and its level in dB full scale.
double frequency(const std::vector<int32_t>& x, int from, int count, double rate);
double levelDb(const std::vector<int32_t>& x, int from, int count);

} // namespace fixtures
