// vesklin-fx: runs an audio file through one rack effect, as a deck's rack
// slot does, into a WAV file, so that each effect can be heard on real
// music with its knob held or swept.
//
//   vesklin-fx --effect Phaser --knob 0 --knob-end 1 --button in.flac out.wav
//
// The master effect settings keep their defaults; the slot's texts (knob
// label and value) are printed when they change.

#include "effects/Effect.h"
#include "effects/EffectFactory.h"
#include "effects/EffectListener.h"
#include "effects/EffectNameTable.h"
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

constexpr int kBlock = 256;

const char* const kUsage =
    "usage: vesklin-fx [options] <input file> <output.wav>\n"
    "  --effect NAME   the rack effect (default Dual-Filter): Reverb, Flanger, Delay, Dual-Filter,\n"
    "                  Distortion, Phaser, Strobe, Brake, Reverse, Beat-Reverse, Repeat, Re-Order,\n"
    "                  Resonator, Compressor, Feedback (those built so far)\n"
    "  --knob X        the knob 0..1 (default 0.5)\n"
    "  --knob-end X    sweep the knob from --knob to X over the output\n"
    "  --button        the effect's button on\n"
    "  --extra E       the slot's extra parameter (default: the effect's own; Delay: a tap in ms)\n"
    "  --mix M         dry/wet 0..1 (default 1)\n"
    "  --send          send mode instead of insert\n"
    "  --bpm T         the deck tempo (default 120)\n"
    "  --triplet       the master triplet switch\n"
    "  --seconds S     stop after S seconds (default: the whole file)\n";

int fail(const std::string& message)
{
    std::fprintf(stderr, "vesklin-fx: %s\n", message.c_str());
    return 2;
}

bool parseNumber(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(out);
}

struct Options
{
    QString effect = QStringLiteral("Dual-Filter");
    double knob = 0.5;
    double knobEnd = -1.0;
    bool button = false;
    bool hasExtra = false;
    double extra = 0.0;
    double mix = 1.0;
    bool send = false;
    double bpm = 120.0;
    bool triplet = false;
    double seconds = -1.0;
    std::string files[2];
};

std::string parse(int argc, char** argv, Options& o)
{
    int file = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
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
        } else if (a == "--extra") {
            error = value(o.extra, -64.0, 100000.0);
            o.hasExtra = true;
        } else if (a == "--mix") {
            error = value(o.mix, 0.0, 1.0);
        } else if (a == "--send") {
            o.send = true;
        } else if (a == "--bpm") {
            error = value(o.bpm, 1.0, 999.0);
        } else if (a == "--triplet") {
            o.triplet = true;
        } else if (a == "--seconds") {
            error = value(o.seconds, 0.001, 86400.0);
        } else if (a == "--help" || a == "-h") {
            return "help";
        } else if (!a.empty() && a[0] == '-') {
            error = "unknown option " + a;
        } else if (file < 2) {
            o.files[file++] = a;
        } else {
            error = "more than two files given";
        }
        if (!error.empty())
            return error;
    }
    return file == 2 ? std::string() : "an input and an output file are needed";
}

// Prints each slot text once it differs from the last of its kind.
class PrintingListener : public EffectListener
{
public:
    StateMap* stateMap() const noexcept override { return nullptr; }
    void effectDelayLengthChanged(int, int, double beats) override { std::printf("delay length: %g beats\n", beats); }
    void effectParamKnobLabelChanged(int, int, const std::string& t) override { show(0, "knob", t); }
    void effectParamKnobToolTipChanged(int, int, const std::string&) override {}
    void effectParamKnobValueChanged(int, int, const std::string& t) override { show(1, "value", t); }
    void effectParamButtonLabelChanged(int, int, const std::string& t) override { show(2, "button", t); }
    void effectParamButtonToolTipChanged(int, int, const std::string&) override {}

private:
    void show(int kind, const char* name, const std::string& t)
    {
        if (t.empty() || t == m_last[kind])
            return;
        m_last[kind] = t;
        std::printf("%s: %s\n", name, t.c_str());
    }
    std::string m_last[3];
};

} // namespace

int main(int argc, char** argv)
{
    Options o;
    const std::string error = parse(argc, argv, o);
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

    FModSystem decoders;
    FModAudioFormat fallback;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const juce::File inFile =
        juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(o.files[0].c_str()));
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(inFile));
    if (!reader)
        reader.reset(fallback.createReaderForFile(inFile));
    if (!reader || reader->sampleRate <= 0.0 || reader->numChannels < 1)
        return fail(o.files[0] + ": cannot be opened as audio");
    const double rate = reader->sampleRate;
    juce::int64 frames = reader->lengthInSamples;
    if (o.seconds > 0.0)
        frames = std::min(frames, juce::int64(o.seconds * rate));

    vyr::ref_ptr<PrintingListener> listener(new PrintingListener);
    EffectContext context;
    context.slot = 0;
    context.sampleRate = rate;
    context.listener = listener.get();
    context.tripletMode = o.triplet;
    vyr::ref_ptr<Effect> fx = createEffect(type, context);
    if (!fx)
        return fail(o.effect.toStdString() + " is not built yet");

    const juce::File outFile =
        juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(o.files[1].c_str()));
    outFile.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream(outFile.createOutputStream());
    if (!stream || stream->failedToOpen())
        return fail(o.files[1] + ": cannot be written");
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 2, 24, {}, 0));
    if (!writer)
        return fail(o.files[1] + ": cannot be written as WAV");
    stream.release();  // the writer owns it now

    fx->idle();
    fx->setSendMode(o.send);
    fx->setMix(o.mix);
    fx->setParameterButton(0, o.button);
    fx->setParameterValue(0, o.knob);
    if (o.hasExtra)
        fx->setExtraParameter(o.extra);
    fx->setEnabled(true);
    fx->setTempo(o.bpm);
    fx->idle();

    juce::AudioBuffer<float> floats(2, kBlock);
    std::vector<double> left(kBlock), right(kBlock);
    std::vector<float> outLeft(kBlock), outRight(kBlock);
    const float* outs[2] = {outLeft.data(), outRight.data()};
    const bool mono = reader->numChannels == 1;
    for (juce::int64 at = 0; at < frames; at += kBlock) {
        const int n = int(std::min<juce::int64>(kBlock, frames - at));
        if (o.knobEnd >= 0.0)
            fx->setParameterValue(0, o.knob + (o.knobEnd - o.knob) * double(at) / double(frames));
        reader->read(&floats, 0, n, at, true, !mono);
        for (int i = 0; i < n; ++i) {
            left[size_t(i)] = floats.getSample(0, i);
            right[size_t(i)] = floats.getSample(mono ? 0 : 1, i);
        }
        fx->setTempo(o.bpm);
        fx->process(left.data(), right.data(), n, false);
        for (int i = 0; i < n; ++i) {
            outLeft[size_t(i)] = float(left[size_t(i)]);
            outRight[size_t(i)] = float(right[size_t(i)]);
        }
        if (!writer->writeFromFloatArrays(outs, 2, n))
            return fail(o.files[1] + ": writing failed");
        if ((at / kBlock) % 160 == 0)
            fx->idle();
    }
    fx->idle();
    writer.reset();
    std::printf("%s: %.1f s at %d Hz through %s\n", o.files[1].c_str(), double(frames) / rate, int(rate),
                o.effect.toStdString().c_str());
    return 0;
}
