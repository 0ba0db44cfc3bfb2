// The speed fader and tap tempo on the whole engine rendered offline: a
// click track on deck 1 plays 10 % faster once the fader moves, and four
// taps half a second apart set the deck's tempo so that it shows 120 BPM
// at that speed, the series ending on the engine timer; and the range of a
// deck that sync pitches past it.

#include "tests/support/AudioGuardedTest.h"
#include "ClickTrack.h"
#include "app/ZorletEngine.h"
#include "app/tools/OfflineRenderer.h"
#include "engine/Device.h"
#include "engine/SignalPath.h"
#include "state/StateMap.h"
#include "translators/IntegerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

using rendertest::writeClicks;

// TrackPosition counts frames, so dividing by this rate turns it into seconds of the track. The
// click files are written at the same rate.
constexpr double Rate = rendertest::ClickRate;

// The controls drive a real engine: the render must neither allocate nor block.
class SpeedRenderTest : public AudioGuardedTest
{
};

// The script drives the deck while afterIdle reads its properties during the render, because the
// values of interest (before the taps, while they run, after the series) are gone once run()
// returns.
TEST_F(SpeedRenderTest, FaderSpeedsTheDeckUpAndFourTapsSetItsTempo)
{
    // Declared before the renderer, so it is destroyed after it and the folder with the click file
    // outlives the deck that plays it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RenderOptions o;
    o.seconds = 9.0;
    o.equalizers = false;
    o.deckFiles[0] = dir.filePath("clicks.wav");
    ASSERT_TRUE(writeClicks(o.deckFiles[0], 30.0));
    // The fader value is a position from 0 to 1 across the range: on 20% it spans -20 to +20, so
    // 0.75 gives -20 + 0.75 * 40 = +10 %. The range line stands first because the same position
    // means another speed on another range.
    QString script = QStringLiteral("0 @deck1.setTempo 120 0 0\n"
                                    "0.1 /Engine/Deck1/Deck/Play on\n"
                                    "1.0 /Engine/Deck1/Deck/SpeedRange 20%\n"
                                    "1.0 /Engine/Deck1/Deck/Speed 0.75\n");
    // Taps 0.5 s apart mean 60 / 0.5 = 120 BPM. The button goes off 0.05 s after each tap, well
    // before the next one.
    for (double t : {4.0, 4.5, 5.0, 5.5})
        script += QStringLiteral("%1 /Engine/Deck1/Deck/TapTempo on\n%2 /Engine/Deck1/Deck/TapTempo off\n")
                      .arg(t)
                      .arg(t + 0.05);
    o.script = script;
    OfflineRenderer renderer(o);
    QString error;
    ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
    StateMap* map = renderer.stateMap();
    const vyr::ref_ptr<Property> position = map->property("/Engine/Deck1/Deck/TrackPosition");
    const vyr::ref_ptr<Property> bpm = map->property("/Engine/Deck1/Deck/CurrentBPM");
    const auto seconds = [&] { return position->translator<IntegerTranslator>()->value() / Rate; };
    const auto shown = [&] { return bpm->translator<NormalizedFloatTranslator>()->unnormalized(); };

    // The -1 marks a reading not yet taken. It also makes the checks fail if the callback never
    // reaches a window, as -1 is far from the expected tempi and two untaken positions differ by
    // 0, not 1.1.
    double at2 = -1.0, at3 = -1.0;
    float before = -1.0f, during = -1.0f, after = -1.0f;
    renderer.afterIdle = [&](double t) {
        // Taken once, at the first callback from 2 s on; without the test for -1 later callbacks
        // would overwrite it and the difference would no longer span one second.
        if (t >= 2.0 && at2 < 0.0)
            at2 = seconds();
        if (t >= 3.0 && at3 < 0.0)
            at3 = seconds();
        // Between the fader move at 1 s and the first tap at 4 s, so the shown tempo is the set
        // one at the new speed: 120 * 1.1 = 132.
        if (t > 3.5 && t < 3.6)
            before = shown();
        if (t > 6.0 && t < 6.1)
            during = shown();
        // Overwritten until the render ends at 9 s, so the last value counts. The series is over
        // by 5.5 + 1.8 = 7.3 s.
        if (t > 8.5)
            after = shown();
    };
    ASSERT_TRUE(renderer.run(&error)) << error.toStdString();

    // A difference of two positions leaves out the late start at 0.1 s and the stretch played
    // before the fader moved.
    EXPECT_NEAR(at3 - at2, 1.1, 0.03) << "one second of the track plays in 1/1.1 s";
    EXPECT_NEAR(before, 132.0f, 0.5f);
    EXPECT_NEAR(during, 120.0f, 2.0f) << "the running estimate";
    // The series ended 1.8 s after the last tap: the deck's tempo became
    // 120 / 1.1, which it shows at the fader's speed as 120.
    EXPECT_NEAR(after, 120.0f, 2.0f);
}

