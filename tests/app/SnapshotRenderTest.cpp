// A snapshot heard: the whole engine rendered offline with sine line inputs
// on decks 1 and 2, a snapshot built in code at the engine idle, applied and
// released, and the tones measured in the master output.

#include "RenderAudio.h"
#include "tests/support/AudioGuardedTest.h"
#include "app/tools/OfflineRenderer.h"

#include "app/ZorletEngine.h"
#include "controls/global/Snapshot.h"
#include "controls/global/SnapshotControl.h"
#include "state/StateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double Amplitude = 0.2;

// The level of the tone at freq within [from, to) seconds, in dB of the input's amplitude.
double toneLevel(const std::vector<float>& x, double freq, double from, double to)
{
    return 20.0 * std::log10(std::max(renderaudio::toneAmplitude(x, freq, from, to), 1e-12) / Amplitude);
}

} // namespace

// A real engine renders: the render must neither allocate nor block.
class SnapshotRenderTest : public AudioGuardedTest
{
};

TEST_F(SnapshotRenderTest, ApplyingASnapshotKillsBothTonesAndReleasingItBringsThemBack)
{
    RenderOptions o;
    o.seconds = 3.0;
    o.keepAudio = true;
    o.lineInputs[0] = QStringLiteral("sine:100:%1").arg(Amplitude);
    o.lineInputs[1] = QStringLiteral("sine:5000:%1").arg(Amplitude);
    OfflineRenderer renderer(o);
    QString error;
    ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
    StateMap* map = renderer.stateMap();
    auto control = dynamic_cast<SnapshotControl*>(renderer.engine()->child("Snapshots"));
    ASSERT_NE(control, nullptr);
    const vyr::ref_ptr<Property> kill = map->property("/Engine/Deck1/Mixer/EqLowKill");
    const vyr::ref_ptr<Property> volume = map->property("/Engine/Deck2/Mixer/Volume");
    auto setOn = [](const vyr::ref_ptr<Property>& p, bool on) { p->translator<TwoStateTranslator>()->setOn(on); };
    auto isOn = [](const vyr::ref_ptr<Property>& p) { return p->translator<TwoStateTranslator>()->isOn(); };
    auto setPosition = [](const vyr::ref_ptr<Property>& p, float v) {
        ExternalControllerTranslator::of(p->translator().get())->setValue(v, 0, 0);
    };
    auto position = [](const vyr::ref_ptr<Property>& p) {
        return ExternalControllerTranslator::of(p->translator().get())->value();
    };

    vyr::ref_ptr<Snapshot> a;
    double appliedAt = -1.0, releasedAt = -1.0;
    bool appliedProperties = false, restoredProperties = false;
    renderer.afterIdle = [&](double seconds) {
        if (!a && seconds >= 0.5) {
            setOn(kill, true);
            setPosition(volume, 0.0f);
            a = new Snapshot(renderer.engine()->timer(), control, "A", map, false, control);
            a->idle();
            for (const char* leaf : {"EqKills", "Volume", "DeckA", "DeckB"})
                setOn(map->property(a->leafPath(leaf)), true);
            a->captureAll();
            setOn(kill, false);
            setPosition(volume, 1.0f);
        } else if (a && appliedAt < 0 && seconds >= 1.5) {
            setOn(map->property(a->leafPath("Active")), true);
            appliedAt = seconds;
            appliedProperties = isOn(kill) && position(volume) == 0.0f;
        } else if (appliedAt > 0 && releasedAt < 0 && seconds >= 2.3) {
            setOn(map->property(a->leafPath("Active")), false);
            releasedAt = seconds;
            restoredProperties = !isOn(kill) && position(volume) == 1.0f;
        }
    };
    ASSERT_TRUE(renderer.run(&error)) << error.toStdString();
    ASSERT_GT(appliedAt, 0.0);
    ASSERT_GT(releasedAt, 0.0);
    EXPECT_TRUE(appliedProperties);
    EXPECT_TRUE(restoredProperties);

    const std::vector<float>& out = renderer.masterLeft();
    const double low = toneLevel(out, 100, 1.0, 1.45);
    const double high = toneLevel(out, 5000, 1.0, 1.45);
    EXPECT_GT(low, -20.0);
    EXPECT_GT(high, -20.0);
    // From the buffers after the apply. The fader closes fully; the low kill
    // (54 dB on the band below the 250 Hz crossover) takes 100 Hz down by
    // about 31 dB: the shelf is not yet at its depth an octave and a half
    // below the crossover.
    EXPECT_LT(toneLevel(out, 100, appliedAt + 0.05, releasedAt - 0.05), low - 30.0);
    EXPECT_LT(toneLevel(out, 5000, appliedAt + 0.05, releasedAt - 0.05), high - 40.0);
    // Released: both back where they were.
    EXPECT_NEAR(toneLevel(out, 100, releasedAt + 0.1, 2.95), low, 0.5);
    EXPECT_NEAR(toneLevel(out, 5000, releasedAt + 0.1, 2.95), high, 0.5);
    control->removeChild(a.get());
    a = nullptr;
}
