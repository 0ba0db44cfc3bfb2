// vesklin-fx: plays a track (or a generated 120 BPM drum loop) as a deck
// would, through one rack effect, and writes the result as a WAV file.
// Switch times let the effect and its button act at chosen seconds.
//
//   vesklin-fx --effect Repeat --knob 0.2 --on 4 --off 8 loop.wav out.wav
//   vesklin-fx --effect Brake --knob 0.6 --press 3 --release 6 out.wav

#include "effects/EffectDeckSource.h"
#include "effects/EffectFactory.h"
#include "effects/EffectNameTable.h"
#include "effects/Shuffle.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An off, press or release time below 0 means that the event does not happen; on starts at 0, so
// the effect runs from the first block unless told otherwise.
struct Options
{
    std::string effect, in, out;
    double bpm = 120.0, length = 16.0, knob = 0.5, mix = 1.0, on = 0.0, off = -1.0, press = -1.0, release = -1.0;
    bool triplets = false, send = false;
    unsigned seed = 1;
};

void usage()
{
    std::puts(
        "usage: vesklin-fx --effect NAME [options] [in.wav] out.wav\n"
        "  Plays in.wav (or a generated drum loop) as a deck at --bpm through one effect.\n"
        "  NAME: Strobe, Brake, Reverse, Beat-Reverse, Repeat, Re-Order (and any other built effect)\n"
        "  --bpm B        the track's tempo, for the effect's beat grid (120)\n"
        "  --length S     seconds to render (16; at most the file's length)\n"
        "  --knob K       the knob, 0 to 1 (0.5)\n"
        "  --mix M        dry/wet, 0 to 1 (1)\n"
        "  --on S --off S switch the effect on / off at these seconds (on at 0)\n"
        "  --press S --release S  hold the button between these seconds\n"
        "  --triplets     the master triplet mode\n"
        "  --seed N       the re-order generator's seed");
}

// The deck: plays the samples forwards, or backwards while the effect asks,
// and returns to where forward play would have reached.
class BufferDeck : public EffectDeckSource
{
public:
    // The samples are borrowed, not copied: main() declares the track before the deck so that it
    // is destroyed later.
    explicit BufferDeck(const juce::AudioBuffer<float>& b) : buffer(b) {}
    void syncReaderSpeed() override { reverse = true; }
    // Drops the backwards position in favour of the forward count. If 500 frames were played in
    // reverse from frame 2000, played is 1500 and normal 2500, and the next frame read is 2500.
    void resetReaderSpeed() override
    {
        if (reverse)
            played = normal;
        reverse = false;
    }
    void next(double& l, double& r)
    {
        const int n = buffer.getNumSamples();
        // The second addition and modulo bring negative remainders back into range, since reverse
        // play from near the start runs below 0: with 800 frames, -3 becomes 797.
        const long at = ((played % n) + n) % n;
        l = buffer.getSample(0, int(at));
        r = buffer.getSample(buffer.getNumChannels() > 1 ? 1 : 0, int(at));
        // Only played follows the direction; normal counts every frame delivered, which makes it
        // usable as the clock for the beat position.
        played += reverse ? -1 : 1;
        ++normal;
    }
    long normal = 0;  // where forward play would be

private:
    const juce::AudioBuffer<float>& buffer;
    long played = 0;
    bool reverse = false;
};

