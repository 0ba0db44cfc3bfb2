// Tap tempo on an injected clock: the test advances the engine time and runs
// the idle passes itself, so the series' end is decided by engine time only.

#include "controls/TempoTap.h"

#include "tests/core/TimerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Heard
{
    double bpm;
    int anchor;
    bool final;
};

class RecordingListener : public TempoTap::TempoTapListener
{
public:
    void tempoTapped(double bpm, int anchor, bool final) override { heard.push_back({bpm, anchor, final}); }
    std::vector<Heard> heard;
};

// Counts the ticks the timer gives, which it does only while the tap is on its list.
class CountingTap : public TempoTap
{
public:
    using TempoTap::TempoTap;
    void tick(double now, double delta, ZorletTimer* timer) override
    {
        ++ticks;
        TempoTap::tick(now, delta, timer);
    }
    std::atomic<int> ticks{0};
};

class TempoTapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        timer->initForEngine();
        timer->idlePass(); // the test's thread is the main thread from here on
    }

    void run(double seconds) { runEngineTime(*timer, clock, seconds); }

    ManualClock clock;
    vyr::ref_ptr<ZorletTimer> timer{new ZorletTimer(nullptr, clock)};
    RecordingListener listener;
    ZorletTimer::Receiver<CountingTap> tap{timer.get(), &listener};
};

} // namespace

TEST_F(TempoTapTest, FourTapsHalfASecondApartGive120AndTheSeriesEndsWithIt)
{
    std::vector<double> running;
    std::vector<bool> started;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            run(0.5);
        bool s = false;
        running.push_back(tap.tap(&s));
        started.push_back(s);
    }
    EXPECT_EQ(started, (std::vector<bool>{true, false, false, false}));
    EXPECT_DOUBLE_EQ(running[0], -1.0); // one tap gives no tempo
    for (int i = 1; i < 4; ++i)
        EXPECT_NEAR(running[size_t(i)], 120.0, 1e-9) << i;
    EXPECT_TRUE(listener.heard.empty()) << "running estimates are the caller's to show";

    run(1.78);
    EXPECT_TRUE(listener.heard.empty()) << "still within 1.8 s of the last tap";
    run(0.04);
    ASSERT_EQ(listener.heard.size(), 1u);
    EXPECT_NEAR(listener.heard[0].bpm, 120.0, 1e-9);
    EXPECT_EQ(listener.heard[0].anchor, 0);
    EXPECT_TRUE(listener.heard[0].final);
    EXPECT_EQ(tap.tapCount(), 0);

    // Off the timer's list once the series ended.
    run(0.1);
    const int ticks = tap.ticks;
    run(1.0);
    EXPECT_EQ(tap.ticks, ticks);
    EXPECT_EQ(listener.heard.size(), 1u);
}

TEST_F(TempoTapTest, TwoTapsFiveSecondsApartGiveTwelve)
{
    tap.tap();
    run(5.0);
    EXPECT_NEAR(tap.tap(), 12.0, 1e-9);
    run(2.0);
    ASSERT_EQ(listener.heard.size(), 1u);
    EXPECT_NEAR(listener.heard[0].bpm, 12.0, 1e-9);
    EXPECT_TRUE(listener.heard[0].final);
}

TEST_F(TempoTapTest, ASingleTapNeverEndsASeriesByItself)
{
    bool started = false;
    tap.tap(&started);
    EXPECT_TRUE(started);
    run(10.0);
    EXPECT_TRUE(listener.heard.empty());
    EXPECT_EQ(tap.tapCount(), 1);
    EXPECT_GT(tap.ticks, 0) << "the series keeps running";

    // The next tap, however late, continues that series (6 BPM: no tempo).
    started = false;
    EXPECT_DOUBLE_EQ(tap.tap(&started), -1.0);
    EXPECT_FALSE(started);
}

TEST_F(TempoTapTest, ResetEndsTheSeriesAtOnceWithoutATempo)
{
    tap.tap();
    run(0.5);
    tap.tap();
    tap.reset();
    EXPECT_EQ(tap.tapCount(), 0);
    run(3.0);
    EXPECT_TRUE(listener.heard.empty());
    const int ticks = tap.ticks;
    run(0.5);
    EXPECT_EQ(tap.ticks, ticks) << "the first tick after the reset took it off the list";

    // A new series starts from scratch, its first tap alone gives no tempo.
    bool started = false;
    EXPECT_DOUBLE_EQ(tap.tap(&started), -1.0);
    EXPECT_TRUE(started);
    run(0.4);
    EXPECT_NEAR(tap.tap(), 150.0, 1e-9);
    run(2.0);
    ASSERT_EQ(listener.heard.size(), 1u);
    EXPECT_NEAR(listener.heard[0].bpm, 150.0, 1e-9);
}

TEST_F(TempoTapTest, ResetAndTapBeforeTheNextTickKeepTheNewSeriesTicking)
{
    tap.tap();
    run(0.5);
    tap.tap();
    tap.reset();
    tap.tap(); // the receiver never left the list
    run(0.5);
    tap.tap();
    run(2.0);
    ASSERT_EQ(listener.heard.size(), 1u);
    EXPECT_NEAR(listener.heard[0].bpm, 120.0, 1e-9);
}

