// vesklin-xfade: mixes two audio files through the mixer's crossfader and
// each side's deck equaliser, as the engine does, into a WAV file, so that
// every crossfader style can be heard on real music.
//
//   vesklin-xfade [options] <side A file> <side B file> <output.wav>
//
// Without --position the fader sweeps from side A to side B over the
// output's length. The cut styles follow --bpm with the beat starting at the
// first frame.

#include "engine/CrossfaderHolder.h"
#include "engine/DeckEqualizer.h"
#include "media/FModAudioFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Also the largest block the crossfader is prepared for and the length of each side's buffers, so
// no pass may hand over more frames than this. The fader sweep moves once per block, so the value
// sets how fine its steps are too.
constexpr int kBlock = 256;

const char* const kUsage =
    "usage: vesklin-xfade [options] <side A file> <side B file> <output.wav>\n"
    "  --style N          crossfader style 0..11 (default 0):\n"
    "                     0 standard, 1 low-high filter, 2 mid filter, 3 strong morph,\n"
    "                     4 gentle morph, 5 cut 1/8, 6 cut 1/16-3/16, 7 cut 1/16,\n"
    "                     8 duck, 9 band duck, 10 halo, 11 fast bass\n"
    "  --invert           the style's inversion option\n"
    "  --curve C          the standard style's curve 0..1 (default 0.5)\n"
    "  --position X       a fixed fader position 0..1 (default: sweep from A to B)\n"
    "  --bpm T            tempo for the cut styles (default 120)\n"
    "  --triplet          triplet divisions for the cut styles\n"
    "  --eq-a L,M,H       side A's band gains in dB (default 0,0,0)\n"
    "  --eq-b L,M,H       side B's band gains in dB\n"
    "  --crossovers LO,HI equaliser crossovers in Hz (default 250,5000)\n"
    "  --seconds S        stop after S seconds (default: the shorter file)\n";

// Answers the exit code for a failure, so main can print and leave in a single return statement.
int fail(const std::string& message)
{
    std::fprintf(stderr, "vesklin-xfade: %s\n", message.c_str());
    return 2;
}

// %g leaves out trailing zeros, so the limits in an error line read 999 and 0.001 instead of
// 999.000000 and 0.001000.
std::string text(double x)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", x);
    return buffer;
}

// The whole text has to be a number: "12x" stops at the x and is refused, and so is an empty text,
// where end stays at the start. strtod also takes "inf" and "nan", which isfinite turns away. out
// is written even when the answer is false.
bool parseNumber(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(out);
}

// "a,b,c" into exactly n numbers.
bool parseList(const char* text, double* out, int n)
{
    // The count is checked before anything is stored, but a bad number later in the list leaves
    // the earlier ones already written to out. The parser ends with an error then, so such a
    // half-filled list is not used.
    juce::StringArray parts = juce::StringArray::fromTokens(juce::String(text), ",", "");
    if (parts.size() != n)
        return false;
    // Each part is trimmed first, so a quoted "-26, 0, 6" reads the same as -26,0,6.
    for (int i = 0; i < n; ++i)
        if (!parseNumber(parts[i].trim().toRawUTF8(), out[i]))
            return false;
    return true;
}

