// The effects that hold the deck's time: the beat repeater, the turntable
// brake and the deck reverse, against a generated 120 BPM deck; their buffer
// hand-over under a running render.

#include "tests/support/AudioGuardedTest.h"
#include "DeckRender.h"
#include "EffectRig.h"
#include "MasterLeavesRig.h"
#include "effects/Brake.h"
#include "effects/EffectDeckSource.h"
#include "effects/EffectFactory.h"
#include "effects/Repeat.h"
#include "effects/Reverse.h"
#include "state/StateMap.h"
#include "translators/TextPropertyFile.h"
#include "translators/TranslatorFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

using decktest::DeckRender;
using vyr::platform::AudioThreadGuard;

namespace {

constexpr double Rate = 44100.0;
constexpr double Bpm = 120.0;
constexpr long Beat = 22050;
constexpr long Bar = 4 * Beat;

void expectNoRealTimeViolations()
{
    if (!AudioThreadGuard::available())
        return;
    EXPECT_EQ(AudioThreadGuard::counts().allocations, 0u);
    EXPECT_EQ(AudioThreadGuard::counts().blockingWaits, 0u);
}

// The deck's source: counts the calls and follows the reverse state.
class FakeDeckSource : public EffectDeckSource
{
public:
    void syncReaderSpeed() override
    {
        ++syncs;
        reversing = true;
    }
    void resetReaderSpeed() override
    {
        ++resets;
        reversing = false;
    }
    int syncs = 0, resets = 0;
    bool reversing = false;
};

// What a slot without an effect leaves of the deck: everything.
class EmptySlot : public Effect
{
public:
    explicit EmptySlot(double rate) : Effect(0, -1, rate, nullptr) { initKernels(); }

protected:
    std::unique_ptr<KernelSet> buildKernels(double rate) override
    {
        auto set = std::make_unique<KernelSet>();
        set->rate = rate;
        return set;
    }
    void updateParameters() override {}
    void processKernel(const double* inL, const double* inR, double* outL, double* outR, int count) override
    {
        std::copy(inL, inL + count, outL);
        std::copy(inR, inR + count, outR);
    }
    void updateLabels() override {}
};

struct Constants
{
    Constants(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& v : values)
            setPropertyFromText(map.get(), v.first, v.second);
        listener->map = map.get();
    }
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new StateMap(factory.get(), nullptr, false)};
    vyr::ref_ptr<RecordingEffectListener> listener{new RecordingEffectListener};
};

// Renders on a second thread, switching between two rates now and then,
// while this thread runs the engine idle that builds the new buffers.
void renderWhileIdling(Effect& fx, double otherRate)
{
    std::atomic<bool> done{false};
    std::thread audio([&] {
        DeckRender deck(Rate, Bpm);
        for (int i = 0; i < 300; ++i) {
            deck.render(fx, 512, 512);
            if (i % 20 == 0)
                fx.setSampleRate(i % 40 == 0 ? otherRate : Rate);
            deck.in.clear();
            deck.out.clear();
            deck.right.clear();
        }
        done = true;
    });
    while (!done)
        fx.idle();
    audio.join();
    fx.idle();
    DeckRender after(Rate, Bpm);
    after.render(fx, 2048, 512);
    for (double v : after.out)
        ASSERT_TRUE(std::isfinite(v));
}

}  // namespace

class BrakeTest : public AudioGuardedTest
{
};
class RepeatTest : public AudioGuardedTest
{
};
class ReverseTest : public AudioGuardedTest
{
};
class RhythmFactoryTest : public AudioGuardedTest
{
};

TEST_F(RepeatTest, KnobGivesLoopLengthsAndTripletTexts)
{
    struct Case
    {
        double knob;
        bool triplets;
        const char* text;
        double fraction;
    };
    const Case cases[] = {
        {0.0, false, "2 bars", 1.0},       {0.1, false, "1/1", 0.5},          {0.2, false, "1/2", 0.25},
        {0.62, false, "1/32", 1.0 / 64},   {1.0, false, "1/1024", 1.0 / 2048}, {0.3, true, "1/4T", 1.0 / 12},
        {0.2, true, "1/2", 0.25},          {0.0, true, "2 bars", 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.knob << (c.triplets ? " triplets" : ""));
        const Repeat::Size s = Repeat::sizeFor(c.knob, c.triplets, 256.0, 2.0);
        EXPECT_EQ(Repeat::sizeText(s, 2.0), c.text);
        EXPECT_DOUBLE_EQ(s.fraction, c.fraction);
    }
}