TEST_F(TempoTapTest, WithoutATimerEveryTapGivesNoTempo)
{
    ZorletTimer::Receiver<TempoTap> lone(nullptr, &listener);
    bool started = false;
    EXPECT_DOUBLE_EQ(lone.tap(&started), -1.0);
    EXPECT_DOUBLE_EQ(lone.tap(&started), -1.0);
    EXPECT_FALSE(started);
    EXPECT_EQ(lone.tapCount(), 0);
}

TEST_F(TempoTapTest, SeriesLongerThanTheRingKeepsTheNewestTaps)
{
    // 300 taps: 40 at 100 BPM, then 260 at 125 BPM. The ring keeps the newest
    // 256 (taps 44 to 299), all at 125 BPM; a ring read past its start
    // (negative indexes) or one keeping older taps would mix the tempos.
    for (int i = 0; i < 300; ++i) {
        if (i > 0)
            run(i < 40 ? 0.6 : 0.48);
        tap.tap();
    }
    EXPECT_EQ(tap.tapCount(), TempoTap::RingSize);
    EXPECT_NEAR(tap.tempo(), 125.0, 1e-6);
    EXPECT_TRUE(listener.heard.empty());
}

TEST(TempoTapEstimateTest, TableOfTapSeries)
{
    struct Case
    {
        const char* what;
        std::vector<double> times; // in tap order, written from ring index 0
        double bpm;
    };
    const std::vector<Case> cases = {
        {"four taps 0.5 s apart", {0.0, 0.5, 1.0, 1.5}, 120.0},
        {"two taps 5 s apart", {0.0, 5.0}, 12.0},
        {"one tap", {3.0}, -1.0},
        {"two taps 6 s apart: 10 BPM", {0.0, 6.0}, 10.0},
        {"two taps 7 s apart: 8.6 BPM is no tempo", {0.0, 7.0}, -1.0},
        {"two taps at one time", {2.0, 2.0}, -1.0},
        {"three taps: the oldest is left out", {0.0, 9.5, 10.0}, 120.0},
        {"five taps, the oldest left out", {0.0, 100.0, 100.5, 101.0, 101.5}, 120.0},
        {"three taps at one time: the span left counts for both", {0.0, 1.0, 1.0, 1.0}, 120.0},
        {"four taps at one time", {1.0, 1.0, 1.0, 1.0}, -1.0},
        {"uneven taps average their spans", {0.0, 0.4, 1.0, 1.5}, 60.0 / 1.1 + 60.0 / 1.0},
    };
    for (const Case& c : cases) {
        std::vector<double> ring(TempoTap::RingSize, 0.0);
        for (size_t i = 0; i < c.times.size(); ++i)
            ring[i] = c.times[i];
        const int count = int(c.times.size());
        EXPECT_NEAR(TempoTap::estimate(ring.data(), count, count - 1), c.bpm, 1e-9) << c.what;
    }
}

TEST(TempoTapEstimateTest, NewestTapNearTheRingStartReadsOlderTapsFromItsEnd)
{
    std::vector<double> ring(TempoTap::RingSize, 0.0);
    // Taps 0.5 s apart, the newest at index 1, the older ones at 0, 255, 254.
    ring[1] = 10.0;
    ring[0] = 9.5;
    ring[255] = 9.0;
    ring[254] = 8.5;
    EXPECT_NEAR(TempoTap::estimate(ring.data(), 4, 1), 120.0, 1e-9);
    EXPECT_NEAR(TempoTap::estimate(ring.data(), 4, 1 + TempoTap::RingSize), 120.0, 1e-9);
}

TEST(TempoTapThreadTest, TapsFromAControllerThreadWhileTheIdlePassesEndSeries)
{
    ManualClock clock;
    vyr::ref_ptr<ZorletTimer> timer(new ZorletTimer(nullptr, clock));
    timer->initForEngine();
    timer->idlePass();
    RecordingListener listener;
    auto tap = std::make_unique<ZorletTimer::Receiver<CountingTap>>(timer.get(), &listener);

    std::atomic<bool> done{false};
    std::thread controller([&] {
        for (int i = 0; i < 2000; ++i) {
            tap->tap();
            if (i % 97 == 0)
                tap->reset();
            std::this_thread::yield();
        }
        done = true;
    });
    int passes = 0;
    while (!done.load() || passes < 10) {
        // Long enough steps that series end now and then.
        timer->advanceAudioTime(0.09);
        timer->advanceAudioTime(0.09);
        timer->idlePass();
        ++passes;
    }
    controller.join();
    // A lone tap waits for the next one however long it takes, and a loaded
    // machine can leave the controller's last tap alone after an ended
    // series: two more taps make the last series one that ends.
    tap->tap();
    tap->tap();
    // The last series ends and the tap leaves the list.
    for (int i = 0; i < 40; ++i) {
        timer->advanceAudioTime(0.09);
        timer->idlePass();
    }
    EXPECT_EQ(tap->tapCount(), 0);
    for (const Heard& h : listener.heard)
        EXPECT_TRUE(h.final);
    const int ticks = tap->ticks;
    timer->advanceAudioTime(0.09);
    timer->idlePass();
    EXPECT_EQ(tap->ticks, ticks);
    tap.reset();
}