// Each speed lies right at the limit of the range expected for it, where rounding matters: 1.08 -
// 1 comes out slightly above 0.08 in double arithmetic, so an exact comparison would move on to a
// wider range.
TEST_F(SpeedRenderTest, SpeedSetAtOrBeyondTheRangesEdgeIsPlayedAndShown)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString track = dir.filePath("clicks.wav");
    ASSERT_TRUE(writeClicks(track, 30.0));
    struct Case { double speed; float percent; const char* range; };
    const Case cases[] = {{1.08, 8.0f, "8%"}, {1.1, 10.0f, "10%"}, {1.5, 50.0f, "50%"}, {0.92, -8.0f, "8%"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        // A new renderer for each case, so that a range widened by one speed cannot carry over to
        // the next.
        RenderOptions o;
        o.seconds = 4.0;
        o.equalizers = false;
        o.deckFiles[0] = track;
        o.script = QStringLiteral("0.1 /Engine/Deck1/Deck/Play on\n0.5 @deck1.setSpeed %1 off off\n").arg(c.speed);
        OfflineRenderer renderer(o);
        QString error;
        ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
        StateMap* map = renderer.stateMap();
        const vyr::ref_ptr<Property> position = map->property("/Engine/Deck1/Deck/TrackPosition");
        const auto seconds = [&] { return position->translator<IntegerTranslator>()->value() / Rate; };
        double at2 = -1.0, at3 = -1.0;
        renderer.afterIdle = [&](double t) {
            if (t >= 2.0 && at2 < 0.0)
                at2 = seconds();
            if (t >= 3.0 && at3 < 0.0)
                at3 = seconds();
        };
        ASSERT_TRUE(renderer.run(&error)) << error.toStdString();
        // Read after the run, while the renderer still lives: the final state is what counts here,
        // unlike the position, which needs two moments.
        const float shown = map->property("/Engine/Deck1/Deck/Speed")->translator<NormalizedFloatTranslator>()->unnormalized();
        const QString range = map->property("/Engine/Deck1/Deck/SpeedRange")->translator<StringListTranslator>()->string();
        std::printf("setSpeed %.2f: the track advances %.3f s per second, the fader shows %+.2f %% on %s\n", c.speed,
                    at3 - at2, shown, qPrintable(range));
        EXPECT_NEAR(at3 - at2, c.speed, 0.03);
        EXPECT_NEAR(shown, c.percent, 0.01f);
        EXPECT_EQ(range, QLatin1String(c.range));
    }
}

TEST_F(SpeedRenderTest, ARangeWidenedForSyncReturnsToTheDjsOnceTheSpeedFitsItAgain)
{
    // Three decks start within a second; sync on the fourth first follows
    // the deck that started last, whose tempo needs 20 %, until the longest
    // playing one takes over as master a fifth of a second later.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RenderOptions o;
    o.seconds = 2.0;
    o.equalizers = false;
    // Deck 2 (119) is the one synced. Matching deck 4 takes 140 / 119, about +17.6 %, which needs
    // the 20 % range; matching deck 1 takes 127 / 119, about +6.7 %, which fits 8 %.
    const double tempi[4] = {127.0, 119.0, 135.0, 140.0};
    QString script;
    for (int d = 0; d < 4; ++d) {
        o.deckFiles[d] = dir.filePath(QStringLiteral("deck%1.wav").arg(d + 1));
        // The beat length in frames is rarely whole; fmod on the unrounded length keeps the clicks
        // from drifting off the tempo told to the deck.
        const double beat = Rate * 60.0 / tempi[d];
        ASSERT_TRUE(renderaudio::writeWav(o.deckFiles[d], int(Rate * 10.0), [beat](int i) {
            return std::fmod(double(i), beat) < 200.0 ? 0.6f : 0.02f;
        }));
        script += QStringLiteral("0 @deck%1.setTempo %2 0 0\n").arg(d + 1).arg(tempi[d]);
    }
    o.script = script + QStringLiteral("0.2 /Engine/Deck1/Deck/Play on\n"
                                       "0.4 /Engine/Deck3/Deck/Play on\n"
                                       "0.6 /Engine/Deck4/Deck/Play on\n"
                                       "1.0 /Engine/Deck2/Deck/Sync on\n");
    OfflineRenderer renderer(o);
    QString error;
    ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
    StateMap* map = renderer.stateMap();
    const vyr::ref_ptr<Property> range = map->property("/Engine/Deck2/Deck/SpeedRange");
    const auto rangeText = [&] { return range->translator<StringListTranslator>()->string(); };
    double widest = 0.0;
    renderer.afterIdle = [&](double) {
        // Signal paths count from 0, so 1 is deck 2. The high speed is passing, so its maximum has
        // to be gathered during the run.
        widest = std::max(widest, renderer.engine()->device()->signalPath(1)->speed());
    };
    ASSERT_TRUE(renderer.run(&error)) << error.toStdString();

    Device* device = renderer.engine()->device();
    std::printf("deck 2 played %.4f at most, %.4f at the end on %s\n", widest, device->signalPath(1)->speed(),
                qPrintable(rangeText()));
    // Guards the premise: had sync followed deck 1 from the start, the range would never have
    // needed widening and the 8% below would prove nothing.
    EXPECT_NEAR(widest, 140.0 / 119.0, 1e-3) << "the case: sync first matched deck 4";
    EXPECT_EQ(device->masterDeck(), 0);
    EXPECT_NEAR(device->signalPath(1)->speed(), 127.0 / 119.0, 1e-4);
    EXPECT_EQ(rangeText(), QLatin1String("8%"));
    const float shown = map->property("/Engine/Deck2/Deck/Speed")->translator<NormalizedFloatTranslator>()->unnormalized();
    EXPECT_NEAR(shown, (127.0 / 119.0 - 1.0) * 100.0, 0.01);
    // The counts mean something only where the guard could be installed, so elsewhere they are not
    // checked.
    if (renderer.report().guardAvailable) {
        EXPECT_EQ(renderer.report().guard.allocations, 0u);
        EXPECT_EQ(renderer.report().guard.blockingWaits, 0u);
    }
}