TEST_F(RepeatTest, HalfBarLoopFromTheGridLineRepeatsAfterOneLoopLength)
{
    AudioThreadGuard::reset();
    // Switched on right at a grid line, and 2000 samples after one.
    for (long late : {0L, 2000L}) {
        SCOPED_TRACE(late);
        vyr::ref_ptr<Repeat> fx(new Repeat(0, -1, Rate, nullptr, effectTypeWord(11, false)));
        fx->setParameterValue(0, 0.2);
        fx->setMix(1.0);
        DeckRender deck(Rate, Bpm);
        const long grid = 2 * Bar;
        const long on = grid + late;
        deck.render(*fx, on, 441);
        ASSERT_EQ(deck.time, on);  // 441 divides both
        fx->setEnabled(true);
        deck.render(*fx, 2 * Bar, 441);
        EXPECT_DOUBLE_EQ(fx->loopLength(), 44100.0);
        EXPECT_EQ(fx->state(), 3);
        // Live until one loop length after the grid line...
        for (long t = on + 1000; t < grid + 44100; t += 101)
            ASSERT_NEAR(deck.out[t], deck.in[t], 1e-9) << t;
        // ...then the loop from the grid line, over and over.
        for (long t = grid + 44100 + 100; t < deck.time; t += 101) {
            const long source = decktest::rampSource(deck.out[t]);
            const long expected = grid + (t - grid) % 44100;
            if ((t - grid) % 44100 < 100)
                continue;  // inside a boundary crossfade
            ASSERT_NEAR(double(source), double(expected), 1.0) << t;
        }
    }
    expectNoRealTimeViolations();
}

TEST_F(RepeatTest, TripletModeArrivesWithTheNextBlock)
{
    Constants constants({});
    vyr::ref_ptr<Repeat> fx(new Repeat(0, 0, Rate, constants.listener.get(), effectTypeWord(11, false)));
    fx->setParameterValue(0, 0.3);
    fx->setEnabled(true);
    DeckRender deck(Rate, Bpm);
    deck.render(*fx, 441, 441);
    EXPECT_DOUBLE_EQ(fx->loopLength(), 22050.0);  // 1/4 of two bars
    fx->setTripletMode(true);
    deck.render(*fx, 441, 441);
    EXPECT_DOUBLE_EQ(fx->loopLength(), 14700.0);  // 1/12
    fx->idle();
    EXPECT_EQ(constants.listener->last("knobValue"), "1/4T");
    fx->setParameterValue(0, 0.2);
    EXPECT_DOUBLE_EQ(fx->loopLength(), 44100.0);  // 1/4 is never a triplet
}

TEST_F(RepeatTest, TempoBeforeTheCaptureMovesLengthsAfterItTheRate)
{
    vyr::ref_ptr<Repeat> fx(new Repeat(0, -1, Rate, nullptr, effectTypeWord(11, false)));
    fx->setParameterValue(0, 0.2);
    fx->setEnabled(true);
    // Before any tempo arrived the lengths are at the 100 BPM start value.
    EXPECT_DOUBLE_EQ(fx->loopLength(), 52920.0);
    DeckRender deck(Rate, Bpm);
    deck.render(*fx, 441, 441);
    EXPECT_DOUBLE_EQ(fx->loopLength(), 44100.0);
    EXPECT_DOUBLE_EQ(fx->playbackRate(), 1.0);
    deck.bpm = 130.0;
    deck.render(*fx, 441, 441);
    EXPECT_DOUBLE_EQ(fx->playbackRate(), 1.0);  // the capture of two bars is still running
    deck.render(*fx, 4 * long(Rate), 441);
    deck.bpm = 132.0;
    deck.render(*fx, 441, 441);
    EXPECT_DOUBLE_EQ(fx->playbackRate(), 132.0 / 120.0);
}

