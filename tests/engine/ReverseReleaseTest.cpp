// The Reverse effect's press and release on a playing deck: the deck plays
// backwards from where it is, and on release goes on from where it would have
// been. Neither move may leave a step in the output larger than the track's
// own, at normal speed and with the deck pitched up, and once the release's
// short dip is over the deck is heard where plain play would be.
#include "tests/support/AudioGuardedTest.h"
#include "DeckRig.h"
#include "ReversePlay.h"

#include "platform/guard/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace reverse_release_test {

using decktest::DeckRig;
using reverse_play::chord;
using reverse_play::largestStep;
using reverse_play::Played;

Played playWithReverse(double speed, bool keyLock, double hold)
{
    reverse_play::Hold h;
    h.speed = speed;
    h.keyLock = keyLock;
    h.hold = hold;
    return reverse_play::playWithReverse(h);
}

}  // namespace reverse_release_test

class ReverseReleaseTest : public AudioGuardedTest
{
};

TEST_F(ReverseReleaseTest, PressAndReleaseLeaveNoStep)
{
    using namespace reverse_release_test;
    // Short holds at a pitched speed are where the jump once clicked: the
    // release's speed change moved it below the reader's own jump fade. Where
    // the track is stretched, the backwards run once left a head fading that
    // came back into the mix when a later, shorter fade ended (a step about
    // 27 ms after the release).
    const struct
    {
        double hold, speed;
        bool keyLock;
    } cases[] = {{0.012, 0.94, false}, {0.012, 1.06, false}, {0.03, 0.94, false}, {0.012, 1.0, false},
                 {0.5, 1.0, false},    {0.5, 1.06, false},   {0.03, 1.06, true},  {0.5, 0.94, true},
                 {0.03, 1.06, false},  {0.012, 1.04, false}, {0.05, 1.04, true},  {0.012, 0.94, true}};
    for (const auto& c : cases) {
        const Played p = playWithReverse(c.speed, c.keyLock, c.hold);
        // The track's own largest step at this speed, from plain play.
        const double own = largestStep(p.out, 22050, p.press - 2048);
        const double atPress = largestStep(p.out, p.press, p.release);
        // Long enough for the slowest of the reader's fades that the
        // backwards run could leave running, and for the splices after it.
        const double atRelease = largestStep(p.out, p.release, p.release + 8192);
        std::printf("hold %.3f s, speed %.2f, key lock %s: press %.2f, release %.2f of the track's own largest step\n",
                    c.hold, c.speed, c.keyLock ? "on" : "off", atPress / own, atRelease / own);
        EXPECT_LE(atPress, 1.5 * own) << c.hold << " s at " << c.speed;
        EXPECT_LE(atRelease, 1.5 * own) << c.hold << " s at " << c.speed;
    }
}

TEST_F(ReverseReleaseTest, TheReleaseIsHeardAtOnceWhereThePlayWouldHaveBeen)
{
    using namespace reverse_release_test;
    // The deck stretched (the reader splices) and played at its own pitch: a
    // target frame is one output frame, and the played frames are the track's
    // frames themselves, so the place heard can be found in the track.
    const struct
    {
        double hold, speed;
    } cases[] = {{0.012, 0.94}, {0.03, 0.94}, {0.012, 1.04}, {0.03, 1.06}, {0.2, 1.06}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hold << " s at " << c.speed);
        DeckRig d({{"/Engine/Master/PowerCutSpeedThreshold", "0"}}, 0, 10.0, 2, 32, chord);
        d.source->setKeyTempoLock(false);
        d.source->setSpeed(c.speed, 0, true, true);
        d.source->play();
        std::vector<double> out;
        auto render = [&](int blocks) {
            for (int k = 0; k < blocks; ++k) {
                const std::vector<double> b = d.block(512);
                out.insert(out.end(), b.begin(), b.end());
            }
        };
        render(86);
        const double target = d.deck().position();   // the next frame's
        const std::size_t press = out.size();
        d.source->syncReaderSpeed();
        render(std::max(1, int(c.hold * decktest::Rate / 512)));
        const std::size_t release = out.size();
        d.source->resetReaderSpeed();
        render(2);
        // 5 ms after the release (the dip is over): the track's frames from
        // where plain play would be, give or take the reader's own drift.
        const std::size_t from = release + 220;
        const int count = 400;
        const double place = (target + double(from - press)) * c.speed;
        int found = -1;
        for (int k = int(place) - 3000; k < int(place) + 3000 && found < 0; ++k) {
            int n = 0;
            while (n < count && std::fabs(out[from + n] - chord(k + n, 0)) < 1e-6)
                ++n;
            if (n == count)
                found = k;
        }
        ASSERT_GE(found, 0) << "the output is not the track's frames played in order";
        // The reader's drift bound: a hundredth of a second.
        EXPECT_NEAR(found, place, 0.01 * decktest::Rate);
    }
}

TEST_F(ReverseReleaseTest, APressDuringTheReleaseDipPlaysOnBackwards)
{
    using namespace reverse_release_test;
    DeckRig d({{"/Engine/Master/PowerCutSpeedThreshold", "0"}}, 0, 10.0, 2, 32, chord);
    d.source->play();
    std::vector<double> out;
    auto render = [&](int frames) {
        const std::vector<double> b = d.block(frames);
        out.insert(out.end(), b.begin(), b.end());
    };
    for (int k = 0; k < 40; ++k)
        render(512);
    const std::size_t before = out.size();
    d.source->syncReaderSpeed();
    for (int k = 0; k < 10; ++k)
        render(512);
    d.source->resetReaderSpeed();
    render(32);  // inside the dip's fade-out
    EXPECT_TRUE(d.deck().isReleasingEffectReverse());
    d.source->syncReaderSpeed();
    for (int k = 0; k < 10; ++k)
        render(512);
    EXPECT_FALSE(d.deck().isReleasingEffectReverse());
    EXPECT_TRUE(d.deck().status().effectReverse.load()) << "the deck still plays backwards";
    const double own = largestStep(out, 4096, before);
    EXPECT_LE(largestStep(out, before, out.size()), 1.5 * own);
}
