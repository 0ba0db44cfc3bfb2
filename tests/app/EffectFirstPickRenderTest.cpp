// The first effect chosen in an empty slot after start-up, heard through the
// whole engine: it is switched on with its own defaults, so a filter sits at
// its neutral knob and the deck keeps its level.

#include "tests/support/AudioGuardedTest.h"
#include "RenderAudio.h"
#include "app/tools/OfflineRenderer.h"
#include "state/StateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/Translator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

float controlValue(StateMap* map, const char* path)
{
    vyr::ref_ptr<Translator> t = map->property(path)->translator();
    ExternalControllerTranslator* c = ExternalControllerTranslator::of(t.get());
    return c ? c->value() : -1.0f;
}

double db(double level) { return 20.0 * std::log10(std::max(level, 1e-12)); }

} // namespace

class EffectFirstPickRenderTest : public AudioGuardedTest
{
};

TEST_F(EffectFirstPickRenderTest, FirstEffectChosenAfterStartUpIsOnWithItsDefaults)
{
    struct Case { const char* effect; float knob; double mostDrop; };
    // The filter's neutral middle passes the noise; the delay adds its echo
    // under the dry signal.
    const Case cases[] = {{"Dual-Filter", 0.5f, 3.0}, {"Delay", 0.0f, 3.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        RenderOptions o;
        o.seconds = 2.0;
        o.keepAudio = true;
        o.lineInputs[0] = QStringLiteral("noise:0.3");
        o.script = QStringLiteral("0.5 /Engine/Deck1/Mixer/FXRack/FX1/Effect %1\n").arg(QLatin1String(c.effect));
        OfflineRenderer renderer(o);
        QString error;
        ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
        ASSERT_TRUE(renderer.run(&error)) << error.toStdString();
        StateMap* map = renderer.stateMap();
        EXPECT_EQ(controlValue(map, "/Engine/Deck1/Mixer/FXRack/FX1/Enable"), 1.0f);
        EXPECT_NEAR(controlValue(map, "/Engine/Deck1/Mixer/FXRack/FX1/ParamKnob"), c.knob, 1e-4);
        const double before = db(renderaudio::rms(renderer.masterLeft(), 0.1, 0.45));
        const double after = db(renderaudio::rms(renderer.masterLeft(), 1.0, 2.0));
        std::printf("%s chosen first: %.1f dB RMS before, %.1f dB after\n", c.effect, before, after);
        EXPECT_GT(after, before - c.mostDrop);
    }
}
