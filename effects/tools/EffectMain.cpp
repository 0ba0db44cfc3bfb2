// vesklin-fx: plays an audio file (or a generated 120 BPM drum loop) as a
// deck would, through one rack effect, into a WAV file, so that each effect
// can be heard on real music: knob held or swept, the effect and its button
// switched at chosen seconds, and Reverse really playing the deck backwards.
//
//   vesklin-fx --effect Phaser --knob 0 --knob-end 1 --button in.flac out.wav
//   vesklin-fx --effect Repeat --knob 0.2 --on 4 --off 8 loop.wav out.wav
//   vesklin-fx --effect Brake --knob 0.6 --press 3 --release 6 out.wav
//
// The master effect settings keep their defaults; the slot's texts (knob
// label and value, delay length) are printed when they change.

#include "effects/Effect.h"
#include "effects/EffectDeckSource.h"
#include "effects/EffectFactory.h"
#include "effects/EffectListener.h"
#include "effects/EffectNameTable.h"
#include "effects/Shuffle.h"
#include "media/FModAudioFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Frames per process() call, and also the grain of the timed switches, which are tested once per
// block. At 44.1 kHz a block lasts 11.6 ms, so --press 3 (frame 132300) acts at the next block
// start, frame 132608.
constexpr int kBlock = 512;

const char* const kUsage =
    "usage: vesklin-fx [options] [<input file>] <output.wav>\n"
    "  Plays the input (any decodable file; without one a generated drum loop at --bpm)\n"
    "  as a deck through one rack effect.\n"
    "  --effect NAME    the rack effect (default Dual-Filter): Reverb, Flanger, Delay, Dual-Filter,\n"
    "                   Distortion, Phaser, Strobe, Brake, Reverse, Beat-Reverse, Repeat, Re-Order,\n"
    "                   Resonator, Compressor, Feedback\n"
    "  --knob X         the knob 0..1 (default 0.5)\n"
    "  --knob-end X     sweep the knob from --knob to X over the output\n"
    "  --button         the effect's button held throughout\n"
    "  --press S --release S  hold the button between these seconds instead\n"
    "  --on S --off S   switch the effect on / off at these seconds (on at 0)\n"
    "  --extra E        the slot's extra parameter (default: the effect's own; Delay: a tap in ms)\n"
    "  --mix M          dry/wet 0..1 (default 1)\n"
    "  --send           send mode instead of insert\n"
    "  --bpm T          the track's tempo, for the effect's beat grid (default 120)\n"
    "  --triplet        the master triplet switch\n"
    "  --seconds S      seconds to render (default: the whole file; 16 for the drum loop)\n"
    "  --seed N         the re-order generator's seed (default 1)\n";

int fail(const std::string& message)
{
    std::fprintf(stderr, "vesklin-fx: %s\n", message.c_str());
    return 2;
}

// True only if the whole text is one finite number: an empty text leaves end at its start, "0.5x"
// leaves a rest behind, and "nan", "inf" or an overflowing 1e999 fail the last test. out is
// written even when the result is false.
bool parseNumber(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(out);
}

// A time or knobEnd of -1 means "not given". parse() accepts nothing below 0 for these, so the
// mark cannot collide with a user's value. The extra parameter may be negative, which is why it
// needs its own flag.
struct Options
{
    QString effect = QStringLiteral("Dual-Filter");
    double knob = 0.5;
    double knobEnd = -1.0;
    bool button = false;
    double press = -1.0;
    double release = -1.0;
    double on = 0.0;
    double off = -1.0;
    bool hasExtra = false;
    double extra = 0.0;
    double mix = 1.0;
    bool send = false;
    double bpm = 120.0;
    bool triplet = false;
    double seconds = -1.0;
    double seed = 1.0;
    std::vector<std::string> files;
};

