// One deck's channel: the per-buffer chain (gain ramp and guard, fader,
// meter), the idle pass's meter and clip events, external control, loading
// and the tempo and sync operations on a track with a 120 BPM grid, with
// the beat clock out following a master deck that jumps.

#include "tests/support/AudioGuardedTest.h"
#include "ClickTrack.h"
#include "SequencerRig.h"
#include "effects/DualMonoDelay.h"
#include "effects/Effect.h"
#include "engine/DeckWrapper.h"
#include "engine/EffectsRack.h"
#include "engine/TimeStretchableAudioSource.h"
#include "platform/guard/AudioThreadGuard.h"
#include "translators/NormalizedFloatTranslator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace mixertest;
using vyr::platform::AudioThreadGuard;

namespace {

constexpr int BeatFrames = ClickTrackBeatFrames;
constexpr int BarFrames = 4 * BeatFrames;
constexpr double Guard = 1e-30;

struct ChannelEvents : EngineObserver
{
    void volumeClippedChanged(int deck, bool clipped) override
    {
        if (deck == 0)
            clips.push_back(clipped);
    }
    void channelMeterChanged(int deck, double level) override
    {
        if (deck == 0)
            meters.push_back(level);
    }
    void speedChanged(int deck, double, bool, double) override
    {
        if (deck == 0)
            ++speedChanges;
    }
    void fileLoaded(int deck) override { loaded[deck & 3]++; }
    void tempoChanged(int deck, double bpm, bool, double) override
    {
        if (deck != 0)
            return;
        tempo = bpm;
        ++tempoReports;
        if (const std::function<void()> then = std::exchange(onTempoReport, nullptr))
            then();
    }
    std::vector<bool> clips;
    double tempo = -1.0;
    int tempoReports = 0;
    // Runs once, within the next report of deck 0's tempo.
    std::function<void()> onTempoReport;
    std::vector<double> meters;
    int speedChanges = 0;
    std::atomic<int> loaded[4] = {};
};

// A mixer whose deck 0 the test drives directly: its own buffers go through
// the chain, the test thread is main and audio thread.
struct PathRig
{
    PathRig()
    {
        rig.listener->addObserver(&events);
        rig.timer->idlePass(); // the test thread becomes the main thread
        path().setLineInput(false);
        path().setEqualizerInChain(false);
    }
    ~PathRig()
    {
        rig.listener->removeObserver(&events);
        rig.timer->runJobs(ZorletTimer::AudioJobs);
    }
    SignalPath& path(int deck = 0) { return *rig.device->signalPath(deck); }

    // left/right in; returns them after the chain.
    std::pair<std::vector<double>, std::vector<double>> run(std::vector<double> left, std::vector<double> right,
                                                            bool control = false, int deck = 0)
    {
        const float c[1] = {0.0f};
        rig.timer->runJobs(ZorletTimer::AudioJobs);
        onAudioThread([&] {
            path(deck).process(left.data(), right.data(), control ? c : nullptr, control ? c : nullptr,
                               int32_t(left.size()));
        });
        service(deck);
        return {left, right};
    }
    void service(int deck = 0)
    {
        if (vyr::ref_ptr<TimeStretchableAudioSource> s = path(deck).source())
            if (vyr::ref_ptr<AudioStreamingBuffer> b = s->loader()->buffer())
                b->serviceRequests();
    }

    // A 30 s click track (ClickTrack.h) on the deck.
    void loadTrack(int deck = 0, double seconds = 30.0)
    {
        loadClickTrack(rig, path(deck), folder.path("track" + juce::String(deck) + ".wav"), seconds);
    }
    // One buffer of a deck with a track, with the changes posted so far
    // taken first (the start of a buffer) or left for a later one.
    void play(int frames, bool changesFirst = true, int deck = 0)
    {
        if (changesFirst)
            rig.timer->runJobs(ZorletTimer::AudioJobs);
        std::vector<double> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
        onAudioThread([&] { path(deck).process(left.data(), right.data(), nullptr, nullptr, frames); });
        service(deck);
    }
    // One buffer of the whole mixer, as the engine plays it: the changes
    // posted so far first (or left for a later buffer), then the Device.
    // What the mix tells the beat clock.
    struct ClockReading
    {
        int32_t masterDeck = -1;
        double tempo = 120.0, phase = 0.0, nextTempo = -1.0, distance = -1.0;
        bool jogHeld = false;
    };
    ClockReading mix(int frames, bool changesFirst = true)
    {
        if (changesFirst)
            rig.timer->runJobs(ZorletTimer::AudioJobs);
        std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
        const ChannelPairs none{};
        ClockReading c;
        onAudioThread([&] {
            rig.device->process(ChannelPair{left.data(), right.data()}, none, ChannelPair{}, none, none, frames,
                                c.masterDeck, c.tempo, c.phase, c.nextTempo, c.distance, c.jogHeld);
        });
        for (int d = 0; d < 4; ++d)
            service(d);
        return c;
    }
    void seek(int frame, int deck = 0)
    {
        path(deck).setPosition(frame);
        rig.timer->runJobs(ZorletTimer::AudioJobs);
        path(deck).source()->deck()->publishStatus();
    }

