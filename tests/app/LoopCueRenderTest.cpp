// The loop and quick-cue buttons on the whole engine rendered offline: a
// click track on deck 1 plays, a quick cue is stored, a one-bar quick loop
// holds the play position, the loop is switched off and the cue jumped to,
// all through the deck's properties.

#include "tests/support/AudioGuardedTest.h"
#include "ClickTrack.h"
#include "app/tools/OfflineRenderer.h"
#include "state/StateMap.h"
#include "translators/IntegerTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <memory>

using rendertest::writeClicks;

constexpr double Rate = rendertest::ClickRate;

// The controls drive a real engine: the render must neither allocate nor block.
class LoopCueRenderTest : public AudioGuardedTest
{
};

TEST_F(LoopCueRenderTest, QuickLoopHoldsThePositionAndAQuickCueJumpsBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RenderOptions o;
    o.seconds = 11.0;
    o.equalizers = false;
    o.deckFiles[0] = dir.filePath("clicks.wav");
    ASSERT_TRUE(writeClicks(o.deckFiles[0], 30.0));
    o.script = QStringLiteral("0 @deck1.setTempo 120 0 0\n"
                              "0.1 /Engine/Deck1/Deck/Play on\n"
                              "0.6 /Engine/Deck1/Deck/SetQuickCue1 on\n"
                              "1.0 /Engine/Deck1/Deck/SetLoop1 on\n"
                              "8.0 /Engine/Deck1/Deck/Loop off\n"
                              "10.5 /Engine/Deck1/Deck/JumpToQuickCue1 on\n");
    OfflineRenderer renderer(o);
    QString error;
    ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
    StateMap* map = renderer.stateMap();
    const vyr::ref_ptr<Property> position = map->property("/Engine/Deck1/Deck/TrackPosition");
    const vyr::ref_ptr<Property> loop = map->property("/Engine/Deck1/Deck/Loop");
    const vyr::ref_ptr<Property> cueLamp = map->property("/Engine/Deck1/Deck/QuickCue1Exists");
    const auto seconds = [&] { return position->translator<IntegerTranslator>()->value() / Rate; };
    const auto on = [](const vyr::ref_ptr<Property>& p) { return p->translator<TwoStateTranslator>()->isOn(); };

    double loopLow = 1e9, loopHigh = -1.0, beforeJump = -1.0, afterJump = -1.0;
    bool lampLit = false, loopOnInside = true;
    renderer.afterIdle = [&](double t) {
        if (t > 0.7 && t < 1.0)
            lampLit = on(cueLamp);
        if (t > 3.0 && t < 7.9) {
            loopLow = std::min(loopLow, seconds());
            loopHigh = std::max(loopHigh, seconds());
            loopOnInside = loopOnInside && on(loop);
        }
        if (t > 10.4 && t < 10.5)
            beforeJump = seconds();
        if (t > 10.6 && t < 10.7)
            afterJump = seconds();
    };
    ASSERT_TRUE(renderer.run(&error)) << error.toStdString();

    EXPECT_TRUE(lampLit);
    EXPECT_TRUE(loopOnInside);
    // Four beats (2 s at 120 BPM) from about 0.9 s of the track: played
    // through and around again, never past the loop's end.
    EXPECT_LT(loopHigh, 3.2) << "loop from " << loopLow;
    EXPECT_GT(loopHigh - loopLow, 1.0) << loopLow << " to " << loopHigh;
    EXPECT_FALSE(on(loop));
    EXPECT_GT(beforeJump, 3.2);
    // Cue 1 lies near 0.5 s; the deck plays on from it.
    EXPECT_GT(afterJump, 0.4);
    EXPECT_LT(afterJump, 0.9);
}