TEST_F(RepeatTest, SwitchingOffIsLiveWithinAMillisecondAndAHeldBlockPasses)
{
    AudioThreadGuard::reset();
    vyr::ref_ptr<Repeat> fx(new Repeat(0, -1, Rate, nullptr, effectTypeWord(11, false)));
    fx->setParameterValue(0, 0.4);
    fx->setMix(1.0);
    fx->setEnabled(true);
    DeckRender deck(Rate, Bpm);
    deck.render(*fx, Bar, 256);
    ASSERT_EQ(fx->state(), 3);
    ASSERT_GT(std::fabs(deck.out.back() - deck.in.back()), 0.001);  // repeating

    // A block that meets a reallocation passes through.
    fx->holdArraysForTest();
    long from = deck.time;
    deck.render(*fx, 256, 256);
    fx->releaseArraysForTest();
    for (long t = from; t < deck.time; ++t)
        ASSERT_EQ(deck.out[t], deck.in[t]);

    {
        AudioThreadGuard::Scope audio;
        fx->setEnabled(false);
    }
    from = deck.time;
    deck.render(*fx, 4096, 100);
    for (long t = from + 45; t < deck.time; ++t)
        ASSERT_EQ(deck.out[t], deck.in[t]) << t - from;
    EXPECT_EQ(fx->state(), 1);
    expectNoRealTimeViolations();
}

TEST_F(RepeatTest, LoopSizeConstantsNotAboveZeroAreRefused)
{
    Constants constants({{"/Constants/RepeatMinLoopSize", "0"}, {"/Constants/RepeatMaxLoopSize", "-2"},
                         {"/Constants/AdditionalGainRepeat", "1.5"}});
    vyr::ref_ptr<Repeat> fx(new Repeat(0, 0, Rate, constants.listener.get(), effectTypeWord(11, false)));
    EXPECT_DOUBLE_EQ(fx->gain(), 1.5);
    fx->setParameterValue(0, 1.0);
    fx->idle();
    EXPECT_EQ(constants.listener->last("knobValue"), "1/1024");
    setPropertyFromText(constants.map.get(), "/Constants/RepeatMinLoopSize", "64");
    fx->idle();
    EXPECT_EQ(constants.listener->last("knobValue"), "1/256");
}

TEST_F(RepeatTest, ReallocationUnderARunningRenderConcurrent)
{
    vyr::ref_ptr<Repeat> fx(new Repeat(0, -1, Rate, nullptr, effectTypeWord(11, false)));
    fx->setParameterValue(0, 0.3);
    fx->setMix(1.0);
    fx->setEnabled(true);
    renderWhileIdling(*fx, 48000.0);
}

namespace repeat_start {

constexpr int Block = 256;

enum class When
{
    BeforePlay,  // switched on while the deck stands, a tenth of a second before it plays
    AsPlayStarts,
    MidPlay,     // 1.3 s into the music, between two grid lines
};

long blocks(double seconds, double rate)
{
    return long(std::ceil(seconds * rate / Block)) * Block;
}

std::string what(double rate, double knob, When when)
{
    const char* at = when == When::BeforePlay     ? "before play"
                     : when == When::AsPlayStarts ? "as play starts"
                                                  : "mid-play";
    return "size " + std::to_string(knob) + " switched on " + at + " at " + std::to_string(int(rate)) + " Hz";
}

// How the output after a capture repeats the music the deck played: of the
// possible loop starts, the one whose loop of length samples it follows
// best from settled on (each sample against the one the deck played that
// far into the loop, away from the fades at every loop boundary), how far
// it strays from that, and the output's and the music's means over the
// samples compared.
struct LoopFit
{
    long start = 0;
    double off = 1e9;
    long compared = 0;
    double outMean = 0.0, musicMean = 0.0, outLevel = 0.0;
};

LoopFit fitLoop(const DeckRender& deck, const std::vector<long>& starts, long length, long settled)
{
    const long fade = long(std::ceil(deck.rate * 0.001)) + 1;
    LoopFit fit;
    for (long s : starts) {
        double off = 0.0;
        for (long t = std::max(s + length, settled); t < deck.time; ++t)
            if ((t - s) % length > fade)
                off = std::max(off, std::fabs(deck.out[t] - deck.in[s + (t - s) % length]));
        if (off < fit.off) {
            fit.off = off;
            fit.start = s;
        }
    }
    for (long t = std::max(fit.start + length, settled); t < deck.time; ++t)
        if ((t - fit.start) % length > fade) {
            fit.outMean += deck.out[t];
            fit.musicMean += deck.in[fit.start + (t - fit.start) % length];
            fit.outLevel += deck.out[t] * deck.out[t];
            ++fit.compared;
        }
    const double n = double(std::max(fit.compared, 1L));
    fit.outMean /= n;
    fit.musicMean /= n;
    fit.outLevel = std::sqrt(fit.outLevel / n);
    return fit;
}

// The loop's crossfades and the switch-off fade, with a sample to spare.
long fadeOf(double rate)
{
    return long(std::ceil(rate * 0.001)) + 1;
}

}  // namespace repeat_start