// Builds a stereo test track: a decaying 55 Hz kick on each beat, a 20 ms hat on each eighth and a
// steady tone that steps up each bar and starts over after four. Every part is computed from the
// sample number, so equal arguments give equal audio.
juce::AudioBuffer<float> drumLoop(double rate, double bpm, double seconds)
{
    const int n = int(rate * seconds);
    juce::AudioBuffer<float> b(2, n);
    const double beat = rate * 60.0 / bpm;
    for (int i = 0; i < n; ++i) {
        const double inBeat = std::fmod(i, beat);
        const double inEighth = std::fmod(i, beat / 2);
        const double kick = std::exp(-inBeat / (rate * 0.08)) * std::sin(2 * M_PI * 55.0 * inBeat / rate);
        // Two sines at unrelated rates multiplied together give a metallic tick without a random
        // generator. The gate is 882 samples long at 44.1 kHz.
        const double hat = (inEighth < rate * 0.02) ? 0.2 * std::sin(i * 1.7) * std::sin(i * 0.91) : 0.0;
        const double tone = 0.15 * std::sin(2 * M_PI * 220.0 * (1 + int(i / (beat * 4)) % 4 * 0.25) * i / rate);
        b.setSample(0, i, float(0.6 * kick + hat + tone));
        // Subtracting the hat here puts it in opposite phase to the left channel, so an effect
        // that mixes the channels to mono removes it audibly.
        b.setSample(1, i, float(0.6 * kick - hat + tone));
    }
    return b;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves past it. A missing one reads as an empty text, which
        // atof() turns into 0 and which leaves the effect name empty; the check after the loop
        // then catches a missing tempo or effect.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (a == "--effect") o.effect = value();
        else if (a == "--bpm") o.bpm = std::atof(value());
        else if (a == "--length") o.length = std::atof(value());
        else if (a == "--knob") o.knob = std::atof(value());
        else if (a == "--mix") o.mix = std::atof(value());
        else if (a == "--on") o.on = std::atof(value());
        else if (a == "--off") o.off = std::atof(value());
        else if (a == "--press") o.press = std::atof(value());
        else if (a == "--release") o.release = std::atof(value());
        else if (a == "--seed") o.seed = unsigned(std::atol(value()));
        else if (a == "--triplets") o.triplets = true;
        else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            usage();
            return 2;
        } else files.push_back(a);
    }
    // Written as !(bpm > 0) so that a NaN is refused too; the tempo is a divisor in the drum
    // loop's length and beat.
    if (o.effect.empty() || files.empty() || files.size() > 2 || !(o.bpm > 0.0)) {
        usage();
        return 2;
    }
    const int type = effectTypeForName(QString::fromStdString(o.effect));
    if (type == 0) {
        std::fprintf(stderr, "no effect named \"%s\"\n", o.effect.c_str());
        return 2;
    }

    double rate = 44100.0;
    juce::AudioBuffer<float> track;
    if (files.size() == 2) {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(files[0].c_str()));
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        if (!reader || reader->lengthInSamples <= 0) {
            std::fprintf(stderr, "cannot read %s\n", files[0].c_str());
            return 1;
        }
        rate = reader->sampleRate;
        // The default length of 16 s applies to files as well, so a longer track is cut to its
        // first 16 s unless --length says more.
        const int n = int(std::min<juce::int64>(reader->lengthInSamples, juce::int64(o.length * rate)));
        track.setSize(2, n);
        reader->read(&track, 0, n, 0, true, true);
    } else {
        track = drumLoop(rate, o.bpm, 8 * 240.0 / o.bpm);
    }

    vyr::ref_ptr<BufferDeck> deck(new BufferDeck(track));
    // The fields are filled by position, so this line depends on their order in EffectContext. The
    // null is the listener: this tool prints no slot texts.
    EffectContext context{0, -1, rate, nullptr, o.triplets, deck.get()};
    vyr::ref_ptr<Effect> fx = createEffect(type, context);
    if (!fx) {
        std::fprintf(stderr, "\"%s\" is not built yet\n", o.effect.c_str());
        return 1;
    }
    if (auto* shuffle = dynamic_cast<Shuffle*>(fx.get()))
        shuffle->setSeed(o.seed);
    fx->setParameterValue(0, o.knob);
    fx->setMix(o.mix);

    const juce::File outFile = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(files.back().c_str()));
    outFile.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream(outFile.createOutputStream());
    juce::WavAudioFormat wav;
    // A missing stream gives a missing writer, so one check covers both failures. Until release()
    // the unique_ptr owns the stream and closes it on the error path.
    std::unique_ptr<juce::AudioFormatWriter> writer(stream ? wav.createWriterFor(stream.get(), rate, 2, 16, {}, 0) : nullptr);
    if (!writer) {
        std::fprintf(stderr, "cannot write %s\n", files.back().c_str());
        return 1;
    }
    stream.release();  // the writer owns it now

    const int block = 512;
    // Counted in frames at the track's own rate. With the drum loop it can exceed the track: at
    // 140 BPM eight bars last 13.7 s, and the deck wraps round to fill 16 s.
    const long total = long(o.length * rate);
    std::vector<double> l(block), r(block);
    juce::AudioBuffer<float> out(2, block);
    bool enabled = false, pressed = false;
    for (long at = 0; at < total; at += block) {
        const int n = int(std::min<long>(block, total - at));
        const double seconds = at / rate;
        const bool wantOn = seconds >= o.on && (o.off < 0 || seconds < o.off);
        // Tested at the block's start, so a press shorter than a block can fall between two tests
        // and be skipped.
        const bool wantPress = o.press >= 0 && seconds >= o.press && (o.release < 0 || seconds < o.release);
        if (wantOn != enabled)
            fx->setEnabled(enabled = wantOn);
        if (wantPress != pressed)
            fx->setParameterButton(0, pressed = wantPress);
        fx->idle();
        fx->setTempo(o.bpm);
        // Frames become bars of four beats; one block at 120 BPM and 44.1 kHz advances the
        // position by about 0.0058. It is set before the deck is read, so it belongs to the
        // block's first frame.
        fx->setPosition(deck->normal * o.bpm / (60.0 * rate * 4.0));
        for (int i = 0; i < n; ++i)
            deck->next(l[i], r[i]);
        fx->process(l.data(), r.data(), n, false);
        for (int i = 0; i < n; ++i) {
            // An effect may push peaks beyond full scale; they are limited to it before the
            // conversion to 16 bits, so 1.3 is written as 1.0.
            out.setSample(0, i, float(std::clamp(l[i], -1.0, 1.0)));
            out.setSample(1, i, float(std::clamp(r[i], -1.0, 1.0)));
        }
        writer->writeFromAudioSampleBuffer(out, 0, n);
    }
    // The header gets its final sizes when the writer is destroyed, so the file is complete before
    // the line below reports it.
    writer.reset();
    std::printf("%s: %.1f s at %.0f Hz through \"%s\"\n", files.back().c_str(), total / rate, rate, o.effect.c_str());
    return 0;
}