struct Options
{
    int style = 0;
    bool invert = false;
    double curve = 0.5;
    // Negative stands for a sweep. --position accepts 0 to 1, so the user can't enter this value
    // by hand.
    double position = -1.0;
    double bpm = 120.0;
    bool triplet = false;
    // First index: side A or B. Second index: low, mid and high band, in the order the lists are
    // typed.
    double eq[2][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
    double crossovers[2] = {250.0, 5000.0};
    // Negative means no limit; --seconds itself starts at 0.001.
    double seconds = -1.0;
    std::string files[3];
};

// Empty when the options are sound, else what is wrong.
std::string parse(int argc, char** argv, Options& o)
{
    int file = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Reads the argument after the option into out and checks its range. i moves on only when
        // the value is good, so that the loop doesn't take the value for an option or a file; on
        // failure the returned text ends the parse.
        auto value = [&](double& out, double low, double high) -> std::string {
            if (i + 1 >= argc || !parseNumber(argv[i + 1], out) || out < low || out > high)
                return a + " needs a number from " + text(low) + " to " + text(high);
            ++i;
            return {};
        };
        std::string error;
        double number = 0.0;
        if (a == "--style") {
            // The number is read as a double and compared with its whole part: 2.5 becomes style
            // 2, differs from 2.0 and is refused, while "2.0" passes. The upper limit follows the
            // holder's own count of styles.
            error = value(number, 0, CrossfaderHolder::kStyleCount - 1);
            o.style = int(number);
            if (error.empty() && number != double(o.style))
                error = "--style needs a whole number";
        } else if (a == "--invert") {
            o.invert = true;
        } else if (a == "--curve") {
            error = value(o.curve, 0.0, 1.0);
        } else if (a == "--position") {
            error = value(o.position, 0.0, 1.0);
        } else if (a == "--bpm") {
            error = value(o.bpm, 1.0, 999.0);
        } else if (a == "--triplet") {
            o.triplet = true;
        } else if (a == "--seconds") {
            error = value(o.seconds, 0.001, 86400.0);
        } else if (a == "--eq-a" || a == "--eq-b") {
            double* gains = o.eq[a == "--eq-a" ? 0 : 1];
            if (i + 1 >= argc || !parseList(argv[i + 1], gains, 3))
                error = a + " needs three gains in dB, such as -26,0,6";
            // Stepping over the list here is what lets it begin with a minus sign: -26,0,6 never
            // reaches the unknown option test below.
            ++i;
        } else if (a == "--crossovers") {
            // The frequencies are looked at only once both have been read. 250,5000 passes;
            // 5000,250 and 0,5000 are refused.
            if (i + 1 >= argc || !parseList(argv[i + 1], o.crossovers, 2) || !(o.crossovers[0] > 0.0)
                || !(o.crossovers[1] > o.crossovers[0]))
                error = "--crossovers needs two rising frequencies in Hz, such as 250,5000";
            ++i;
        } else if (a == "--help" || a == "-h") {
            // Not an error but a word main compares with; the arguments after it are not looked
            // at.
            return "help";
        } else if (!a.empty() && a[0] == '-') {
            error = "unknown option " + a;
        } else if (file < 3) {
            // Files fill the slots in the order given, side A, side B, output, and options may
            // stand between them.
            o.files[file++] = a;
        } else {
            error = "more than three files given";
        }
        if (!error.empty())
            return error;
    }
    return file == 3 ? std::string() : "three files are needed";
}

// Tries the registered JUCE formats first and the FMod one for what they refuse. The answer is
// null when neither opens the file, or when the reader has no usable rate or channel.
std::unique_ptr<juce::AudioFormatReader> openReader(juce::AudioFormatManager& formats, FModAudioFormat& fallback,
                                                    const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (!reader)
        reader.reset(fallback.createReaderForFile(file));
    // main divides by the rate and Side::read needs at least one channel, so such a reader counts
    // as not opened.
    if (reader && (reader->sampleRate <= 0.0 || reader->numChannels < 1))
        reader.reset();
    return reader;
}

// One side: its reader, its equaliser and one block of double samples.
struct Side
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    DeckEqualizer eq;
    juce::AudioBuffer<float> floats{2, kBlock};
    std::vector<double> left = std::vector<double>(kBlock), right = std::vector<double>(kBlock);
    // Points into the two vectors, so it has to be declared after them, and they must not be
    // resized later.
    double* ptr[2] = {left.data(), right.data()};

    void read(juce::int64 at, int n)
    {
        // A mono file fills just the first float channel, which is then copied to both sides; a
        // file with more channels gives its first two.
        const bool mono = reader->numChannels == 1;
        reader->read(&floats, 0, n, at, true, !mono);
        for (int i = 0; i < n; ++i) {
            left[size_t(i)] = floats.getSample(0, i);
            right[size_t(i)] = floats.getSample(mono ? 0 : 1, i);
        }
        // The equaliser works in place, so ptr leads to the equalised samples when the crossfader
        // reads them.
        eq.process(left.data(), right.data(), n);
    }
};

} // namespace