TEST_F(RepeatTest, SwitchedOnAtTheStartOrMidPlayRepeatsWhatThePlayingDeckPlayedAtEveryRateAndSize)
{
    namespace rs = repeat_start;
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        for (double knob : {0.2, 0.62, 0.8, 1.0}) {
            for (rs::When when : {rs::When::BeforePlay, rs::When::AsPlayStarts, rs::When::MidPlay}) {
                const std::string what = rs::what(rate, knob, when);
                // The deck stands half a second, as a loaded deck does before
                // its play button, then plays the music from its start.
                const long play = rs::blocks(0.5, rate);
                const long on = when == rs::When::BeforePlay     ? play - rs::blocks(0.1, rate)
                                : when == rs::When::AsPlayStarts ? play
                                                                 : play + rs::blocks(1.3, rate);
                vyr::ref_ptr<Repeat> fx(new Repeat(0, -1, rate, nullptr, effectTypeWord(11, false)));
                fx->setParameterValue(0, knob);
                fx->setMix(1.0);
                DeckRender deck(rate, Bpm);
                deck.moving = false;
                deck.signal = [&](long t) { return t < play ? 0.0 : musicAt(rate, t - play, 0); };
                // Two loop lengths after the switch-on (the longest loop here
                // is a second), so that the loop has come round at least once.
                const double loop = 60.0 / Bpm * 8.0 * Repeat::sizeFor(knob, false, 256.0, 2.0).fraction;
                deck.render(*fx, std::max(on, play) + long((2.0 * loop + 0.25) * rate), rs::Block, [&](long t) {
                    if (t == play)
                        deck.moving = true;
                    if (t == on)
                        fx->setEnabled(true);
                });
                ASSERT_EQ(fx->state(), 3) << what;
                const long length = long(fx->loopLength());
                // The loop starts at the last grid line the playing deck
                // passed, a sixteenth of a bar, which may fall between two
                // samples; from the deck's first sample when it was switched
                // on before, or as, the deck started.
                std::vector<long> starts = {play};
                if (when == rs::When::MidPlay) {
                    const double unit = rate * 60.0 / Bpm / 4.0;
                    const long line = play + long(std::ceil(std::floor(double(on - play) / unit) * unit));
                    starts = {line - 1, line};
                }
                // From one loop length after the capture on (the first fades
                // of a short loop run into one another). The deck is seen
                // playing once its position has moved from one block to the
                // next: a capture asked for before then comes a block after
                // play starts.
                const long settled = std::max(on, play + rs::Block) + length + 2 * rs::fadeOf(rate);
                const rs::LoopFit fit = rs::fitLoop(deck, starts, length, settled);
                // The captured music, and the output's offset against it over
                // the samples compared.
                double level = 0.0;
                for (long i = 0; i < length; ++i)
                    level += deck.in[fit.start + i] * deck.in[fit.start + i] / double(length);
                std::printf("%s: loop of %ld samples, %.2e from the deck's music from the grid line on, its level "
                            "%.3f, output's mean %+.4f against the music's %+.4f\n",
                            what.c_str(), length, fit.off, std::sqrt(level), fit.outMean, fit.musicMean);
                EXPECT_GT(std::sqrt(level), 0.05) << what << ": the loop holds no music";
                EXPECT_LE(fit.off, 1e-12) << what;
                EXPECT_GT(fit.compared, 0) << what;
                EXPECT_NEAR(fit.outMean, fit.musicMean, 0.01) << what << ": a DC offset";
            }
        }
    }
    expectNoRealTimeViolations();
}