// Fills o from the arguments and returns an empty string on success, "help" when the usage was
// asked for, or the message for the first mistake. After a mistake o is only partly filled and
// must not be used.
std::string parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Reads the number after the current option and steps past it only when it is valid and in
        // range. Since the next argument is taken as it is, a negative number such as "--extra
        // -12" is not mistaken for an option.
        auto value = [&](double& out, double low, double high) -> std::string {
            if (i + 1 >= argc || !parseNumber(argv[i + 1], out) || out < low || out > high)
                return a + " needs a number from " + std::to_string(low) + " to " + std::to_string(high);
            ++i;
            return {};
        };
        std::string error;
        if (a == "--effect") {
            if (i + 1 >= argc)
                return "--effect needs a name";
            o.effect = QString::fromUtf8(argv[++i]);
        } else if (a == "--knob") {
            error = value(o.knob, 0.0, 1.0);
        } else if (a == "--knob-end") {
            error = value(o.knobEnd, 0.0, 1.0);
        } else if (a == "--button") {
            o.button = true;
        } else if (a == "--press") {
            error = value(o.press, 0.0, 86400.0);
        } else if (a == "--release") {
            error = value(o.release, 0.0, 86400.0);
        } else if (a == "--on") {
            error = value(o.on, 0.0, 86400.0);
        } else if (a == "--off") {
            error = value(o.off, 0.0, 86400.0);
        } else if (a == "--extra") {
            error = value(o.extra, -64.0, 100000.0);
            o.hasExtra = true;
        } else if (a == "--mix") {
            error = value(o.mix, 0.0, 1.0);
        } else if (a == "--send") {
            o.send = true;
        } else if (a == "--bpm") {
            error = value(o.bpm, 1.0, 999.0);
        } else if (a == "--triplet" || a == "--triplets") {
            o.triplet = true;
        } else if (a == "--seconds" || a == "--length") {
            error = value(o.seconds, 0.001, 86400.0);
        } else if (a == "--seed") {
            error = value(o.seed, 0.0, 4294967295.0);
        } else if (a == "--help" || a == "-h") {
            return "help";
        } else if (!a.empty() && a[0] == '-') {
            // This test comes after the known options and before the file names, so a mistyped
            // option is reported instead of becoming an output file. A file whose name starts with
            // a dash has to be given as "./-name.wav".
            error = "unknown option " + a;
        } else if (o.files.size() < 2) {
            o.files.push_back(a);
        } else {
            error = "more than two files given";
        }
        if (!error.empty())
            return error;
    }
    // The last file is the output, so a single name means "no input" and selects the drum loop.
    return o.files.empty() ? "an output file is needed" : std::string();
}

// Prints each slot text once it differs from the last of its kind.
class PrintingListener : public EffectListener
{
public:
    StateMap* stateMap() const noexcept override { return nullptr; }
    void effectDelayLengthChanged(int, int, double beats) override { std::printf("delay length: %g beats\n", beats); }
    void effectKnobLabelChanged(int, int, const std::string& t) override { show(0, "knob", t); }
    void effectKnobToolTipChanged(int, int, const std::string&) override {}
    void effectKnobValueChanged(int, int, const std::string& t) override { show(1, "value", t); }
    void effectButtonLabelChanged(int, int, const std::string& t) override { show(2, "button", t); }
    void effectButtonToolTipChanged(int, int, const std::string&) override {}

private:
    // kind picks the slot in m_last, so label, value and button text are compared separately. An
    // empty text is dropped without being remembered: "A", "", "A" prints one line.
    void show(int kind, const char* name, const std::string& t)
    {
        if (t.empty() || t == m_last[kind])
            return;
        m_last[kind] = t;
        std::printf("%s: %s\n", name, t.c_str());
    }
    std::string m_last[3];
};

// The deck: plays the samples forwards, or backwards while the effect asks,
// and returns to where forward play would have reached.
class BufferDeck : public EffectDeckSource
{
public:
    // Only a reference is kept, so the buffer must outlive the deck and must not be resized while
    // it plays.
    explicit BufferDeck(const juce::AudioBuffer<float>& b) : m_buffer(b) {}
    void syncReaderSpeed() override { m_reverse = true; }
    // Jumps to the place forward play would have reached. After 1000 frames forwards and 300
    // backwards m_played is 700 and normal is 1300, so play goes on at 1300. Without a preceding
    // reversal the two are equal already.
    void resetReaderSpeed() override
    {
        if (m_reverse)
            m_played = normal;
        m_reverse = false;
    }
    void next(double& l, double& r)
    {
        const long n = m_buffer.getNumSamples();
        // Wraps the position in both directions, so the track repeats at either end. C++ keeps the
        // sign in %, hence the added n: with 1000 frames, position -1 becomes 999. The buffer must
        // hold at least one frame.
        const long at = ((m_played % n) + n) % n;
        l = m_buffer.getSample(0, int(at));
        r = m_buffer.getSample(m_buffer.getNumChannels() > 1 ? 1 : 0, int(at));
        m_played += m_reverse ? -1 : 1;
        ++normal;
    }
    long normal = 0;  // where forward play would be

private:
    const juce::AudioBuffer<float>& m_buffer;
    long m_played = 0;
    bool m_reverse = false;
};