int main(int argc, char** argv)
{
    Options o;
    const std::string error = parse(argc, argv, o);
    // Asked-for help goes to stdout with exit code 0; a mistake prints the same text to stderr and
    // ends with 2.
    if (error == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!error.empty()) {
        std::fputs(kUsage, stderr);
        return fail(error);
    }

    // Declared ahead of the formats and the readers, and so destroyed after them.
    FModSystem decoders;
    FModAudioFormat fallback;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    Side sides[2];
    for (int s = 0; s < 2; ++s) {
        // A relative name is taken from the working directory; an absolute one is used as it is.
        const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(o.files[s].c_str()));
        sides[s].reader = openReader(formats, fallback, file);
        if (!sides[s].reader)
            return fail(o.files[s] + ": cannot be opened as audio");
    }
    const double rate = sides[0].reader->sampleRate;
    // Nothing here resamples: both sides are read at the same frame index, so with unequal rates
    // one of them would play at the wrong speed.
    if (sides[1].reader->sampleRate != rate)
        return fail(o.files[1] + " runs at " + std::to_string(int(sides[1].reader->sampleRate)) + " Hz and "
                    + o.files[0] + " at " + std::to_string(int(rate)) + " Hz: both sides need the same rate");
    // The shorter side sets the length. With files of 200 s and 180 s at 44100 Hz that is 7938000
    // frames, and --seconds 10 cuts it to 441000.
    juce::int64 frames = std::min(sides[0].reader->lengthInSamples, sides[1].reader->lengthInSamples);
    if (o.seconds > 0.0)
        frames = std::min(frames, juce::int64(o.seconds * rate));
    if (frames <= 0)
        return fail("nothing to mix: a file is empty");

    const juce::File outFile =
        juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(o.files[2].c_str()));
    // JUCE's file stream opens an existing file at its end, so an old output has to go first or
    // the new WAV would be appended to it.
    outFile.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream(outFile.createOutputStream());
    if (!stream || stream->failedToOpen())
        return fail(o.files[2] + ": cannot be written");
    juce::WavAudioFormat wav;
    // Two channels of 24 bits. The writer takes the stream over only when it is made, so the
    // unique_ptr keeps it until the check below has passed.
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 2, 24, {}, 0));
    if (!writer)
        return fail(o.files[2] + ": cannot be written as WAV");
    stream.release(); // the writer owns it now

    for (Side& side : sides) {
        side.eq.setLowFrequency(o.crossovers[0]);
        side.eq.setHighFrequency(o.crossovers[1]);
        side.eq.setSampleRate(rate);
    }
    for (int s = 0; s < 2; ++s) {
        sides[s].eq.setLowGain(o.eq[s][0]);
        sides[s].eq.setMidGain(o.eq[s][1]);
        sides[s].eq.setHighGain(o.eq[s][2]);
    }

    CrossfaderHolder crossfader;
    crossfader.prepare(rate, kBlock);
    crossfader.setCurve(o.curve);
    crossfader.setOption(o.invert ? 1 : 0);
    // A sweep starts fully on side A, with gains 1 and 0; --position 0.25 gives 0.75 and 0.25 and
    // stays there.
    const double start = o.position >= 0.0 ? o.position : 0.0;
    crossfader.setSideGains(1.0 - start, start);
    crossfader.setStyle(o.style);

    // At 120 BPM and 44100 Hz this is 120 / 2646000, one beat in 22050 frames.
    const double beatsPerSample = o.bpm / (rate * 60.0);
    std::vector<float> outLeft(kBlock), outRight(kBlock);
    std::vector<double> mixLeft(kBlock), mixRight(kBlock);
    double* mix[2] = {mixLeft.data(), mixRight.data()};
    const float* outs[2] = {outLeft.data(), outRight.data()};

    for (juce::int64 at = 0; at < frames; at += kBlock) {
        // The last block may be short: 600 frames go through as 256, 256 and 88.
        const int n = int(std::min<juce::int64>(kBlock, frames - at));
        if (o.position < 0.0) {
            // The position is that of the block's first frame, so 1024 frames give 0, 0.25, 0.5
            // and 0.75; the sweep ends one step short of side B.
            const double x = double(at) / double(frames);
            crossfader.setSideGains(1.0 - x, x);
        }
        sides[0].read(at, n);
        sides[1].read(at, n);
        // The phase is the fraction of the beat at the block's start: frame 33024 at 22050 frames
        // a beat lies 1.498 beats in, so 0.498 is passed.
        crossfader.process(sides[0].ptr, sides[1].ptr, mix, n, std::fmod(double(at) * beatsPerSample, 1.0),
                           beatsPerSample, o.triplet);
        for (int i = 0; i < n; ++i) {
            outLeft[size_t(i)] = float(mixLeft[size_t(i)]);
            outRight[size_t(i)] = float(mixRight[size_t(i)]);
        }
        if (!writer->writeFromFloatArrays(outs, 2, n))
            return fail(o.files[2] + ": writing failed");
    }
    // Deleting the writer completes the WAV header and closes the file, which has to happen before
    // success is reported.
    writer.reset();
    std::printf("%s: %.1f s at %d Hz, style %d%s\n", o.files[2].c_str(), double(frames) / rate, int(rate), o.style,
                o.invert ? " inverted" : "");
    return 0;
}