TEST_F(RepeatTest, PickedAndSwitchedOnAsTheDeckStartsRepeatsTheMusicOnceItArrivesAtEveryRateBlockAndSize)
{
    // A deck started as it is loaded plays on for a while before its music
    // reaches it; the effect is made, switched on and handed the deck's
    // first moving position in one block, and never saw the deck stand.
    constexpr double Late = 0.04;  // seconds of silence before the music
    struct Case
    {
        double knob;     // as the effect is switched on
        double movedTo;  // once the loop plays (below 0: never)
    };
    const Case cases[] = {{0.7, -1.0}, {1.0, -1.0}, {0.0, 0.69}};
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        for (int block : {64, 256, 1024}) {
            for (const Case& c : cases) {
                const std::string what = "size " + std::to_string(c.knob) +
                                         (c.movedTo >= 0.0 ? " moved to " + std::to_string(c.movedTo) : "") + ", " +
                                         std::to_string(block) + " frames at " + std::to_string(int(rate)) + " Hz";
                const long sound = long(Late * rate);
                // By then the wet share, ramped in from nothing as the
                // effect came on, is whole at every block size.
                const long settled = long(0.3 * rate) / block * block;
                const long move = c.movedTo >= 0.0 ? settled : -1;
                vyr::ref_ptr<Repeat> fx(new Repeat(0, -1, rate, nullptr, effectTypeWord(11, false)));
                fx->setParameterValue(0, c.knob);
                fx->setMix(1.0);
                fx->setEnabled(true);
                DeckRender deck(rate, Bpm);
                deck.signal = [&](long t) { return t < sound ? 0.0 : musicAt(rate, t - sound, 0); };
                deck.render(*fx, settled + long(0.3 * rate), block, [&](long t) {
                    if (t == move)
                        fx->setParameterValue(0, c.movedTo);
                });
                ASSERT_EQ(fx->state(), 3) << what;
                // From one loop length after the move on, away from the fades
                // at the loop's ends, each sample is the one the deck played
                // that far from the music's start.
                const long loop = long(fx->loopLength());
                const repeat_start::LoopFit fit =
                    repeat_start::fitLoop(deck, {sound}, loop, settled + loop + 2 * repeat_start::fadeOf(rate));
                std::printf("%s: loop of %ld samples, %.2e from the music from its start, heard at %.3f\n",
                            what.c_str(), loop, fit.off, fit.outLevel);
                EXPECT_GT(fit.compared, 0) << what;
                EXPECT_GT(fit.outLevel, 0.05) << what << ": silent";
                EXPECT_LE(fit.off, 1e-12) << what;
            }
        }
    }
    expectNoRealTimeViolations();
}