// Kick on every beat, hats on the eighths and a tone changing each bar.
juce::AudioBuffer<float> drumLoop(double rate, double bpm, double seconds)
{
    const int n = int(rate * seconds);
    juce::AudioBuffer<float> b(2, n);
    // Samples per beat, 22050 at 120 BPM and 44.1 kHz. It stays fractional, so tempos that do not
    // divide evenly do not drift from the effect's beat grid.
    const double beat = rate * 60.0 / bpm;
    for (int i = 0; i < n; ++i) {
        const double inBeat = std::fmod(i, beat);
        const double inEighth = std::fmod(i, beat / 2);
        // The phase counts from the beat, so each kick starts at a zero crossing and sounds the
        // same; its level falls to about 37% in 80 ms.
        const double kick = std::exp(-inBeat / (rate * 0.08)) * std::sin(2 * M_PI * 55.0 * inBeat / rate);
        const double hat = (inEighth < rate * 0.02) ? 0.2 * std::sin(i * 1.7) * std::sin(i * 0.91) : 0.0;
        // The bar number modulo 4 raises the pitch in quarter steps: 220, 275, 330 and 385 Hz,
        // then from the start again.
        const double tone = 0.15 * std::sin(2 * M_PI * 220.0 * (1 + int(i / (beat * 4)) % 4 * 0.25) * i / rate);
        // The levels 0.6, 0.2 and 0.15 add up to 0.95 at most, so the loop itself stays below full
        // scale. The hat's sign is flipped on the right, which makes it the only stereo part of
        // the loop.
        b.setSample(0, i, float(0.6 * kick + hat + tone));
        b.setSample(1, i, float(0.6 * kick - hat + tone));
    }
    return b;
}