    MixerRig rig;
    streamingtest::TempFolder folder;
    ChannelEvents events;
};

std::vector<double> filled(std::size_t n, double v) { return std::vector<double>(n, v); }

} // namespace

class SignalPathTest : public AudioGuardedTest
{
};

TEST_F(SignalPathTest, CrossoversFollowTheMastersFirstFrequenciesGivenWithTheirUnit)
{
    PathRig r;
    // As the master section states them: "300.0 Hz" and "4000.0 Hz".
    auto set = [&](const char* path, float hz, float minimum, float maximum) {
        r.rig.map->property(path)->setValue(makeNormalizedFloatState((hz - minimum) / (maximum - minimum),
                                                                     (hz - minimum) / (maximum - minimum), minimum,
                                                                     maximum, 0.0f, "%.1f Hz", NormalizedFloatCurve::Linear),
                                            true);
    };
    set("/Engine/Master/LowEqFrequency", 300.0f, 20.0f, 500.0f);
    set("/Engine/Master/HighEqFrequency", 4000.0f, 1000.0f, 10000.0f);
    EXPECT_NEAR(r.path().equalizer().lowFrequency(), 300.0, 0.01);
    EXPECT_NEAR(r.path().equalizer().highFrequency(), 4000.0, 0.01);
    // Only the first values count: a later move would sweep under a playing deck.
    set("/Engine/Master/LowEqFrequency", 200.0f, 20.0f, 500.0f);
    EXPECT_NEAR(r.path().equalizer().lowFrequency(), 300.0, 0.01);
}

TEST_F(SignalPathTest, GainRampsOverOneBufferAndEverySampleCarriesTheDenormalGuard)
{
    PathRig r;
    r.path().setLineInput(true); // the chain runs on the input
    auto unity = r.run(filled(4, 0.0), filled(4, 0.0));
    for (double v : unity.first)
        EXPECT_EQ(v, Guard);
    r.path().setGainKill(true);
    auto ramp = r.run(filled(4, 1.0), filled(4, 1.0));
    const double factors[] = {1.0, 0.75, 0.5, 0.25};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(ramp.first[i], factors[i] + Guard) << i;
        EXPECT_DOUBLE_EQ(ramp.second[i], factors[i] + Guard) << i;
    }
    auto after = r.run(filled(4, 1.0), filled(4, 1.0));
    for (double v : after.first)
        EXPECT_EQ(v, Guard);
}

TEST_F(SignalPathTest, GainKillDuringARampReturnsToThePartlyRampedGain)
{
    PathRig r;
    r.path().setLineInput(true);
    r.path().setGain(20.0 * std::log10(0.5));
    r.run(filled(4, 1.0), filled(4, 1.0)); // the ramp reaches 0.5
    r.path().setGain(0.0);                // target 1 ...
    r.path().setGainKill(true);           // ... killed before the next buffer
    r.run(filled(4, 1.0), filled(4, 1.0));
    r.path().setGainKill(false);
    r.run(filled(4, 1.0), filled(4, 1.0));
    auto out = r.run(filled(4, 1.0), filled(4, 1.0));
    EXPECT_NEAR(out.first[3], 0.5, 1e-12);
    EXPECT_NEAR(r.path().gain(), 0.5, 1e-12);
}

TEST_F(SignalPathTest, FaderRampsWithoutGuardAndTheMeterReadsTheLargerMagnitude)
{
    PathRig r;
    r.path().setLineInput(true);
    r.path().setVolume(0.0);
    auto ramp = r.run(filled(4, 1.0), filled(4, 1.0));
    EXPECT_NEAR(ramp.first[1], 0.75, 1e-12);
    r.path().setVolume(1.0);
    r.run(filled(4, 0.0), filled(4, 0.0));
    std::vector<double> left = {0.1, -0.9, 0.2, 0.0}, right = {0.3, 0.1, -0.2, 0.0};
    r.run(left, right);
    EXPECT_NEAR(r.path().meterLevel(), 0.9, 1e-12) << "magnitude, left channel";
}

TEST_F(SignalPathTest, IdleMeterShowsHundredthsClipsAboveOneAndDecays)
{
    struct Case
    {
        double level;
        bool clipEvent;
        bool clipped;
        double shown;
    } cases[] = {{1.2, true, true, 1.0}, {0.504, true, false, 0.5}, {0.000001, false, false, 0.0}};
    for (const Case& c : cases) {
        PathRig r;
        r.path().setLineInput(true);
        r.run(filled(8, c.level), filled(8, 0.0));
        r.path().idle();
        ASSERT_EQ(r.events.clips.size(), c.clipEvent ? 1u : 0u) << c.level;
        if (c.clipEvent) {
            EXPECT_EQ(r.events.clips.back(), c.clipped) << c.level;
        }
        ASSERT_FALSE(r.events.meters.empty());
        EXPECT_NEAR(r.events.meters.back(), c.shown, 1e-6) << c.level;
    }
    // A full-scale display falls by the decay per pass once the level goes.
    PathRig r;
    r.path().setLineInput(true);
    r.run(filled(8, 1.0), filled(8, 0.0));
    r.path().idle();
    r.run(filled(8, 0.0), filled(8, 0.0));
    r.path().idle();
    EXPECT_NEAR(r.events.meters.back(), 0.975, 1e-6);
}