TEST_F(RepeatTest, PickedWhileThePausedDeckFadesRepeatsTheMusicOncePlayedAtEveryRateBlockAndSize)
{
    // A deck plays and is paused; its output fades out, as a paused deck's
    // does, to a small offset or over a long decay, and never quite to
    // nothing. The effect is made while the deck stands and switched on with
    // it or a while after; then the deck plays on from where it stood.
    enum class Tail
    {
        Offset,  // a 2 ms fade to a small constant
        Decay,   // a 2 ms fade, then what is left dies away slowly
    };
    struct Case
    {
        Tail tail;
        double onAfter;  // seconds from the pick to the switch-on
    };
    const Case cases[] = {{Tail::Offset, 0.0}, {Tail::Decay, 0.0}, {Tail::Offset, 0.2}};
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        for (int block : {64, 256, 1024}) {
            const auto blocks = [&](double seconds) { return long(std::ceil(seconds * rate / block)) * block; };
            const long pause = blocks(1.0);
            const long pick = pause + blocks(0.05);
            for (const Case& c : cases) {
                const long on = pick + blocks(c.onAfter);
                const long play = on + blocks(0.2);
                const long stood = play - pause;
                for (double knob : {0.3, 0.62, 1.0}) {
                    const std::string what = std::string(c.tail == Tail::Offset ? "a fade to an offset" : "a decay") +
                                             ", switched on " + std::to_string(c.onAfter) + " s after the pick, size " +
                                             std::to_string(knob) + ", " + std::to_string(block) + " frames at " +
                                             std::to_string(int(rate)) + " Hz";
                    // Made before the deck plays, but first called at the pick.
                    vyr::ref_ptr<Repeat> fx(new Repeat(0, -1, rate, nullptr, effectTypeWord(11, false)));
                    DeckRender deck(rate, Bpm);
                    const long fadeOut = long(rate * 0.002);
                    deck.signal = [&](long t) {
                        if (t < pause)
                            return musicAt(rate, t, 0);
                        if (t >= play)
                            return musicAt(rate, t - stood, 0);
                        const long into = t - pause;
                        const double last = musicAt(rate, pause, 0);
                        if (into < fadeOut)
                            return last * double(fadeOut - into) / double(fadeOut);
                        return c.tail == Tail::Offset ? 2e-4 : 0.1 * std::exp(-double(into) / (0.05 * rate));
                    };
                    vyr::ref_ptr<EmptySlot> before(new EmptySlot(rate));
                    deck.render(*before, pick, block, [&](long t) {
                        if (t == pause)
                            deck.moving = deck.playing = false;
                    });
                    fx->setParameterValue(0, knob);
                    fx->setMix(1.0);
                    const double loopSeconds = 60.0 / Bpm * 8.0 * Repeat::sizeFor(knob, false, 256.0, 2.0).fraction;
                    const long end = play + long((2.0 * loopSeconds + 0.3) * rate);
                    deck.render(*fx, end - pick, block, [&](long t) {
                        if (t == on)
                            fx->setEnabled(true);
                        if (t == play)
                            deck.moving = deck.playing = true;
                    });
                    ASSERT_EQ(fx->state(), 3) << what;
                    const long length = long(fx->loopLength());
                    // The loop starts where the deck plays on, or at a grid
                    // line it passes before it is seen moving.
                    std::vector<long> starts = {play};
                    const double unit = rate * 60.0 / Bpm / 4.0;
                    for (double line = std::ceil(double(pause) / unit) * unit; line < double(pause + 2 * block);
                         line += unit)
                        for (long s : {long(std::floor(line)), long(std::ceil(line))})
                            starts.push_back(s + stood);
                    // By then the wet share, ramped in from nothing at the
                    // switch-on, is whole.
                    const long settled =
                        std::max(on + long(0.3 * rate), play + block + length + 2 * repeat_start::fadeOf(rate));
                    const repeat_start::LoopFit fit = repeat_start::fitLoop(deck, starts, length, settled);
                    std::printf("%s: loop of %ld samples, %.2e from the music it plays on with, heard at %.3f, "
                                "output's mean %+.4f against the music's %+.4f\n",
                                what.c_str(), length, fit.off, fit.outLevel, fit.outMean, fit.musicMean);
                    EXPECT_GT(fit.compared, 0) << what;
                    EXPECT_GT(fit.outLevel, 0.05) << what << ": silent";
                    EXPECT_LE(fit.off, 1e-12) << what;
                    EXPECT_NEAR(fit.outMean, fit.musicMean, 0.01) << what << ": a DC offset";
                }
            }
        }
    }
    expectNoRealTimeViolations();
}