// Reads the whole input (up to the seconds asked for) into memory: the deck
// must be able to play it backwards.
std::string readTrack(const Options& o, juce::AudioBuffer<float>& track, double& rate)
{
    FModSystem decoders;
    FModAudioFormat fallback;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // getChildFile() returns an absolute path unchanged, so relative and absolute names both work.
    const juce::File inFile =
        juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(o.files[0].c_str()));
    // The built-in formats get the first try; the fallback is asked only when none of them
    // recognises the file.
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(inFile));
    if (!reader)
        reader.reset(fallback.createReaderForFile(inFile));
    if (!reader || reader->sampleRate <= 0.0 || reader->numChannels < 1 || reader->lengthInSamples <= 0)
        return o.files[0] + ": cannot be opened as audio";
    rate = reader->sampleRate;
    juce::int64 frames = reader->lengthInSamples;
    if (o.seconds > 0.0)
        frames = std::min(frames, juce::int64(o.seconds * rate));
    // The audio buffer counts its samples in int, so the length is checked before the casts below.
    // It is checked after the cut to --seconds, so a short excerpt of a very long file still
    // loads.
    if (frames > juce::int64(std::numeric_limits<int>::max()))
        return o.files[0] + ": too long (use --seconds)";
    track.setSize(2, int(frames));
    if (!reader->read(&track, 0, int(frames), 0, true, reader->numChannels > 1))
        return o.files[0] + ": reading failed";
    // The right channel of a mono file was not requested from the reader; it is filled here so
    // that both channels carry the same signal.
    if (reader->numChannels == 1)
        track.copyFrom(1, 0, track, 0, 0, int(frames));
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    const std::string error = parse(argc, argv, o);
    // Requested help goes to stdout with exit code 0; after a mistake the same text goes to stderr
    // with code 2, which keeps it out of piped output.
    if (error == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!error.empty()) {
        std::fputs(kUsage, stderr);
        return fail(error);
    }
    const int type = effectTypeForName(o.effect);
    if (type == 0)
        return fail(o.effect.toStdString() + " is not an effect name");

    double rate = 44100.0;
    juce::AudioBuffer<float> track;
    if (o.files.size() == 2) {
        const std::string readError = readTrack(o, track, rate);
        if (!readError.empty())
            return fail(readError);
    } else {
        // A bar of four beats lasts 240 / bpm seconds, so this makes eight whole bars, 16 s at 120
        // BPM. Whole bars keep the beat steady when the deck wraps round.
        track = drumLoop(rate, o.bpm, 8 * 240.0 / o.bpm);
    }
    // A file was already cut to --seconds while loading. The drum loop was not: its render length
    // is independent of its eight bars, and the deck repeats it as often as needed.
    const long frames = o.files.size() == 2 ? long(track.getNumSamples())
                                            : long((o.seconds > 0.0 ? o.seconds : 16.0) * rate);

    vyr::ref_ptr<PrintingListener> listener(new PrintingListener);
    vyr::ref_ptr<BufferDeck> deck(new BufferDeck(track));
    // The context gets plain pointers. The listener, the deck and the track are declared before
    // the effect, so they are destroyed after it.
    EffectContext context;
    context.slot = 0;
    context.sampleRate = rate;
    context.listener = listener.get();
    context.tripletMode = o.triplet;
    context.source = deck.get();
    vyr::ref_ptr<Effect> fx = createEffect(type, context);
    if (!fx)
        return fail(o.effect.toStdString() + " is not built");
    if (auto* shuffle = dynamic_cast<Shuffle*>(fx.get()))
        shuffle->setSeed(uint32_t(o.seed));

    const std::string& outName = o.files.back();
    const juce::File outFile =
        juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(outName.c_str()));
    // An output stream on an existing file would start at its end, so the old file goes first. By
    // now the input is entirely in memory and the effect exists: an unknown effect name leaves an
    // old output untouched, and naming the input as the output replaces it.
    outFile.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream(outFile.createOutputStream());
    if (!stream || stream->failedToOpen())
        return fail(outName + ": cannot be written");
    juce::WavAudioFormat wav;
    // The writer takes over the stream only when it is created; on failure the unique_ptr still
    // owns and closes it. That is why release() has to wait until after the check.
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 2, 24, {}, 0));
    if (!writer)
        return fail(outName + ": cannot be written as WAV");
    stream.release();  // the writer owns it now

    fx->idle();
    fx->setSendMode(o.send);
    fx->setMix(o.mix);
    fx->setParameterValue(0, o.knob);
    // Sent only when given, since 0 is a valid value and would otherwise override the effect's own
    // default.
    if (o.hasExtra)
        fx->setExtraParameter(o.extra);
    fx->setTempo(o.bpm);
    fx->idle();

    std::vector<double> left(kBlock), right(kBlock);
    std::vector<float> outLeft(kBlock), outRight(kBlock);
    const float* outs[2] = {outLeft.data(), outRight.data()};
    bool enabled = false, pressed = false;
    for (long at = 0; at < frames; at += kBlock) {
        const int n = int(std::min<long>(kBlock, frames - at));
        const double seconds = double(at) / rate;
        // The end time is exclusive, and a negative one means "never". An --off before --on gives
        // an effect that stays off throughout.
        const bool wantOn = seconds >= o.on && (o.off < 0.0 || seconds < o.off);
        const bool wantPress =
            o.button || (o.press >= 0.0 && seconds >= o.press && (o.release < 0.0 || seconds < o.release));
        // The effect is told about changes only. Both states start as false, so with the default
        // --on 0 the first block switches it on, and with a later time nothing is sent before
        // then.
        if (wantOn != enabled)
            fx->setEnabled(enabled = wantOn);
        if (wantPress != pressed)
            fx->setParameterButton(0, pressed = wantPress);
        // The sweep moves once per block and is measured at the block's start, so it ends just
        // short of its target: from 0 to 1 over 441000 frames, the last block gets 0.9996.
        if (o.knobEnd >= 0.0)
            fx->setParameterValue(0, o.knob + (o.knobEnd - o.knob) * double(at) / double(frames));
        // The effect's idle runs on the main thread in the engine; here
        // between blocks, as often as the engine's idle pass would.
        if ((at / kBlock) % 8 == 0)
            fx->idle();
        fx->setTempo(o.bpm);
        // The position in bars of four beats at the block's first frame: at 120 BPM and 44.1 kHz,
        // frame 88200 is 1.0. It uses the forward count, so the beat grid moves on while the deck
        // plays backwards.
        fx->setPosition(double(deck->normal) * o.bpm / (60.0 * rate * 4.0));
        // The deck is read after the switches and before process(). A change of direction
        // requested by a switch is therefore heard in this block, one requested inside process()
        // in the next.
        for (int i = 0; i < n; ++i)
            deck->next(left[size_t(i)], right[size_t(i)]);
        fx->process(left.data(), right.data(), n, false);
        for (int i = 0; i < n; ++i) {
            outLeft[size_t(i)] = float(left[size_t(i)]);
            outRight[size_t(i)] = float(right[size_t(i)]);
        }
        if (!writer->writeFromFloatArrays(outs, 2, n))
            return fail(outName + ": writing failed");
    }
    fx->idle();
    // Destroying the writer completes the WAV header and closes the file, so this must come before
    // success is reported.
    writer.reset();
    std::printf("%s: %.1f s at %d Hz through %s\n", outName.c_str(), double(frames) / rate, int(rate),
                o.effect.toStdString().c_str());
    return 0;
}
