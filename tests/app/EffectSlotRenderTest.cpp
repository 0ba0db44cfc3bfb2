// The effect-slot and HyperFX nodes heard: the whole engine rendered offline
// with bursts of clicks on deck 1, a reverb chosen, switched on and mixed in
// through the slot's properties, then pushed by the HyperFX pad.

#include "tests/support/AudioGuardedTest.h"
#include "RenderAudio.h"
#include "app/tools/OfflineRenderer.h"
#include "state/StateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/Translator.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <memory>

namespace {

using renderaudio::Rate;
using renderaudio::rms;

// Where the file holds its click bursts (seconds into the file), each 0.3 s
// long: a 40-frame square click every 50 ms.
constexpr double Bursts[] = {0.2, 2.2, 4.2};

bool writeClickBursts(const QString& path, double seconds)
{
    return renderaudio::writeWav(path, int(Rate * seconds), [](int i) {
        const double t = double(i) / Rate;
        for (double start : Bursts) {
            if (t >= start && t < start + 0.3) {
                const int inClick = (i - int(start * Rate)) % int(0.05 * Rate);
                return inClick < 40 ? (inClick % 2 ? -0.8f : 0.8f) : 0.0f;
            }
        }
        return 0.0f;
    });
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

// The level in the 0.3 s after the burst that starts at burst seconds into
// the file (the reverb's short room decays within them).
double tail(const Render& r, double burst)
{
    const double end = 0.1 + burst + 0.3; // played from 0.1 s
    return rms(r.master, end + 0.05, end + 0.35);
}

} // namespace

// A real engine renders: the render must neither allocate nor block.
class EffectSlotRenderTest : public AudioGuardedTest
{
};

TEST_F(EffectSlotRenderTest, ReverbLeavesATailThatTheHyperFXPadRaisesAndRestores)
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