TEST_F(RepeatTest, ADeckThatMovesWhileItsTransportStandsIsRepeated)
{
    // A hand on the platter of a paused deck, or a channel that plays its
    // line input: the transport stands, the position moves, and the music
    // is there from the start. The effect, picked and switched on with the
    // first block, captures it once it has seen the position move.
    constexpr int Block = 256;
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        const std::string what = std::to_string(int(rate)) + " Hz";
        vyr::ref_ptr<Repeat> fx(new Repeat(0, -1, rate, nullptr, effectTypeWord(11, false)));
        fx->setParameterValue(0, 0.62);
        fx->setMix(1.0);
        fx->setEnabled(true);
        DeckRender deck(rate, Bpm);
        deck.playing = false;
        deck.signal = [&](long t) { return musicAt(rate, t, 0); };
        deck.render(*fx, long(0.6 * rate), Block);
        ASSERT_EQ(fx->state(), 3) << what;
        const long length = long(fx->loopLength());
        // The history since the deck's first block, which stands on a grid
        // line; by 0.3 s the wet share has ramped in.
        const repeat_start::LoopFit fit = repeat_start::fitLoop(
            deck, {0}, length, std::max(long(0.3 * rate), Block + length + 2 * repeat_start::fadeOf(rate)));
        std::printf("%s: loop of %ld samples, %.2e from the music from its start, heard at %.3f\n", what.c_str(),
                    length, fit.off, fit.outLevel);
        EXPECT_GT(fit.compared, 0) << what;
        EXPECT_GT(fit.outLevel, 0.05) << what << ": silent";
        EXPECT_LE(fit.off, 1e-12) << what;
    }
    expectNoRealTimeViolations();
}

TEST_F(BrakeTest, KnobShowsSecondsAndTheSpeedReachesZeroAfterDurationPlusAMillisecond)
{
    vyr::ref_ptr<RecordingEffectListener> listener(new RecordingEffectListener);
    vyr::ref_ptr<Brake> fx(new Brake(0, 0, Rate, listener.get()));
    EXPECT_EQ(listener->last("knobValue"), "0.19 s");
    EXPECT_EQ(listener->last("buttonLabel"), "Brake!");
    for (auto c : {std::make_pair(1.0, "10.00 s"), std::make_pair(0.0, "0.05 s")}) {
        fx->setParameterValue(0, c.first);
        fx->idle();
        EXPECT_EQ(listener->last("knobValue"), c.second);
    }

    AudioThreadGuard::reset();
    fx->setEnabled(true);
    DeckRender deck(Rate, Bpm);
    deck.render(*fx, 4096, 512);
    fx->setParameterButton(0, true);
    const long stop = long(std::ceil(Rate * (Brake::durationFor(0.0, 10.0) + 0.001)));
    deck.render(*fx, stop - 1, stop - 1);
    EXPECT_GT(fx->speed(), 0.0);
    // The same button state again, as the rack applies it with every record.
    fx->setParameterButton(0, true);
    deck.render(*fx, 1, 1);
    EXPECT_EQ(fx->speed(), 0.0);
    EXPECT_EQ(fx->state(), 2);
    expectNoRealTimeViolations();
}

TEST_F(BrakeTest, ReleaseIsLiveWithinAMillisecondAndAHeldRingPasses)
{
    AudioThreadGuard::reset();
    vyr::ref_ptr<Brake> fx(new Brake(0, -1, Rate, nullptr));
    fx->setParameterValue(0, 0.5);
    fx->setEnabled(true);
    DeckRender deck(Rate, Bpm);
    deck.render(*fx, 4096, 512);
    fx->setParameterButton(0, true);
    deck.render(*fx, 8192, 512);
    const double speed = fx->speed();
    EXPECT_LT(speed, 1.0);
    long from = deck.time;
    deck.render(*fx, 512, 512);
    EXPECT_GT(std::fabs(deck.out[from + 500] - deck.in[from + 500]), 0.001);  // slowed

    fx->holdRingsForTest();
    from = deck.time;
    deck.render(*fx, 512, 512);
    fx->releaseRingsForTest();
    for (long t = from; t < deck.time; ++t)
        ASSERT_EQ(deck.out[t], deck.in[t]);

    fx->setParameterButton(0, false);
    from = deck.time;
    deck.render(*fx, 1024, 64);
    for (long t = from + 45; t < deck.time; ++t)
        ASSERT_EQ(deck.out[t], deck.in[t]) << t - from;
    EXPECT_EQ(fx->state(), 1);
    fx->setParameterButton(0, false);  // again: nothing starts
    EXPECT_EQ(fx->state(), 1);
    expectNoRealTimeViolations();
}