TEST_F(SignalPathTest, ExternalControlPassesTheInputOrSilencesAMissingControlOnce)
{
    PathRig r;
    r.path().setExternalControl(true, false, false);
    auto through = r.run(filled(4, 0.25), filled(4, 0.125), true);
    EXPECT_DOUBLE_EQ(through.first[2], 0.25 + Guard);
    EXPECT_DOUBLE_EQ(through.second[2], 0.125 + Guard);

    r.events.speedChanges = 0;
    auto missing = r.run(filled(4, 0.25), filled(4, 0.25), false);
    EXPECT_EQ(missing.first[0], Guard);
    r.run(filled(4, 0.25), filled(4, 0.25), false);
    r.path().idle();
    r.path().idle();
    EXPECT_DOUBLE_EQ(r.path().source()->speed(), 1.0);
    EXPECT_FALSE(r.path().isPlaying()) << "no control speed is measured";
}

TEST_F(SignalPathTest, UnderExternalControlTheEffectsTakeTheTempoOnlyNearNormalControlSpeed)
{
    PathRig r;
    r.loadTrack(0);
    EffectsRack& rack = r.path().effectsRack();
    rack.setEffect(0, "Delay");
    rack.setEnabled(0, true);
    r.path().setExternalControl(true, false, false);
    auto* delay = dynamic_cast<DualMonoDelay*>(rack.record(0).effect.get());
    ASSERT_NE(delay, nullptr);
    // The delay takes a tempo more than 1 BPM away from the one it has.
    struct Case
    {
        double control, smoothed, tempo;
    };
    const Case cases[] = {
        {1.0, 1.0, 120.0},     // near normal: the deck's tempo (grid tempo x control speed)
        {0.87, 1.05, 126.0},   // a little off, smoothed near normal: the smoothed tempo
        {1.5, 1.05, 126.0},    // wild: kept
        {0.87, 1.2, 126.0},    // smoothed too far off: kept
        {1.1, 1.2, 132.0},     // the window's ends count as near normal
        {0.9, 0.95, 108.0},
        {1.12, 0.94, 112.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        r.path().setControlSpeedForTesting(c.control, c.smoothed);
        r.run(filled(64, 0.0), filled(64, 0.0), true);
        EXPECT_NEAR(delay->appliedTempo(), c.tempo, 1e-9);
    }
    r.path().setControlSpeedForTesting(3.0, 3.0);
    r.path().setExternalControl(false, false, false);
    r.run(filled(64, 0.0), filled(64, 0.0));
    EXPECT_NEAR(delay->appliedTempo(), r.path().tempo(), 1e-9) << "without external control: always the deck's";
}

// What the rack's effects are told of the loop (they keep it to themselves).
struct LoopSeen : Effect
{
    static bool looping(const Effect& e) { return (e.*&LoopSeen::inLoop)(); }
    static double bars(const Effect& e) { return (e.*&LoopSeen::loopBars)(); }
};

TEST_F(SignalPathTest, EffectsGetTheLoopInBarsAndWhetherThePlayPositionLiesInsideIt)
{
    struct Case
    {
        const char* what;
        bool keyLock;      // the deck's speed comes from stretching, not varispeed
        double speed;
        int position;
        bool inLoop;
    };
    // A one-bar loop from bar 4 to bar 5, switched on without a jump.
    const Case cases[] = {
        {"varispeed +8 %, inside", false, 1.08, 4 * BarFrames + 1000, true},
        {"stretched +8 %, inside", true, 1.08, 4 * BarFrames + 1000, true},
        {"stretched -8 %, inside", true, 0.92, 4 * BarFrames + 1000, true},
        {"stretched +8 %, before the loop", true, 1.08, 2 * BarFrames, false},
        {"stretched +8 %, past the loop", true, 1.08, 6 * BarFrames, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PathRig r;
        r.loadTrack(0);
        EffectsRack& rack = r.path().effectsRack();
        rack.setEffect(0, "Strobe");
        rack.setEnabled(0, true);
        const Effect* effect = rack.record(0).effect.get();
        ASSERT_NE(effect, nullptr);
        r.path().setKeyTempoLock(c.keyLock);
        r.path().setSpeed(c.speed, false, false);
        r.seek(c.position);
        r.path().source()->setLoop(4 * BarFrames, 5 * BarFrames, true);
        r.path().source()->setLoopActiveChecked(true, false, false);
        for (int i = 0; i < 3; ++i)
            r.run(filled(256, 0.0), filled(256, 0.0));
        EXPECT_NEAR(r.path().speed(), c.speed, 1e-3);
        EXPECT_NEAR(LoopSeen::bars(*effect), 1.0, 1e-6);
        EXPECT_EQ(LoopSeen::looping(*effect), c.inLoop);
    }
}

TEST_F(SignalPathTest, LineModeStartsAt120AndItsBarPhaseRunsOverTwoSeconds)
{
    static double clock = 1000.0;
    PathRig r;
    r.path().setClock([] { return clock; });
    r.path().setLineInput(true);
    EXPECT_EQ(r.path().tempo(), 120.0);
    r.path().tapTempo(true); // the bar clock starts at the tap
    EXPECT_NEAR(r.path().barPhase(), 0.0, 1e-12);
    clock += 500.0;
    EXPECT_NEAR(r.path().barPhase(), 0.25, 1e-12);
    clock += 1500.0 + 4000.0 * 1000.0; // a thousand bars later, on a bar line
    EXPECT_NEAR(r.path().barPhase(), 0.0, 1e-9);
    r.path().setTempo(0.0, 0, false);
    EXPECT_EQ(r.path().tempo(), 120.0) << "a line tempo at or below 0 is refused";
    double t = 0, s = 0;
    r.path().nextSixteenth(&t, &s);
    EXPECT_EQ(t, -1.0);
}

TEST_F(SignalPathTest, LoadFromAnotherThreadWaitsForTheNextIdleAndTheOldSourceGoesQuiet)
{
    PathRig r;
    r.loadTrack(0);
    vyr::ref_ptr<TimeStretchableAudioSource> first = r.path().source();
    EXPECT_TRUE(r.path().hasTrack());
    EXPECT_EQ(first->deckIndex(), 0);

    const juce::String file = r.folder.path("track0.wav");
    std::thread controller([&] { r.path().load(file, false); });
    controller.join();
    EXPECT_EQ(r.path().source().get(), first.get()) << "nothing happens before the idle";
    r.rig.timer->idlePass();
    EXPECT_NE(r.path().source().get(), first.get());
    EXPECT_EQ(first->deckIndex(), -1) << "a retired source raises no deck events";
    EXPECT_TRUE(r.path().hasTrack());
    EXPECT_EQ(r.path().trackPath(), file);
}

// The deck's tempo display and its multipliers go by the tempo the deck
// reports: a paused deck reports each tempo edit at the next idle.
TEST_F(SignalPathTest, APausedDeckReportsATempoEditAtTheNextIdle)
{
    const struct
    {
        const char* name;
        std::function<void(SignalPath&)> edit;
        double tempo;
    } edits[] = {
        {"a tempo from an anchor", [](SignalPath& p) { p.setTempo(126.0, 0, false); }, 126.0},
        {"a tempo keeping the first bar", [](SignalPath& p) { p.setTempo(126.0, 0, true); }, 126.0},
        {"the tempo doubled", [](SignalPath& p) { p.multiplyTempoTo(2.0, 599.0); }, 240.0},
        {"the tempo halved", [](SignalPath& p) { p.multiplyTempoTo(0.5, 599.0); }, 60.0},
        {"the tempo doubled past the highest", [](SignalPath& p) { p.multiplyTempoTo(2.0, 200.0); }, 120.0},
        // A multiplier counts from the one the grid took, not from one refused.
        {"*4 past the highest, then *1",
         [](SignalPath& p) {
             p.multiplyTempoTo(4.0, 200.0);
             p.multiplyTempoTo(1.0, 200.0);
         },
         120.0},
        {"*2, *4 past the highest, then *1/2",
         [](SignalPath& p) {
             p.multiplyTempoTo(2.0, 300.0);
             p.multiplyTempoTo(4.0, 300.0);
             p.multiplyTempoTo(0.5, 300.0);
         },
         60.0},
        // A tempo set is what the next multiplier scales.
        {"*2, a tempo set, then *2",
         [](SignalPath& p) {
             p.multiplyTempoTo(2.0, 599.0);
             p.setTempo(126.0, 0, true);
             p.multiplyTempoTo(2.0, 599.0);
         },
         252.0},
        // A reset tells its tempo at once: the tempo told before it, set
        // again right after, is still to be told.
        {"100 told, a reset, then 100 again",
         [](SignalPath& p) {
             p.setTempo(100.0, 0, true);
             p.idle();
             p.resetTempo();
             p.setTempo(100.0, 0, true);
         },
         100.0},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        PathRig r;
        r.loadTrack(0);
        r.path().idle();
        ASSERT_NEAR(r.events.tempo, 120.0, 0.01) << "the loaded track's tempo was not reported";
        e.edit(r.path());
        r.path().idle();
        EXPECT_NEAR(r.path().source()->tempo(), e.tempo, 0.01);
        EXPECT_NEAR(r.events.tempo, e.tempo, 0.01);
    }
}

// An edit that lands while the idle tells the deck's tempo (made on another
// thread: an analysis that ends on the loader's, a press on a controller's)
// is told at the next idle, also a multiplier refused past the highest
// tempo, whose report shows the controls the multiplier the grid kept.
TEST_F(SignalPathTest, AnEditMadeAsTheIdleTellsTheTempoIsToldAtTheNextIdle)
{
    const struct
    {
        const char* name;
        std::function<void(SignalPath&)> edit;
        double tempo;
    } edits[] = {
        {"a tempo set", [](SignalPath& p) { p.setTempo(126.0, 0, false); }, 126.0},
        {"the tempo doubled", [](SignalPath& p) { p.multiplyTempoTo(2.0, 599.0); }, 248.0},
        {"the tempo doubled past the highest", [](SignalPath& p) { p.multiplyTempoTo(2.0, 200.0); }, 124.0},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        PathRig r;
        r.loadTrack(0);
        r.path().idle();
        r.path().setTempo(124.0, 0, false);
        r.events.onTempoReport = [&] { e.edit(r.path()); };
        r.path().idle();
        ASSERT_NEAR(r.events.tempo, 124.0, 0.01) << "the first edit was not told";
        const int told = r.events.tempoReports;
        r.path().idle();
        EXPECT_NEAR(r.path().source()->tempo(), e.tempo, 0.01);
        EXPECT_EQ(r.events.tempoReports, told + 1) << "the edit made as the idle told the tempo was not told";
        EXPECT_NEAR(r.events.tempo, e.tempo, 0.01);
    }
}

TEST_F(SignalPathTest, SyncToMatchesTheTempoAndLandsOnTheNearerBar)
{
    PathRig r;
    r.loadTrack(0);
    const double phase = 0.25;
    r.seek(BarFrames * 3 + 1000);
    r.path().syncTo(128.0, phase, 0, false, false);
    r.rig.timer->runJobs(ZorletTimer::AudioJobs);
    EXPECT_NEAR(r.path().speed(), 128.0 / 120.0, 1e-4);
    // Bars start at 3 and 4 bars: the phase point of bar 3 is nearer.
    EXPECT_EQ(r.path().source()->deck()->status().position.load(), BarFrames * 3 + BeatFrames);
}

TEST_F(SignalPathTest, SyncToBeatsOnlyNearBarLinesAndInsideTheTrack)
{
    struct Case
    {
        const char* what;
        int position;
        double phase;
        int type;
        int expected;
    } cases[] = {
        {"beat sync moves less than half a beat", BarFrames * 3 + 1000, 0.5, 1, BarFrames * 3},
        {"phase 0.999 just after a bar line", BarFrames * 3 + 100, 0.999, 0, BarFrames * 3 - 89},
        {"the later point lies past the end", BarFrames * 15 + 8000, 0.5, 0, BarFrames * 14 + 44100},
        {"tempo only", BarFrames * 3 + 1000, 0.5, 2, BarFrames * 3 + 1000},
    };
    for (const Case& c : cases) {
        PathRig r;
        r.loadTrack(0, 30.2); // 15 bars and a bit
        r.seek(c.position);
        r.path().syncTo(120.0, c.phase, c.type, false, false);
        r.rig.timer->runJobs(ZorletTimer::AudioJobs);
        // The beat fraction is truncated to whole frames: one frame either way.
        EXPECT_NEAR(r.path().source()->deck()->status().position.load(), c.expected, 1) << c.what;
    }
}

// Beat jumps while the deck plays at 128 BPM (a beat of 20671.875 frames,
// 20671 as a jump takes it). A press, made on a control thread, sees the
// position the last buffer published; the audio thread takes the jump at the
// start of a later buffer: the next one (pressed between two buffers), the
// one after the buffer under way (pressed during it), or later still. From
// then on the deck plays where it would have, had it jumped at the press:
// presses the audio thread has not taken yet add up; a phase jump moves the
// audio with the grid on a deck that follows in bar sync, and leaves it
// where it plays otherwise.
TEST_F(SignalPathTest, ABeatJumpCountsFromWhereTheDeckPlaysWhenTheJumpApplies)
{
    enum Press { Forward, Back, PhaseForward, PhaseBack };
    struct Case
    {
        const char* what;
        std::vector<Press> presses;
        bool followsInBarSync;
        int buffer; // frames
        int late;   // buffers played between the press and the jump
        int beats;  // the jumps the deck lands by
    };
    const Case cases[] = {
        {"forward, pressed between two buffers", {Forward}, false, 512, 0, 1},
        {"forward, pressed during a buffer", {Forward}, false, 512, 1, 1},
        {"back, pressed during a short buffer", {Back}, false, 64, 1, -1},
        {"back, taken two buffers late", {Back}, false, 512, 2, -1},
        {"forward twice before the audio thread took the first", {Forward, Forward}, false, 512, 1, 2},
        {"forward, then back before the audio thread took either", {Forward, Back}, false, 256, 0, 0},
        {"a phase jump back on a deck that follows in bar sync", {PhaseBack}, true, 512, 1, -1},
        {"a phase jump forward on a deck that does not follow", {PhaseForward}, false, 512, 1, 0},
    };
    const double beat = 44100.0 * 60.0 / 128.0;
    const int step = int(beat);
    const double tolerance = 44100.0 / 1000.0;
    const auto run = [&](const Case& c) {
        PathRig r;
        r.loadTrack(0);
        r.path().setTempo(128.0, 0, false);
        r.rig.device->setSyncMode(c.followsInBarSync ? 1 : 0);
        r.path().setSyncActive(c.followsInBarSync);
        r.seek(int(10.3 * beat));
        r.path().play();
        for (int i = 0; i < 8; ++i)
            r.play(c.buffer);
        const int pressedAt = r.path().getPosition();
        ASSERT_GT(pressedAt, int(10.3 * beat)) << "the deck plays";
        std::thread controller([&] {
            for (Press p : c.presses) {
                if (p == Forward || p == Back)
                    p == Forward ? r.path().offsetForward(false) : r.path().offsetBackward(false);
                else
                    p == PhaseForward ? r.path().offsetForward(true) : r.path().offsetBackward(true);
            }
        });
        controller.join();
        long long played = 0;
        for (int i = 0; i < c.late; ++i, played += c.buffer)
            r.play(c.buffer, false);
        for (int i = 0; i < 6; ++i, played += c.buffer) {
            r.play(c.buffer);
            const double expected = double(pressedAt) + double(played + c.buffer) + double(c.beats) * step;
            const double off = r.path().getPosition() - expected;
            ASSERT_NEAR(off, 0.0, tolerance) << "the deck is " << off / 44.1 << " ms off where it would have "
                                             << "jumped at the press, " << i + 1 << " buffers after the jump";
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(c);
    }
}

// Deck 0, the master, plays a 128 BPM track and the beat clock out follows
// it. A beat jump forward (a quarter bar) or a jump to a quick cue a beat
// ahead is pressed between two buffers, or during one after the clock read
// it (the buffer ends, clearing its flags, before the audio thread takes the
// jump at the next), or is taken two buffers late. In the buffer the jump
// applies the deck reports itself moved, and the clock starts again on a
// coming downbeat instead of catching up the quarter bar.
TEST_F(SignalPathTest, AJumpOfTheMasterDeckRestartsTheBeatClockWhereTheJumpApplies)
{
    enum Press { BeatJump, QuickCueJump };
    struct Case
    {
        const char* what;
        Press press;
        bool duringABuffer; // the buffer under way ends after the press
        int late;           // buffers played between the press and the jump
    };
    const Case cases[] = {
        {"a beat jump between two buffers", BeatJump, false, 0},
        {"a beat jump during a buffer", BeatJump, true, 0},
        {"a beat jump during a buffer, taken two buffers late", BeatJump, true, 2},
        {"a quick-cue jump during a buffer", QuickCueJump, true, 0},
    };
    const double beat = 44100.0 * 60.0 / 128.0;
    const int frames = 512;
    const double bufferMs = frames * 1000.0 / 44100.0;
    const auto run = [&](const Case& c) {
        PathRig r;
        r.loadTrack(0);
        r.path().setTempo(128.0, 0, false);
        // The master's notifications are queued, as on the engine's audio thread.
        r.rig.listener->markAudioThread();
        r.rig.master().setMasterDeck(0);
        r.seek(int(6.3 * beat));
        r.path().play();
        clocktest::ClockRig clock;
        clock.attach();
        clock.startRunning();
        clock.facade->playing[0] = true;
        Sequencer& sequencer = *clock.clock;
        // One buffer as the engine plays it: the clock moves on, the mix
        // runs and the clock follows what it read.
        const auto buffer = [&](bool changesFirst) {
            clock.now += bufferMs;
            sequencer.advance();
            const PathRig::ClockReading m = r.mix(frames, changesFirst);
            sequencer.syncToMaster(m.masterDeck, m.tempo, m.phase, frames / 44100.0, m.nextTempo,
                                   m.distance < 0.0 ? -1.0 : m.distance / 44.1, m.jogHeld);
            sequencer.sender()->runCycle();
            return m;
        };
        // The clock takes the deck up on a downbeat and follows it.
        for (int i = 0; i < 400 && !(sequencer.clockSourceDeck() == 0 && sequencer.startState() == 0); ++i)
            buffer(true);
        ASSERT_EQ(sequencer.clockSourceDeck(), 0);
        ASSERT_EQ(sequencer.startState(), 0);
        for (int i = 0; i < 20; ++i)
            buffer(true);
        ASSERT_EQ(sequencer.startState(), 0) << "the clock follows the deck";
        const int before = r.path().getPosition();
        if (c.press == QuickCueJump)
            r.path().setQuickCueAt(0, before + int(beat));
        clock.output.clear();

        std::thread controller([&] {
            if (c.press == BeatJump)
                r.path().offsetForward(false);
            else
                r.path().jumpToQuickCue(0);
        });
        controller.join();
        if (c.duringABuffer)
            onAudioThread([&] { r.path().clearBufferFlags(); });
        for (int i = 0; i < c.late; ++i)
            buffer(false);
        const PathRig::ClockReading applied = buffer(true);
        ASSERT_GT(r.path().getPosition() - before, 0.9 * beat) << "the jump applied";
        EXPECT_EQ(applied.tempo, -2.0) << "the deck did not report itself moved in the buffer its jump applied";
        EXPECT_EQ(sequencer.startState(), 1) << "the clock caught up with the jump instead of starting again";
        // It starts again on a coming downbeat, within a bar and a quarter.
        bool started = false;
        for (int i = 0; i < int(5.0 * beat / frames) && !started; ++i) {
            buffer(true);
            started = clock.output.count(0xFA) == 1;
        }
        EXPECT_TRUE(started);
        EXPECT_EQ(sequencer.startState(), 0);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(c);
    }
}

// Instant doubling: deck 1 plays a 128 BPM track and deck 0, holding the
// same track, is copied from it, pressed between two buffers or during one
// (the audio thread plays a buffer before it takes what the press posted).
// Whether deck 0 stood at the track's start (it is started after the copy,
// as the doubling does) or played elsewhere, far off or less than a bar
// away, from then on it plays where deck 1 plays.
TEST_F(SignalPathTest, ACopiedDeckPlaysWhereTheDeckItCopiesPlays)
{
    struct Case
    {
        const char* what;
        double copyAt; // beats into the track, the copy's place before (-1: standing at the start)
        int late;      // buffers played before the posted changes are taken
    };
    const Case cases[] = {
        {"the copy stood at the start", -1.0, 0},
        {"the copy played 30 beats further on", 40.6, 0},
        {"the copy played a beat and a half behind, pressed during a buffer", 9.0, 1},
    };
    const double beat = 44100.0 * 60.0 / 128.0;
    const double tolerance = 44100.0 / 1000.0;
    const auto run = [&](const Case& c) {
        PathRig r;
        for (int d = 0; d < 2; ++d) {
            r.loadTrack(d);
            r.path(d).setTempo(128.0, 0, false);
        }
        r.seek(int(10.5 * beat), 1);
        r.path(1).play();
        if (c.copyAt >= 0.0) {
            r.seek(int(c.copyAt * beat), 0);
            r.path(0).play();
        }
        for (int i = 0; i < 8; ++i)
            r.mix(512);
        ASSERT_TRUE(r.path(1).isPlaying());
        std::thread controller([&] {
            r.rig.deck(0).copyDeckFrom(1);
            r.rig.deck(0).play();
        });
        controller.join();
        for (int i = 0; i < c.late; ++i)
            r.mix(512, false);
        for (int i = 0; i < 8; ++i) {
            r.mix(512);
            if (i < 2)
                continue;
            const double off = r.path(0).getPosition() - r.path(1).getPosition();
            ASSERT_NEAR(off, 0.0, tolerance) << "the copy plays " << off / beat << " beats from where deck 1 plays, "
                                             << i + 1 << " buffers after the press";
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(c);
    }
}

// While a doubling of deck 1 onto deck 0 holds deck 0's presses, what the
// user presses on its facade, and what a control hands to
// holdPressForDoubling, waits in one queue, and the doubling's own calls
// (the copy's move) pass. Kept, the presses act in their order at the idles
// after the audio thread has taken the copy, each where the deck stood at it: where deck 1 stands, moved
// by deck 0's own moves made before it; until the audio thread has taken
// their moves, a later press acts there too. Cut, they act nowhere, and a
// later press acts at once where the deck stands.
TEST_F(SignalPathTest, PressesADoublingHoldsActInTheirOrderWhereTheDeckStoodAtEach)
{
    constexpr int Source = 10 * BeatFrames + 77, Before = 3 * BeatFrames;
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "the copy asked for" : "the doubling cut");
        PathRig r;
        const juce::String file = r.folder.path("doubled.wav");
        loadClickTrack(r.rig, r.path(1), file, 30.0);
        loadWrittenClickTrack(r.rig, r.path(0), file);
        r.seek(Source, 1);
        r.seek(Before, 0);
        TimeStretchableAudioSource& target = *r.path(0).source();
        DeckWrapper& deck = r.rig.deck(0);
        EXPECT_FALSE(deck.holdPressForDoubling([] {})) << "held without a doubling";

        deck.beginDoubling(1);
        std::vector<int> order;
        deck.setQuickCue(2, false);
        deck.clearQuickCues(true);
        deck.setQuickCue(1, false);
        deck.offsetForward(false);
        EXPECT_TRUE(deck.holdPressForDoubling([&] {
            order.push_back(target.quickCue(1));
            deck.setCuePoint(false);
        })) << "a control's press was not held";
        deck.setQuickCue(4, false);
        r.rig.timer->runJobs(ZorletTimer::AudioJobs);
        target.deck()->publishStatus();
        EXPECT_EQ(target.position(), Before) << "a held move acted";
        EXPECT_EQ(target.quickCue(1), -1) << "a held press acted";
        EXPECT_EQ(target.quickCue(4), -1) << "a held press acted";
        {
            // The copy's move passes.
            const DeckWrapper::DoublingCopy copy(0);
            EXPECT_FALSE(deck.holdPressForDoubling([] {})) << "the copy's own call was held";
            deck.setSongPosition(Source);
        }
        r.rig.timer->runJobs(ZorletTimer::AudioJobs);
        target.deck()->publishStatus();
        EXPECT_EQ(target.position(), Source) << "the copy's move was held";

        deck.endDoubling(keep);
        // Before the audio thread has taken the copy and the released moves.
        deck.setQuickCue(3, false);
        // The held presses act at the idles after the audio thread has taken
        // the copy's moves, a control's reaction first in its idle.
        for (int pass = 0; pass < 4; ++pass) {
            r.rig.timer->runJobs(ZorletTimer::AudioJobs);
            target.deck()->publishStatus();
            r.path(0).idle();
        }
        r.rig.timer->runJobs(ZorletTimer::AudioJobs);
        target.deck()->publishStatus();
        if (keep) {
            EXPECT_EQ(order, std::vector<int>{Source}) << "the control's press ran out of its order";
            EXPECT_EQ(target.quickCue(2), -1) << "the clear acted before the quick cue it follows";
            EXPECT_EQ(target.quickCue(1), Source);
            EXPECT_EQ(target.cuePoint(), Source + BeatFrames) << "the cue point is not a beat on";
            EXPECT_EQ(target.quickCue(4), Source + BeatFrames);
            EXPECT_EQ(target.quickCue(3), Source + BeatFrames) << "a press after the release was not a beat on";
            EXPECT_EQ(target.position(), Source + BeatFrames) << "the beat jump was lost";
        } else {
            EXPECT_TRUE(order.empty()) << "a press of a cut doubling ran";
            for (const int q : {1, 2, 4})
                EXPECT_EQ(target.quickCue(q), -1) << "a press of a cut doubling acted on quick cue " << q + 1;
            EXPECT_NE(target.cuePoint(), Source + BeatFrames) << "a press of a cut doubling acted";
            EXPECT_EQ(target.position(), Source) << "a move of a cut doubling acted";
            EXPECT_EQ(target.quickCue(3), Source) << "a press after the cut did not act where the deck stands";
        }
    }
}

// A controller's thread presses on deck 0 while the main thread ends its
// doubling: every press acts once, in the order the thread made them, the
// held ones on the thread that releases them and the later ones at once.
TEST_F(SignalPathTest, PressesMadeAsADoublingEndsActOnceInTheirOrderConcurrent)
{
    PathRig r;
    const juce::String file = r.folder.path("doubled.wav");
    loadClickTrack(r.rig, r.path(1), file, 30.0);
    loadWrittenClickTrack(r.rig, r.path(0), file);
    DeckWrapper& deck = r.rig.deck(0);
    deck.beginDoubling(1);
    constexpr int Presses = 4000;
    std::mutex actedLock;
    std::vector<int> acted;
    std::atomic<int> made{0};
    std::thread controller([&] {
        for (int i = 0; i < Presses; ++i) {
            const auto press = [&, i] {
                std::lock_guard<std::mutex> hold(actedLock);
                acted.push_back(i);
            };
            if (!deck.holdPressForDoubling(press))
                press();
            made = i + 1;
        }
    });
    while (made.load() < Presses / 4)
        std::this_thread::yield();
    deck.endDoubling(true);
    // The engine's idles release the held presses, one control reaction an idle.
    const auto allActed = [&] {
        std::lock_guard<std::mutex> hold(actedLock);
        return acted.size() >= size_t(Presses);
    };
    for (int pass = 0; pass < 4 * Presses && (made.load() < Presses || !allActed()); ++pass) {
        r.rig.timer->runJobs(ZorletTimer::AudioJobs);
        r.path(0).idle();
    }
    controller.join();
    ASSERT_EQ(acted.size(), size_t(Presses)) << "presses were lost or acted twice";
    EXPECT_TRUE(std::is_sorted(acted.begin(), acted.end())) << "presses acted out of their order";
}

TEST_F(SignalPathTest, FourDecksPlayThroughTheFacadesIntoMasterAndCue)
{
    PathRig r;
    for (int d = 0; d < 4; ++d) {
        r.loadTrack(d, 2.0);
        r.path(d).setEqualizerInChain(true);
    }
    // Decks 2 and 3 reach the master directly; deck 1 is on cue only.
    r.rig.master().setDeckCrossfaderLeft(0, false);
    r.rig.master().setDeckCrossfaderRight(1, false);
    for (int d = 0; d < 4; ++d)
        r.rig.deck(d).play();
    r.rig.channel(1).setVolume(0.0);
    r.rig.channel(1).setPfl(true);
    r.path(2).setEqLow(-12.0);
    r.path(3).setGain(-6.0);
    std::vector<float> masterL(512), masterR(512), cueL(512), cueR(512);
    const ChannelPairs none{};
    AudioThreadGuard::reset();
    double masterPeak = 0.0, cuePeak = 0.0, deckPeak[4] = {};
    for (int i = 0; i < 100; ++i) {
        r.rig.timer->runJobs(ZorletTimer::AudioJobs);
        std::fill(masterL.begin(), masterL.end(), 0.0f);
        std::fill(cueL.begin(), cueL.end(), 0.0f);
        {
            AudioThreadGuard::Scope marked;
            int32_t masterDeck = -1;
            double tempo = 120.0, phase = 0.0, t = -1.0, dist = -1.0;
            bool jog = false;
            r.rig.device->process(ChannelPair{masterL.data(), masterR.data()}, none,
                                  ChannelPair{cueL.data(), cueR.data()}, none, none, 512, masterDeck, tempo, phase,
                                  t, dist, jog);
        }
        for (int dk = 0; dk < 4; ++dk) {
            r.service(dk);
            deckPeak[dk] = std::max(deckPeak[dk], r.path(dk).meterLevel());
        }
        for (float v : masterL)
            masterPeak = std::max(masterPeak, double(std::fabs(v)));
        for (float v : cueL)
            cuePeak = std::max(cuePeak, double(std::fabs(v)));
    }
    for (int d = 0; d < 4; ++d)
        EXPECT_TRUE(r.path(d).isPlaying()) << d;
    // Each deck plays 0.5 with clicks of 1.0: the cue hears deck 1 alone,
    // the master decks 0, 2 and 3 (deck 3 at half gain).
    EXPECT_GT(cuePeak, 0.4);
    EXPECT_LT(cuePeak, 1.2);
    EXPECT_GT(deckPeak[0], 0.45);
    EXPECT_LT(deckPeak[1], 1e-6) << "fader closed";
    EXPECT_GT(deckPeak[2], 0.2);
    EXPECT_NEAR(deckPeak[3], 0.5 * deckPeak[0], 0.1) << "6 dB down";
    // Three decks of 0.5 and more sum into the master limiter's range.
    EXPECT_GT(masterPeak, 0.9);
    EXPECT_LE(masterPeak, 1.0);
    const AudioThreadGuard::Counts counts = AudioThreadGuard::counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.blockingWaits, 0u);
}
