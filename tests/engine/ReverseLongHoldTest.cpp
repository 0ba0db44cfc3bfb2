// A Reverse held for a beat or a bar on a playing deck: on release the deck
// goes on where plain play would be by now, a place it has not read since the
// press. That place's audio must be in memory by then, so the release's dip is
// followed at once by the track, never by silence and a hard step.
#include "tests/support/AudioGuardedTest.h"
#include "DeckRig.h"
#include "ReversePlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace reverse_long_hold_test {

using decktest::DeckRig;
using reverse_play::largestStep;
using reverse_play::rms;
using LongHoldPlay = reverse_play::Played;

// Plays from 5 s on for a third of a second, holds Reverse for hold seconds
// and plays on for half a second after the release.
LongHoldPlay longHoldPlay(double speed, bool keyLock, double hold)
{
    reverse_play::Hold h;
    h.speed = speed;
    h.keyLock = keyLock;
    h.hold = hold;
    h.trackSeconds = 12.0;
    h.startFrame = 5 * int(decktest::Rate);
    h.before = 0.3;
    return reverse_play::playWithReverse(h);
}

}  // namespace reverse_long_hold_test

class ReverseLongHoldTest : public AudioGuardedTest
{
};

TEST_F(ReverseLongHoldTest, AfterALongHoldTheReleaseIsHeardAtOnceWithoutAStep)
{
    using namespace reverse_long_hold_test;
    const double holds[] = {0.5, 1.0, 2.0, 4.0};
    const double speeds[] = {0.94, 0.96, 1.0, 1.04, 1.06};
    // The release's dip: 2.5 ms out, 2.5 ms in.
    const std::size_t dip = std::size_t(2 * 0.0025 * decktest::Rate);
    for (const bool keyLock : {false, true})
        for (const double speed : speeds)
            for (const double hold : holds) {
                SCOPED_TRACE(testing::Message() << hold << " s at " << speed << ", key lock " << keyLock);
                const LongHoldPlay p = longHoldPlay(speed, keyLock, hold);
                // The track's own largest step and level at this speed, from plain play.
                const double own = largestStep(p.out, 2048, p.press);
                const double level = rms(p.out, 2048, p.press - 2048);
                // Wide enough to see a block that came a few buffers late.
                const double atRelease = largestStep(p.out, p.release, p.release + 16384);
                // Just after the dip: 5 ms of sound.
                const double heard = rms(p.out, p.release + dip + 44, 220);
                std::printf("hold %.1f s, speed %.2f, key lock %s: release %.2f of the track's own largest "
                            "step, level after the dip %.2f of the track's\n",
                            hold, speed, keyLock ? "on" : "off", atRelease / own, heard / level);
                EXPECT_LE(atRelease, 1.5 * own);
                EXPECT_GE(heard, 0.5 * level) << "the deck is silent after the release";
            }
}

TEST_F(ReverseLongHoldTest, ALandingPlaceReadLateStaysSilentAndThenFadesIn)
{
    using namespace reverse_long_hold_test;
    // A slow disk: the worker stalls from 0.3 s into a 2 s hold until four
    // buffers after the release, so the landing place's blocks, asked for
    // during the hold, are not in memory when the deck lands.
    const double own = [] {
        const LongHoldPlay p = longHoldPlay(1.04, false, 0.5);
        return largestStep(p.out, 2048, p.press);
    }();
    for (const bool keyLock : {false, true}) {
        SCOPED_TRACE(testing::Message() << "key lock " << keyLock);
        DeckRig d({{"/Engine/Master/PowerCutSpeedThreshold", "0"}}, 0, 12.0, 2, 32, reverse_play::chord);
        d.source->setKeyTempoLock(keyLock);
        d.source->setSpeed(1.04, 0, true, true);
        d.seekTo(5 * int(decktest::Rate));
        d.source->play();
        std::vector<double> out;
        auto render = [&](int blocks, bool serviced) {
            for (int k = 0; k < blocks; ++k) {
                d.runJobs();
                std::vector<double> left(512), right(512);
                {
                    vyr::platform::AudioThreadGuard::Scope audio;
                    d.source->render(left.data(), right.data(), 512);
                }
                if (serviced)
                    d.service();
                out.insert(out.end(), left.begin(), left.end());
            }
        };
        render(26, true);
        const std::size_t press = out.size();
        d.source->syncReaderSpeed();
        render(26, true);
        render(146, false);
        const std::size_t release = out.size();
        d.source->resetReaderSpeed();
        render(4, false);
        d.service();
        const std::size_t served = out.size();   // the first buffer after the late load
        render(40, true);
        const double level = rms(out, 2048, press - 2048);
        EXPECT_LE(largestStep(out, release, out.size()), 1.5 * own);
        // Silent from the dip's end until the blocks are there, heard 5 ms later.
        EXPECT_LT(rms(out, release + 120, served - release - 120), 1e-9);
        EXPECT_GE(rms(out, served + 220, 220), 0.5 * level);
    }
}