TEST_F(BrakeTest, ANewRateBringsARingBuiltOffTheAudioThread)
{
    vyr::ref_ptr<Brake> fx(new Brake(0, -1, Rate, nullptr));
    fx->setEnabled(true);
    fx->setParameterButton(0, true);
    DeckRender deck(Rate, Bpm);
    deck.render(*fx, 8192, 512);
    EXPECT_EQ(fx->ringLength(), 441000);
    AudioThreadGuard::reset();
    {
        AudioThreadGuard::Scope audio;
        fx->setSampleRate(22050.0);  // shorter: both positions restart at 0
    }
    fx->idle();
    deck.render(*fx, 512, 512);
    EXPECT_EQ(fx->ringLength(), 220500);
    deck.render(*fx, 44100, 512);
    for (double v : deck.out)
        ASSERT_TRUE(std::isfinite(v));
    expectNoRealTimeViolations();
}

TEST_F(BrakeTest, ReallocationUnderARunningRenderConcurrent)
{
    vyr::ref_ptr<Brake> fx(new Brake(0, -1, Rate, nullptr));
    fx->setEnabled(true);
    fx->setParameterButton(0, true);
    renderWhileIdling(*fx, 22050.0);
}

TEST_F(ReverseTest, ButtonReversesTheDeckKillRestoresAndRemovalEndsIt)
{
    vyr::ref_ptr<FakeDeckSource> source(new FakeDeckSource);
    vyr::ref_ptr<RecordingEffectListener> listener(new RecordingEffectListener);
    EffectContext context{0, 3, Rate, listener.get(), false, source.get()};
    vyr::ref_ptr<Effect> fx = createEffect(9, context);
    ASSERT_TRUE(fx);
    EXPECT_EQ(listener->last("buttonLabel"), "Reverse!");

    // Enabling changes nothing, in the audio or the deck.
    fx->setMix(1.0);
    fx->setEnabled(true);
    EXPECT_FALSE(fx->isEnabled());
    DeckRender deck(Rate, Bpm);
    deck.render(*fx, 2048, 512);
    EXPECT_EQ(deck.out, deck.in);
    EXPECT_EQ(source->syncs + source->resets, 0);

    fx->setParameterButton(0, true);
    EXPECT_TRUE(source->reversing);
    fx->setParameterButton(0, true);  // repeated while held: the source ignores it
    EXPECT_TRUE(source->reversing);
    fx->setKill(true);
    EXPECT_FALSE(source->reversing);
    fx->setParameterButton(0, true);  // killed: stays normal
    EXPECT_FALSE(source->reversing);
    fx->setKill(false);
    EXPECT_TRUE(source->reversing);
    fx->setParameterButton(0, false);
    EXPECT_FALSE(source->reversing);
    fx->setKill(true);
    fx->setKill(false);  // button off: the deck is left alone
    EXPECT_FALSE(source->reversing);

    fx->setParameterButton(0, true);
    ASSERT_TRUE(source->reversing);
    fx = nullptr;  // removed from its slot while held
    EXPECT_FALSE(source->reversing);
}

TEST_F(RhythmFactoryTest, TypesSevenToTwelveBuildTheirEffects)
{
    vyr::ref_ptr<FakeDeckSource> source(new FakeDeckSource);
    EffectContext context{1, 0, Rate, nullptr, false, source.get()};
    const char* names[] = {"Strobe", "Brake", "Reverse", "Beat-Reverse", "Repeat", "Re-Order"};
    for (int type = 7; type <= 12; ++type) {
        vyr::ref_ptr<Effect> fx = createEffect(type, context);
        ASSERT_TRUE(fx) << type;
        EXPECT_EQ(fx->name(), names[type - 7]);
        EXPECT_EQ(fx->deck(), 1);
    }
    EXPECT_TRUE(createEffect(11, context)->hasTail());
}
