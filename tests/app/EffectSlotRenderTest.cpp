// The effect-slot and HyperFX nodes heard: the whole engine rendered offline
// with bursts of clicks on deck 1, a reverb chosen, switched on and mixed in
// through the slot's properties, then pushed by the HyperFX pad.

#include "app/tools/OfflineRenderer.h"
#include "state/StateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/Translator.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <memory>

namespace {

constexpr double Rate = 44100.0;
// Where the file holds its click bursts (seconds into the file), each 0.3 s long.
constexpr double Bursts[] = {0.2, 2.2, 4.2};

bool writeClickBursts(const QString& path, double seconds)
{
    const int frames = int(Rate * seconds);
    juce::AudioBuffer<float> buffer(2, frames);
    buffer.clear();
    for (double start : Bursts) {
        for (double t = start; t < start + 0.3; t += 0.05) {
            const int at = int(t * Rate);
            for (int i = 0; i < 40 && at + i < frames; ++i) {
                const float v = i % 2 ? -0.8f : 0.8f;
                buffer.setSample(0, at + i, v);
                buffer.setSample(1, at + i, v);
            }
        }
    }
    juce::WavAudioFormat wav;
    const juce::File file(path.toStdString());
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(file.createOutputStream().release(), Rate, 2, 16, {}, 0));
    return writer && writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

double rms(const std::vector<float>& x, double from, double to)
{
    const size_t begin = size_t(from * Rate);
    const size_t end = std::min(x.size(), size_t(to * Rate));
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i)
        sum += double(x[i]) * x[i];
    return end > begin ? std::sqrt(sum / double(end - begin)) : -1.0;
}

struct Render
{
    std::vector<float> master;
    float mix = -1.0f;
    float knob = -1.0f;
};

Render render(const QString& file, const QString& effectLines)
{
    RenderOptions o;
    o.seconds = 6.0;
    o.keepAudio = true;
    o.deckFiles[0] = file;
    o.script = effectLines + QStringLiteral("0.1 /Engine/Deck1/Deck/Play on\n");
    OfflineRenderer renderer(o);
    QString error;
    Render out;
    EXPECT_TRUE(renderer.prepare(&error)) << error.toStdString();
    EXPECT_TRUE(renderer.run(&error)) << error.toStdString();
    if (renderer.report().guardAvailable) {
        EXPECT_EQ(renderer.report().guard.allocations, 0u);
        EXPECT_EQ(renderer.report().guard.blockingWaits, 0u);
    }
    out.master = renderer.masterLeft();
    const auto value = [&](const char* path) {
        vyr::ref_ptr<Property> p = renderer.stateMap()->property(path);
        vyr::ref_ptr<Translator> t = p->translator();
        ExternalControllerTranslator* c = ExternalControllerTranslator::of(t.get());
        return c ? c->value() : -1.0f;
    };
    out.mix = value("/Engine/Deck1/Mixer/FXRack/FX1/Mix");
    out.knob = value("/Engine/Deck1/Mixer/FXRack/FX1/ParamKnob");
    return out;
}

// The level in the 0.4 s after the burst that starts at burst seconds into the file.
double tail(const Render& r, double burst)
{
    const double end = 0.1 + burst + 0.3; // played from 0.1 s
    return rms(r.master, end + 0.1, end + 0.5);
}

} // namespace

TEST(EffectSlotRenderTest, ReverbLeavesATailThatTheHyperFXPadRaisesAndRestores)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("clicks.wav");
    ASSERT_TRUE(writeClickBursts(file, 10.0));

    const Render dry = render(file, QString());
    const Render wet = render(file, QStringLiteral("0.02 /Engine/Deck1/Mixer/FXRack/FX1/Effect Reverb\n"
                                                   "0.03 /Engine/Deck1/Mixer/FXRack/FX1/Enable on\n"
                                                   "0.04 /Engine/Deck1/Mixer/FXRack/FX1/Mix 0.5\n"
                                                   "2.0 /Engine/HyperFX/HyperFXControlFX Deck 1 FX 1\n"
                                                   "2.05 /Engine/HyperFX/HyperFXControlTouch on\n"
                                                   "2.1 /Engine/HyperFX/HyperFXControlMix 1\n"
                                                   "3.5 /Engine/HyperFX/HyperFXControlTouch off\n"));
    for (double burst : Bursts) {
        SCOPED_TRACE(burst);
        EXPECT_GT(rms(dry.master, 0.1 + burst, 0.1 + burst + 0.3), 0.01) << "the burst is heard";
        EXPECT_LT(tail(dry, burst), 1e-4) << "no tail without the effect";
    }
    const double plain = tail(wet, Bursts[0]);
    const double pushed = tail(wet, Bursts[1]);
    const double restored = tail(wet, Bursts[2]);
    EXPECT_GT(plain, 1e-3) << "the reverb's tail";
    EXPECT_GT(pushed, plain * 1.2) << "the pad's mix raises the tail";
    EXPECT_NEAR(restored, plain, plain * 0.2) << "the release restores the mix";
    EXPECT_FLOAT_EQ(wet.mix, 0.5f);
    EXPECT_FLOAT_EQ(wet.knob, 0.0f);
}
