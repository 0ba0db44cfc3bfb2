// The deck source's marks on a 120 BPM grid from frame 0 (and grids that
// start later): loops clamped,
// activated with a quarter-beat margin, ended on a power of two (the
// nearer, from a loop in on or off the grid, the longer where the press
// lies midway), sized in
// beats and moved with a quick-cue jump, gone round by their exact length
// where beats are not whole frames, resized with quantise and held (at the
// track's start too, on its first quarter line inside it, frame 0 where
// the grid has a line there), a short track's whole beats looped from
// that line, pressed
// at the track's end (loop out to a power of two that fits, the loop switch
// in whole quarter beats from loop in) or refused there, a loop of the
// last beats switched on again once the track played out, and Loop reaching
// the deck around the end looping on or waiting silently for Play; marks
// placed with quantise on, on the grid's quarter-beat lines within the
// track (at its start and end too), and a loop shortened by
// loop in there keeping its quarters; quick cues capped
// at the track; the bar phase across a short loop's wraps; the phase nudge;
// the per-track state round trip; and a stress run of every thread the deck
// has.
#include "tests/support/AudioGuardedTest.h"
#include "DeckRig.h"

#include "engine/FrameCast.h"

#include "platform/guard/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace decktest;
using vyr::platform::AudioThreadGuard;

class DeckMarksTest : public AudioGuardedTest
{
};

// Plays the deck up to frame, the position the last buffer then published
// (which it returns), as a press sees it.
static int playUpTo(DeckRig& d, int frame)
{
    d.seekTo(frame - 512);
    d.source->play();
    d.block();
    return d.source->position();
}

// A change that a press posted reaches the audio thread a buffer later: the
// audio thread renders that buffer, then runs the change. Returns where the
// deck played when the change ran (as the renderer tells it: a control
// thread's position() counts with the change already).
static int applyABufferLater(DeckRig& d)
{
    std::vector<double> left(512), right(512);
    onAudioThread([&] { d.source->render(left.data(), right.data(), 512); });
    const int now = d.deck().status().position.load();
    onAudioThread([&] { d.runJobs(); });
    return now;
}

// Plays the looping deck on, a buffer at a time, for `frames` from the buffer
// after the press: it stays between in and last, keeps to the grid of unit
// frames through the press (within tolerance frames) and goes round the loop
// at least wraps times.
static void holdsTheLoopOnItsGrid(DeckRig& d, double in, double last, double press, double unit, double tolerance,
                                  double frames, int wraps)
{
    double played = 512.0;
    int went = 0, before = d.source->position();
    while (played < frames) {
        const int p = d.source->position();
        ASSERT_GE(p, in - 1) << "after " << played << " frames";
        ASSERT_LE(p, last) << "the deck played on past the loop after " << played << " frames";
        went += p < before;
        before = p;
        const double off = std::remainder(p - (press + played), unit);
        ASSERT_NEAR(off, 0.0, tolerance) << "the deck is " << off / Rate * 1000.0 << " ms off its grid after "
                                         << played << " frames, at " << p << " in the loop " << in << " to " << last;
        d.block();
        played += 512.0;
    }
    EXPECT_GE(went, wraps);
}

TEST_F(DeckMarksTest, LoopPointsAreClampedToTheTrack)
{
    DeckRig d;
    d.source->setLoop(-5, d.source->length() + 100, false);
    EXPECT_EQ(d.source->loopIn(), 0);
    EXPECT_EQ(d.source->loopOut(), d.source->length());
    d.runJobs();
    int in = -1, out = -1;
    d.deck().engine().getLoop(in, out);
    EXPECT_EQ(in, 0);
    EXPECT_EQ(out, d.source->length());
}

TEST_F(DeckMarksTest, ActivatingJumpsOnlyFromMoreThanAQuarterBeatBeforeTheLoop)
{
    struct Case
    {
        int before;
        int expected;
    };
    const int in = 4 * BeatFrames;
    for (const Case& c : {Case{BeatFrames / 10, in - BeatFrames / 10}, Case{BeatFrames / 2, in}, Case{0, in}}) {
        DeckRig d;
        d.source->setLoop(in, in + 2 * BeatFrames, false);
        d.seekTo(in - c.before);
        d.source->setLoopActive(true);
        d.runJobs();
        EXPECT_EQ(d.source->position(), c.expected) << c.before;
        EXPECT_TRUE(d.source->isLooping());
    }
}

TEST_F(DeckMarksTest, PowerOfTwoLoopTakesTheNearerPowerAndTheLongerOnATie)
{
    struct Case
    {
        int quarters;
        int loopQuarters;
    };
    const int in = 4 * BeatFrames;
    for (const Case& c : {Case{5, 4}, Case{6, 8}, Case{1, 1}, Case{3, 4}, Case{12, 16}}) {
        DeckRig d;
        d.source->setLoop(in, d.source->length(), false);
        d.seekTo(in + c.quarters * Quarter);
        d.source->setLoopOutPowerOfTwo();
        // The quarters' exact length, its end rounded up to a whole frame.
        EXPECT_EQ(d.source->loopLength(), int(std::ceil(c.loopQuarters * BeatFrames / 4.0))) << c.quarters;
        EXPECT_TRUE(d.source->loopActive());
    }
}

// Loop in, quantised, on quarter lines all along a track, then loop out to a
// power of two pressed a third of a quarter either side of the quarter line
// midway between two powers (3, 6, 12 or 24 quarters after loop in's) or of
// the line before it, at tempos and rates whose beats are and are not whole
// frames: midway the longer loop is made, a quarter before it the shorter.
TEST_F(DeckMarksTest, LoopOutToAPowerOfTwoPressedMidwayTakesTheLongerLoopAtEveryTempo)
{
    struct Setting
    {
        double bpm, rate;
    };
    const Setting settings[] = {{120.0, 44100.0}, {128.0, 48000.0}, {97.3, 44100.0},
                                {128.0, 44100.0}, {174.0, 48000.0}, {123.0, 96000.0}};
    struct Press
    {
        int quarters, loopQuarters;
    };
    const Press presses[] = {{3, 4}, {6, 8}, {12, 16}, {24, 32}, {5, 4}, {11, 8}, {23, 16}};
    constexpr int LoopIns = 24;
    for (const Setting& s : settings) {
        const double quarter = s.rate * 60.0 / s.bpm / 4.0;
        const int lastLoopIn = 3 + 5 * (LoopIns - 1);
        DeckRig d({}, 0, (lastLoopIn + 36) * quarter / s.rate, 2, 32, {}, s.rate);
        d.source->setTempo(s.bpm, 0, false);
        int wrong = 0, made = 0;
        std::string example;
        for (int i = 0; i < LoopIns; ++i) {
            const int k = 3 + 5 * i;
            const double beside = (i % 2 == 0 ? 1.0 : -1.0) * quarter / 3.0;
            for (const Press& p : presses) {
                d.source->setLoopActive(false);
                d.source->resetLoop();
                d.seekTo(truncToInt(k * quarter - beside));
                d.source->setLoopInQuantised();
                ASSERT_NEAR(d.source->loopIn(), k * quarter, 2.0);
                d.seekTo(truncToInt((k + p.quarters) * quarter + beside));
                d.source->setLoopOutPowerOfTwo();
                d.runJobs();
                ++made;
                const double quarters = (d.deck().loopOut() - d.deck().loopIn()) / quarter;
                if (std::fabs(quarters - p.loopQuarters) > 1.5 / quarter) {
                    if (wrong++ == 0)
                        example = "pressed " + std::to_string(p.quarters) + " quarters after loop in at quarter "
                                  + std::to_string(k) + ": " + std::to_string(quarters) + " quarters";
                }
            }
        }
        EXPECT_EQ(wrong, 0) << s.bpm << " BPM at " << s.rate << " Hz: " << wrong << " of " << made
                            << " loops of the wrong length; the first " << example;
    }
}

// Loop in set with quantise off on a quarter line or 0.1, 0.25, 0.4 or 0.6
// of a quarter after one, at several places along the track, then loop out
// to a power of two pressed beside each quarter line from 1 to 40 quarters
// on, at tempos and rates whose beats are and are not whole frames, with
// the grid's first beat at frame 0 or a little in: the loop is the power of
// two of quarters nearer loop in's distance to the press's line, the longer
// only where that line lies midway between two powers.
TEST_F(DeckMarksTest, LoopOutToAPowerOfTwoAfterALoopInOffTheGridTakesTheNearerPower)
{
    struct Setting
    {
        double bpm, rate, firstBeatMs;
    };
    const Setting settings[] = {{120.0, 44100.0, 0.0}, {128.0, 48000.0, 0.0}, {97.3, 44100.0, 0.0},
                                {128.0, 44100.0, 0.0}, {174.0, 48000.0, 0.0}, {123.0, 96000.0, 0.0},
                                {128.0, 44100.0, 68.0}};
    const double offsets[] = {0.0, 0.1, 0.25, 0.4, 0.6};
    constexpr int LoopIns = 6, Lines = 40;
    // The power of two of quarters nearer `quarters`, the longer midway.
    const auto nearerPower = [](double quarters) {
        double lower = 1.0;
        while (lower * 2.0 <= quarters + 1e-9)
            lower *= 2.0;
        if (std::fabs(quarters - lower) < 1e-9 || quarters < 1.0)
            return lower;
        return quarters < 1.5 * lower - 1e-9 ? lower : 2.0 * lower;
    };
    for (const Setting& s : settings) {
        const double quarter = s.rate * 60.0 / s.bpm / 4.0;
        const int firstBeat = truncToInt(s.firstBeatMs * s.rate / 1000.0);
        const int lastLoopIn = 4 + 9 * (LoopIns - 1);
        DeckRig d({}, 0, (firstBeat + (lastLoopIn + Lines + 72) * quarter) / s.rate, 2, 32, {}, s.rate);
        d.source->setTempo(s.bpm, firstBeat, false);
        for (double offset : offsets) {
            int wrong = 0, longer = 0, made = 0;
            std::string example;
            for (int i = 0; i < LoopIns; ++i) {
                const int k = 4 + 9 * i;
                const int in = truncToInt(firstBeat + (k + offset) * quarter);
                for (int n = 1; n <= Lines; ++n) {
                    d.source->setLoopActive(false);
                    d.source->resetLoop();
                    d.seekTo(in);
                    d.source->setLoopIn();
                    ASSERT_EQ(d.source->loopIn(), in);
                    const double beside = ((n + i) % 2 == 0 ? 1.0 : -1.0) * quarter / 5.0;
                    d.seekTo(truncToInt(firstBeat + (k + n) * quarter + beside));
                    d.source->setLoopOutPowerOfTwo();
                    d.runJobs();
                    ++made;
                    const double expected = nearerPower(n - offset);
                    const double quarters = (d.deck().loopOut() - d.deck().loopIn()) / quarter;
                    if (std::fabs(quarters - expected) > 1.5 / quarter) {
                        longer += quarters > expected;
                        if (wrong++ == 0)
                            example = "pressed " + std::to_string(n - offset) + " quarters after loop in at quarter "
                                      + std::to_string(k) + ": " + std::to_string(quarters) + " quarters, not "
                                      + std::to_string(expected);
                    }
                }
            }
            EXPECT_EQ(wrong, 0) << s.bpm << " BPM at " << s.rate << " Hz, the first beat " << s.firstBeatMs
                                << " ms in, loop in " << offset << " of a quarter after a line: " << wrong << " of "
                                << made << " loops of the wrong length (" << longer << " the farther, longer power);"
                                << " the first " << example;
        }
    }
}

TEST_F(DeckMarksTest, LoopLengthsInBeats)
{
    DeckRig d;
    d.seekTo(4 * BeatFrames);
    // Below 1/256 beat the loop is 1/256 beat long (its end kept as the
    // whole frame at or after it).
    d.source->setLoopLength(0.001, false, false);
    EXPECT_EQ(d.source->loopIn(), 4 * BeatFrames);
    EXPECT_EQ(d.source->loopLength(), BeatFrames / 256 + 1);

    // Four beats from loop in, asked twice, stay four beats.
    d.source->setLoop(4 * BeatFrames, 5 * BeatFrames, false);
    d.source->setLoopLength(4.0, true, false);
    const int first = d.source->loopLength();
    EXPECT_EQ(first, 4 * BeatFrames);
    d.source->setLoopLength(4.0, true, false);
    EXPECT_EQ(d.source->loopLength(), first);

    // A loop that already ends at the track's end cannot grow.
    d.source->setLoop(d.source->length() - 2 * BeatFrames, d.source->length(), false);
    d.source->setLoopLength(8.0, true, false);
    d.rig.mixer.listener->deliverDeferred();
    EXPECT_EQ(d.events.refusals.load(), 1);
    EXPECT_EQ(d.source->loopOut(), d.source->length());
}

// Resizing loops the beats before the play position's beat and the stretch
// from that beat to the position, no frame more.
TEST_F(DeckMarksTest, ResizingLoopsTheBeatsBeforeThePlayPosition)
{
    DeckRig d;
    d.seekTo(6 * BeatFrames + 1000);
    d.source->resizeLoop(2.0, false);
    EXPECT_EQ(d.source->loopIn(), 4 * BeatFrames);
    EXPECT_EQ(d.source->loopOut(), 6 * BeatFrames + 1000);
    EXPECT_TRUE(d.source->loopActive());
}

// A press reaches the audio thread a buffer after the position it saw was
// published. Halving the running loop moves the deck back by whole pieces of
// the loop from where it plays when the change applies, so it stays on the
// beat; a deck that wrapped meanwhile is already inside the halved loop.
TEST_F(DeckMarksTest, HalvingTheRunningLoopMovesFromWhereTheDeckIsWhenItApplies)
{
    struct Case
    {
        const char* what;
        int pressedAt; // frames into the loop at the press
        bool moves;
    };
    const int in = 4 * BeatFrames;
    const Case cases[] = {
        {"past the new end", 5 * BeatFrames + BeatFrames / 2, true},
        {"just past the new end", 4 * BeatFrames + 40, true},
        {"wrapped before the change applied", 8 * BeatFrames - 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeckRig d;
        d.seekTo(in);
        d.source->play();
        d.source->setLoopLength(8.0, false, false);
        d.runJobs();
        ASSERT_EQ(d.source->loopIn(), in);
        const int whole = d.source->loopLength();
        ASSERT_EQ(whole, 8 * BeatFrames);
        ASSERT_EQ(playUpTo(d, in + c.pressedAt), in + c.pressedAt);

        d.source->setLoopLength(4.0, true, true);
        const int now = applyABufferLater(d);
        ASSERT_EQ(now > in + c.pressedAt, c.moves) << now;
        EXPECT_EQ(d.source->position(), c.moves ? now - whole / 2 : now);
        EXPECT_EQ(d.source->loopOut(), in + 4 * BeatFrames);
    }
}

// Loop out pressed a little before or after a beat, or the loop resized to
// end where the deck plays, while the deck plays at 128 BPM (a beat of
// 20671.875 frames). The press sees the position the last buffer published
// and the change runs a buffer later. From then on the loop holds and the
// deck plays where it would have, had the loop been there at the press: on
// the beat grid it played on for a loop of whole beats, on the quarter-beat
// grid for loop out in quarter beats (a loop of whole quarters).
TEST_F(DeckMarksTest, ALoopEndedWhereTheDeckPlaysKeepsItOnItsGrid)
{
    enum Maker { PowerOfTwo, QuarterBeats, Resize };
    struct Case
    {
        Maker maker;
        double pressMs; // from the fifth beat after loop in (from a beat for a resize)
    };
    std::vector<Case> cases;
    for (Maker m : {PowerOfTwo, QuarterBeats})
        for (double ms : {-60.0, -30.0, 0.0, 5.0, 20.0, 40.0, 100.0, 200.0})
            cases.push_back({m, ms});
    for (double ms : {3.0, 20.0, 200.0})
        cases.push_back({Resize, ms});
    const char* const makers[] = {"power of two", "quarter beats", "resize, not quantised"};
    const double beat = Rate * 60.0 / 128.0;
    const double tolerance = Rate / 1000.0;
    // Each case on its own: a failed assertion ends only its case.
    const auto run = [&](const Case& c) {
        DeckRig d;
        d.source->setTempo(128.0, 0, false);
        // Loop in on the ninth beat, which starts no bar.
        d.seekTo(truncToInt(9.0 * beat));
        d.source->setLoopInQuantised();
        const int press = truncToInt((c.maker == Resize ? 14.0 : 13.0) * beat + c.pressMs * Rate / 1000.0);
        ASSERT_EQ(playUpTo(d, press), press);

        if (c.maker == PowerOfTwo)
            d.source->setLoopOutPowerOfTwo();
        else if (c.maker == QuarterBeats)
            d.source->setLoopOutQuarterBeats();
        else
            d.source->resizeLoop(4.0, false);
        applyABufferLater(d);
        const int in = d.source->loopIn(), out = d.source->loopOut();
        ASSERT_TRUE(d.source->isLooping());

        // A resized loop ends where the deck played, a fraction of a beat
        // after a beat: the deck keeps its place in the loop.
        const double unit = c.maker == Resize ? double(out - in) : c.maker == QuarterBeats ? beat / 4.0 : beat;
        // Three passes of a loop of about four beats.
        holdsTheLoopOnItsGrid(d, in, out, press, unit, tolerance, 12.5 * beat, 2);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(makers[c.maker]) + ", pressed " + std::to_string(c.pressMs) + " ms from the beat");
        run(c);
    }
}

// A loop resized with quantise on ends on the quarter beat nearest the
// press: from the beats before the press's beat to that quarter, a whole
// number of quarter beats. Pressed late in a bar (where quarters of whole
// frames counted from the bar fall furthest from the grid's) at tempos whose
// beats are not whole frames, the deck holds the loop for a minute and stays
// on the quarter-beat grid it played on, within a millisecond.
TEST_F(DeckMarksTest, AQuantisedResizeHeldForAMinuteKeepsTheDeckOnItsGrid)
{
    struct Case
    {
        double bpm;
        double beats;
        double pressBeat; // the track's beat at the press
    };
    const Case cases[] = {
        {128.0, 1.0, 14.7}, {128.0, 2.0, 15.9}, {128.0, 4.0, 14.2}, {128.0, 8.0, 15.6},
        {174.0, 1.0, 15.8}, {174.0, 4.0, 14.7},
    };
    const double tolerance = Rate / 1000.0;
    const int block = 1024;
    const auto run = [&](const Case& c) {
        const double beat = Rate * 60.0 / c.bpm;
        const double quarter = beat / 4.0;
        DeckRig d({}, 0, 20.0);
        d.source->setTempo(c.bpm, 0, false);
        const int press = truncToInt(c.pressBeat * beat);
        ASSERT_EQ(playUpTo(d, press), press);

        d.source->resizeLoop(c.beats, true);
        applyABufferLater(d);
        ASSERT_TRUE(d.source->isLooping());
        const double in = d.deck().loopIn(), out = d.deck().loopOut();
        // The beats before the press's beat, and the quarters from that
        // beat to the nearest quarter.
        const double beatAtPress = std::floor(c.pressBeat) * beat;
        const double quarters = std::nearbyint((press - beatAtPress) / quarter);
        ASSERT_NEAR(out - in, c.beats * beat + quarters * quarter, 1.0);

        double played = 512.0;
        int wraps = 0, last = d.source->position();
        while (played < 60.0 * Rate) {
            const int p = d.source->position();
            ASSERT_GE(p, in - 1) << "after " << played / Rate << " s";
            ASSERT_LE(p, out + 1) << "the deck played on past the loop after " << played / Rate << " s";
            wraps += p < last;
            last = p;
            const double off = std::remainder(p - (press + played), quarter);
            ASSERT_NEAR(off, 0.0, tolerance) << "the deck is " << off / Rate * 1000.0 << " ms off its grid after "
                                             << played / Rate << " s and " << wraps << " passes";
            d.block(block);
            played += block;
        }
        EXPECT_GE(wraps, int(60.0 * Rate / (out - in)) - 1);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bpm) + " BPM, " + std::to_string(c.beats) + " beats, pressed at beat "
                     + std::to_string(c.pressBeat));
        run(c);
    }
}

// Every mark placed with quantise on lands on the grid's quarter-beat line
// nearest the press, to the nearest frame: loop in, the cue point, a quick
// cue and the start of a loop of beats, pressed on a bar's first beat and
// up to three quarters into its last (where quarters of whole frames
// counted from the bar would fall up to fifteen frames short of the line),
// at tempos and rates whose quarter beats are not whole frames.
TEST_F(DeckMarksTest, QuantisedMarksLandOnTheGridsNearestQuarterBeatLine)
{
    struct Setting
    {
        double bpm, rate;
    };
    const Setting settings[] = {{128.0, 44100.0}, {174.0, 44100.0}, {174.0, 48000.0}, {123.0, 96000.0}};
    // The track's beat at the press, and the quarter it rounds to.
    const double presses[][2] = {{12.02, 48.0}, {15.1, 60.0}, {15.42, 62.0}, {15.74, 63.0}, {15.9, 64.0}};
    for (const Setting& s : settings) {
        const double quarter = s.rate * 60.0 / s.bpm / 4.0;
        DeckRig d({}, 0, 10.0, 2, 32, {}, s.rate);
        d.source->setTempo(s.bpm, 0, false);
        for (const auto& press : presses) {
            SCOPED_TRACE(std::to_string(int(s.bpm)) + " BPM at " + std::to_string(int(s.rate)) + " Hz, pressed at beat "
                         + std::to_string(press[0]));
            const double line = press[1] * quarter;
            d.source->setLoopActive(false);
            d.seekTo(truncToInt(press[0] * 4.0 * quarter));
            d.source->setLoopInQuantised();
            EXPECT_NEAR(d.source->loopIn(), line, 1.0) << "loop in";
            d.source->setCuePointQuantised();
            EXPECT_NEAR(d.source->cuePoint(), line, 1.0) << "the cue point";
            EXPECT_NEAR(d.source->setQuickCue(1, true), line, 1.0) << "a quick cue";
            d.source->setLoopLength(1.0, false, true);
            EXPECT_NEAR(d.source->loopIn(), line, 1.0) << "a loop of a beat";
            d.runJobs();
        }
    }
}

// Grids whose first beat lies into the track (for about half of all tracks
// the quarter line before it lies more than half a quarter before frame 0,
// where a press at frame 0 would round to it), on tracks whose last frame
// lies short of or past the middle of a quarter: each quantised mark pressed
// at frame 0 of the just-loaded deck, at the last frame, or on a deck that
// played the track out and stands at its end lands on the nearest quarter
// line inside the track, never before frame 0 nor past the last frame. The
// quick cue set there jumps, a loop of beats pressed there is its whole
// beats on the grid, and a resize ends on a quarter line within the track.
TEST_F(DeckMarksTest, QuantisedMarksAtTheTracksEdgesLandOnAQuarterLineInsideIt)
{
    struct Setting
    {
        double bpm, rate, firstBeatMs;
        double endQuarters; // the track's last frame, in quarters past the last line within it
    };
    const Setting settings[] = {
        {128.0, 44100.0, 68.0, 0.7},  {128.0, 48000.0, 68.0, 0.3},  {128.0, 44100.0, 10.0, 0.55},
        {174.0, 48000.0, 60.0, 0.9},  {97.3, 44100.0, 400.0, 0.2},  {120.0, 44100.0, 0.0, 0.6},
        {123.0, 96000.0, 250.0, 0.75},
    };
    enum Where { AtFrame0, AtTheLastFrame, StandingAtTheEnd };
    const char* const wheres[] = {"at frame 0 of the just-loaded deck", "at the last frame",
                                  "standing at the end after it played out"};
    const auto run = [&](const Setting& s, Where where) {
        const double beat = s.rate * 60.0 / s.bpm, quarter = beat / 4.0;
        const int firstBeat = truncToInt(s.firstBeatMs * s.rate / 1000.0);
        // The grid's first quarter line at or after frame 0, and its last
        // line within the track (about 8 s long).
        const double first = firstBeat - std::floor(firstBeat / quarter) * quarter;
        const double last = first + std::floor(8.0 * s.rate / quarter) * quarter;
        const int frames = truncToInt(last + s.endQuarters * quarter) + 1;
        DeckRig d({}, 0, (frames + 0.5) / s.rate, 2, 32, {}, s.rate);
        d.source->setTempo(s.bpm, firstBeat, false);
        const int len = d.source->length();
        ASSERT_EQ(len, frames);
        int at = 0;
        if (where == AtTheLastFrame) {
            at = len - 1;
            d.seekTo(at);
        } else if (where == StandingAtTheEnd) {
            at = len;
            playUpTo(d, len - 100);
            for (int i = 0; i < 4; ++i)
                d.block();
            d.source->pause();
            d.block();
        }
        ASSERT_EQ(d.source->position(), at);
        const double line = where == AtFrame0 ? first : last;
        const auto inside = [&](int frame, const char* what) {
            EXPECT_GE(frame, 0) << what;
            EXPECT_LE(frame, len - 1) << what;
            EXPECT_NEAR(frame, line, 2.0) << what << " off the nearest quarter line inside the track";
        };

        d.source->setCuePointQuantised();
        inside(d.source->cuePoint(), "the cue point");
        const int cue = d.source->setQuickCue(1, true);
        inside(cue, "the quick cue");
        EXPECT_EQ(d.source->quickCue(1), cue);
        d.source->setLoopInQuantised();
        inside(d.source->loopIn(), "loop in");
        d.runJobs();
        d.seekTo(len / 2);
        d.source->jumpToQuickCue(1);
        d.runJobs();
        EXPECT_EQ(d.source->position(), cue) << "the quick cue did not jump";

        // Once the deck played the last frame a loop of beats is refused.
        if (where == StandingAtTheEnd)
            return;
        for (double beats : {1.0, 4.0}) {
            SCOPED_TRACE(std::to_string(int(beats)) + " beats");
            d.source->setLoopActive(false);
            d.source->resetLoop();
            d.seekTo(at);
            d.source->setLoopLength(beats, false, true);
            d.runJobs();
            ASSERT_TRUE(d.source->isLooping());
            const double in = d.deck().loopIn(), out = d.deck().loopOut();
            EXPECT_GE(in, 0.0);
            EXPECT_LE(out, len);
            EXPECT_NEAR(out - in, beats * beat, 1.0) << "a loop of " << (out - in) / beat << " beats";
            EXPECT_NEAR(std::remainder(in - first, quarter), 0.0, 2.0) << "loop in off the grid's quarter lines";
            EXPECT_NEAR(where == AtFrame0 ? in : out, line, 2.0) << "the loop from " << in << " to " << out;
        }
        // A quantised resize ends its loop on a quarter line within the track.
        d.source->setLoopActive(false);
        d.seekTo(at);
        d.source->resizeLoop(1.0, true);
        d.runJobs();
        const int out = d.source->loopOut();
        EXPECT_GE(out, d.source->loopIn()) << "a resize";
        EXPECT_LE(out, len) << "a resize";
        EXPECT_NEAR(std::remainder(out - first, quarter), 0.0, 2.0) << "a resize ending at " << out;
    };
    for (const Setting& s : settings)
        for (Where where : {AtFrame0, AtTheLastFrame, StandingAtTheEnd}) {
            SCOPED_TRACE(std::to_string(s.bpm) + " BPM at " + std::to_string(int(s.rate)) + " Hz, the first beat "
                         + std::to_string(s.firstBeatMs) + " ms in, pressed " + wheres[where]);
            run(s, where);
        }
}

// "2" (quantised) pressed on beat 8, then loop in, quantised, pressed inside
// that loop: on beat 9, a quarter after it, or three quarters after it
// (where quarters of whole frames fall furthest from the grid's). At tempos
// and rates whose beats or quarter beats are not whole frames, loop in lands
// on the grid's quarter-beat point, each pass lasts the loop's quarters
// within a frame, and the deck holds the loop for a minute on the
// quarter-beat grid it played on, within a millisecond.
TEST_F(DeckMarksTest, ALoopShortenedByAQuantisedLoopInKeepsItsBeatsForAMinute)
{
    struct Setting
    {
        double bpm, rate;
    };
    const Setting settings[] = {{120.0, 44100.0}, {128.0, 44100.0}, {174.0, 44100.0},
                                {174.0, 48000.0}, {123.0, 48000.0}, {174.0, 96000.0}};
    // The track's beat at loop in's press, and the quarter it rounds to.
    struct LoopIn
    {
        double press, quarters;
    };
    const LoopIn loopIns[] = {{9.04, 36.0}, {9.27, 37.0}, {9.79, 39.0}};
    const int block = 512;
    const auto run = [&](const Setting& s, const LoopIn& l) {
        const double beat = s.rate * 60.0 / s.bpm, quarter = beat / 4.0;
        const double tolerance = s.rate / 1000.0;
        DeckRig d({}, 0, 8.0, 2, 32, {}, s.rate);
        d.source->setTempo(s.bpm, 0, false);
        playUpTo(d, truncToInt(8.03 * beat));
        d.source->setLoopLength(2.0, false, true);
        applyABufferLater(d);
        ASSERT_TRUE(d.source->isLooping());
        ASSERT_NEAR(d.deck().loopOut() - d.deck().loopIn(), 2.0 * beat, 1.0);

        const int press = playUpTo(d, truncToInt(l.press * beat));
        d.source->setLoopInQuantised();
        applyABufferLater(d);
        ASSERT_TRUE(d.source->isLooping());
        const double in = d.deck().loopIn(), out = d.deck().loopOut();
        EXPECT_NEAR(in, l.quarters * quarter, 1.0) << "loop in off the grid's quarter";
        EXPECT_EQ(d.source->loopIn(), d.deck().loopIn());
        const double quarters = 40.0 - l.quarters;
        ASSERT_NEAR(out - in, quarters * quarter, 1.0)
            << "each pass " << out - in - quarters * quarter << " frames off the loop's quarters";

        double played = double(block);
        int wraps = 0, last = d.source->position();
        while (played < 60.0 * s.rate) {
            const int p = d.source->position();
            ASSERT_GE(p, in - 1) << "after " << played / s.rate << " s";
            ASSERT_LE(p, out + 1) << "the deck played on past the loop after " << played / s.rate << " s";
            wraps += p < last;
            last = p;
            const double off = std::remainder(p - (press + played), quarter);
            ASSERT_NEAR(off, 0.0, tolerance) << "the deck is " << off / s.rate * 1000.0 << " ms off its grid after "
                                             << played / s.rate << " s and " << wraps << " passes";
            d.block(block);
            played += block;
        }
        EXPECT_GE(wraps, int(60.0 * s.rate / (out - in)) - 1);
    };
    for (const Setting& s : settings)
        for (const LoopIn& l : loopIns) {
            SCOPED_TRACE(std::to_string(int(s.bpm)) + " BPM at " + std::to_string(int(s.rate)) + " Hz, loop in at beat "
                         + std::to_string(l.press));
            run(s, l);
        }
}

// A 20 s track at 128 BPM ends two thirds into its 43rd beat: its last
// quarter-beat line lies 0.66 of a quarter before the end. Pressed within a
// buffer of the end or in the last eighth of a beat, every loop the track
// can hold is made whole and holds, ending within the track: loop out, in
// quarter beats or to a power of two, ends on the last quarter that fits; a
// resize ends on the quarter the press rounds to, or the one before where
// that passes the end; a loop of beats from the press that would pass the
// end takes its beats back from the last quarter within the track. The
// deck, which by the time the change applies may have reached the end,
// keeps looping on the grid it played on.
TEST_F(DeckMarksTest, ALoopPressedAtTheTracksEndIsTheLoopTheTrackCanHold)
{
    enum Maker { Size, QuarterBeats, PowerOfTwo, Resize };
    struct Case
    {
        const char* what;
        Maker maker;
        double beats;      // asked for (sizes and resizes)
        bool quantise;
        double loopInBeat; // loop out: where loop in lies
        int beforeEnd;     // frames from the press to the track's end
        double expected;   // the loop's beats
        double endBeat;    // where it ends (-1: the track's end, 0: where the deck played at the press)
    };
    const double beat = Rate * 60.0 / 128.0;
    const int eighth = int(beat / 8.0);
    const Case cases[] = {
        {"4 beats from the press, in the last eighth of a beat", Size, 4.0, true, 0.0, eighth - 300, 4.0, 42.5},
        {"a beat from the press, at the last frame", Size, 1.0, true, 0.0, 1, 1.0, 42.5},
        {"4 beats from the press, a beat before the end", Size, 4.0, true, 0.0, int(beat), 4.0, 42.5},
        {"4 beats from the press, not quantised, a buffer before the end", Size, 4.0, false, 0.0, 300, 4.0, -1.0},
        {"loop out in quarter beats, a buffer before the end", QuarterBeats, 0.0, true, 38.0, 300, 4.5, 42.5},
        {"loop out to a power of two, a buffer before the end", PowerOfTwo, 0.0, true, 38.75, 300, 2.0, 40.75},
        {"a quantised resize in the last eighth of a beat", Resize, 2.0, true, 0.0, 200, 2.5, 42.5},
        {"a resize not quantised, a buffer before the end", Resize, 2.0, false, 0.0, 300, -1.0, 0.0},
    };
    const double tolerance = Rate / 1000.0;
    const auto run = [&](const Case& c) {
        DeckRig d({}, 0, 20.0);
        d.source->setTempo(128.0, 0, false);
        const int len = d.source->length();
        ASSERT_EQ(len, int(20.0 * Rate));
        if (c.maker == QuarterBeats || c.maker == PowerOfTwo) {
            d.seekTo(truncToInt(c.loopInBeat * beat));
            d.source->setLoopInQuantised();
        }
        const int press = len - c.beforeEnd;
        ASSERT_EQ(playUpTo(d, press), press);

        if (c.maker == Size)
            d.source->setLoopLength(c.beats, false, c.quantise);
        else if (c.maker == QuarterBeats)
            d.source->setLoopOutQuarterBeats();
        else if (c.maker == PowerOfTwo)
            d.source->setLoopOutPowerOfTwo();
        else
            d.source->resizeLoop(c.beats, c.quantise);
        applyABufferLater(d);
        ASSERT_TRUE(d.source->isLooping());
        const double in = d.deck().loopIn(), out = d.deck().loopOut();
        EXPECT_LE(d.source->loopOut(), len);
        // Loop in, quantised in quarters of whole frames counted from the
        // bar, may lie a dozen frames before the grid's quarter, and the
        // loop of whole quarters from it ends as early.
        EXPECT_NEAR(out, c.endBeat < 0.0 ? double(len) : c.endBeat == 0.0 ? double(press) : c.endBeat * beat, 16.0);
        if (c.expected > 0.0) {
            EXPECT_NEAR(out - in, c.expected * beat, 1.0);
        }
        // Whole beats keep the deck on its beats, anything else on its quarters.
        const double unit = c.maker == Resize && !c.quantise ? out - in
                            : std::fmod(out - in + 0.5, beat) < 1.0 ? beat
                                                                   : beat / 4.0;
        holdsTheLoopOnItsGrid(d, in, out + 1, press, unit, tolerance, 3.0 * Rate, 1);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(c);
    }
}

// A grid whose first bar is not frame 0: a loop pressed near the track's
// end, counted back from the last quarter line within the track, lies on
// that grid's quarter lines, not on lines counted from the file's start.
TEST_F(DeckMarksTest, ALoopCountedBackFromTheTracksEndLiesOnAGridThatStartsLater)
{
    const double beat = Rate * 60.0 / 128.0;
    const double quarter = beat / 4.0;
    for (int firstBar : {0, 3001, 7777, 11000}) {
        for (double beats : {1.0, 4.0}) {
            SCOPED_TRACE("first bar at " + std::to_string(firstBar) + ", " + std::to_string(beats) + " beats");
            DeckRig d({}, 0, 20.0);
            d.source->setTempo(128.0, firstBar, false);
            const int len = d.source->length();
            const double lastLine = firstBar + std::floor((len - firstBar) / quarter) * quarter;
            const int press = len - 200;
            ASSERT_EQ(playUpTo(d, press), press);
            d.source->setLoopLength(beats, false, true);
            applyABufferLater(d);
            ASSERT_TRUE(d.source->isLooping());
            const double in = d.deck().loopIn(), out = d.deck().loopOut();
            EXPECT_NEAR(out, lastLine, 2.0) << "the loop ends " << (out - lastLine) / Rate * 1000.0
                                            << " ms off the last quarter line of the grid";
            EXPECT_NEAR(out - in, beats * beat, 1.0);
            EXPECT_LE(out, len);
        }
    }
}

// The loop actions the engine made no loop of, as its controls hear them.
struct LoopRefusals : EngineObserver
{
    void loopNotMade(int deck, bool looping) override
    {
        ++count;
        lastDeck = deck;
        lastLooping = looping;
    }
    int count = 0, lastDeck = -1;
    bool lastLooping = false;
};

// Near the end of the same track, loop out or the loop switch with loop in
// less than a quarter beat before the end, a loop grown from loop in past the end, and loops of
// more beats than the track holds, with and without a loop playing: the
// track cannot hold them, so none is made (the grown one is told too long)
// and the deck plays on as it did, instead of looping a sliver of the end.
// The controls hear that no loop was made and whether the deck's own loop
// plays on, so that they light no lamp for a loop that does not play.
TEST_F(DeckMarksTest, ALoopTheTrackCannotHoldIsNotMade)
{
    enum Maker { QuarterBeats, PowerOfTwo, SwitchedOn, GrownFromLoopIn, LongerThanTheTrack, LongerWhileALoopPlays };
    struct Case
    {
        const char* what;
        Maker maker;
    };
    const Case cases[] = {
        {"loop out in quarter beats", QuarterBeats},
        {"loop out to a power of two", PowerOfTwo},
        {"the loop switch with no loop out", SwitchedOn},
        {"a loop of a beat grown to four from loop in", GrownFromLoopIn},
        {"a loop of 64 beats near the end", LongerThanTheTrack},
        {"a loop of 64 beats while a loop of 4 plays", LongerWhileALoopPlays},
    };
    const double beat = Rate * 60.0 / 128.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeckRig d({}, 0, 20.0);
        LoopRefusals heard;
        d.rig.mixer.listener->addObserver(&heard);
        d.source->setTempo(128.0, 0, false);
        const int len = d.source->length();
        const bool looping = c.maker == LongerWhileALoopPlays;
        int in = len - 2000, out = len, press = len - 300;
        if (c.maker == GrownFromLoopIn) {
            in = truncToInt(40.0 * beat);
            out = truncToInt(41.0 * beat);
            d.source->setLoop(in, out, false);
            press = in + 1000;
        } else if (c.maker == QuarterBeats || c.maker == PowerOfTwo || c.maker == SwitchedOn) {
            d.seekTo(in);
            d.source->setLoopIn();
        } else if (looping) {
            ASSERT_EQ(playUpTo(d, truncToInt(30.0 * beat)), truncToInt(30.0 * beat));
            d.source->setLoopLength(4.0, false, true);
            applyABufferLater(d);
            ASSERT_TRUE(d.source->isLooping());
            in = d.source->loopIn();
            out = d.source->loopOut();
            press = in + truncToInt(beat);
        } else {
            in = 0;
        }
        ASSERT_EQ(playUpTo(d, press), press);
        d.rig.mixer.listener->deliverDeferred();
        const int refusals = d.events.refusals.load();
        heard.count = 0;

        if (c.maker == QuarterBeats)
            d.source->setLoopOutQuarterBeats();
        else if (c.maker == PowerOfTwo)
            d.source->setLoopOutPowerOfTwo();
        else if (c.maker == SwitchedOn)
            d.source->setLoopActive(true);
        else if (c.maker == GrownFromLoopIn)
            d.source->setLoopLength(4.0, true, false);
        else
            d.source->setLoopLength(64.0, false, true);
        const int now = applyABufferLater(d);
        d.rig.mixer.listener->deliverDeferred();
        EXPECT_EQ(d.source->isLooping(), looping);
        EXPECT_EQ(d.source->loopIn(), in);
        EXPECT_EQ(d.source->loopOut(), out);
        EXPECT_EQ(d.source->position(), std::min(now, len)) << "the deck plays on";
        EXPECT_EQ(d.events.refusals.load() - refusals, c.maker == GrownFromLoopIn ? 1 : 0);
        EXPECT_EQ(heard.count, 1);
        EXPECT_EQ(heard.lastDeck, 0);
        EXPECT_EQ(heard.lastLooping, looping);
        d.rig.mixer.listener->removeObserver(&heard);
    }
}

// Direct mode's shifted sizes (quantise on) resize the loop that a size
// button made: pressed at frame 0 and through the first three beats of
// tracks whose first beat comes a little in (less or more than half a
// quarter, up to most of a beat) or on frame 0, at tempos and rates whose
// beats are and are not whole frames, on the frames the grid cuts beats to
// and the frames after. Where counting the beats back from the press's
// beat would pass frame 0, the loop starts on the grid's first quarter line
// inside the track, as a quantised mark pressed at frame 0 takes it: on
// frame 0 where the grid has a line there, although counted back from a
// beat cut to a frame that line lands up to a frame before it; on frame 0
// too where the line lies half a frame before it; on the first beat where
// the line before it lies 3.5 frames before frame 0. The loop ends on the
// quarter line nearest the press, so it is whole quarter beats of the
// grid, inside the track. Where that line is the first one inside the
// track, there is nothing before the press to loop: no loop is made and
// the size's loop plays on.
TEST_F(DeckMarksTest, AShiftedSizeResizingTheLoopAtTheTracksStartLoopsWholeQuartersOnTheGrid)
{
    struct Setting
    {
        double bpm, rate;
        int firstBeat; // frames
    };
    const auto at = [](double ms, double rate) { return truncToInt(ms * rate / 1000.0); };
    const Setting settings[] = {
        {128.0, 44100.0, at(68.0, 44100.0)}, {128.0, 48000.0, at(68.0, 48000.0)},
        {174.0, 48000.0, at(60.0, 48000.0)}, {97.3, 44100.0, at(400.0, 44100.0)},
        {123.0, 96000.0, at(250.0, 96000.0)}, {128.0, 44100.0, at(10.0, 44100.0)},
        {120.0, 44100.0, 0},   {128.0, 44100.0, 0}, {174.0, 44100.0, 0}, {174.0, 48000.0, 0},
        {123.0, 96000.0, 0},   {97.3, 44100.0, 0},  {140.0, 48000.0, 0}, {128.0, 48000.0, 0},
        // A quarter of 5512.5 frames: the line before the first beat lies
        // half a frame, or 3.5 frames, before frame 0.
        {120.0, 44100.0, 5512}, {120.0, 44100.0, 5509},
    };
    const double sizes[] = {1.0, 2.0, 4.0, 8.0, 16.0, 32.0};
    constexpr int PressesABeat = 12;
    for (const Setting& s : settings) {
        const double beat = s.rate * 60.0 / s.bpm, quarter = beat / 4.0;
        // The grid's first quarter line whose nearest frame is in the track.
        const double first = s.firstBeat - std::floor((s.firstBeat + 0.5) / quarter) * quarter;
        DeckRig d({}, 0, 20.0, 2, 32, {}, s.rate);
        LoopRefusals heard;
        d.rig.mixer.listener->addObserver(&heard);
        d.source->setTempo(s.bpm, s.firstBeat, false);
        // The grid's own quarter (its tempo is stored rounded): a loop of
        // whole quarters is whole quarters of it.
        const double gridQuarter = d.source->beatLengthAt(s.firstBeat + 10) / 4.0;
        // Clear of the frames a beat is cut to, and on those of the first
        // two beats and the frames after them.
        std::vector<int> presses{0};
        for (int k = 1; k <= 3 * PressesABeat; ++k)
            presses.push_back(truncToInt(k * beat / PressesABeat) + 7);
        for (int n = 1; n <= 2; ++n) {
            presses.push_back(truncToInt(s.firstBeat + n * beat));
            presses.push_back(truncToInt(s.firstBeat + n * beat) + 1);
        }
        int wrong = 0, made = 0, refused = 0, count = 0;
        std::string example;
        const auto fault = [&](const std::string& what) {
            if (wrong++ == 0)
                example = what;
        };
        for (int press : presses) {
            // The quarter line nearest the press inside the track, and the
            // loop's start: the size's beats before the press's beat, or
            // the first line where they would pass it.
            double line = s.firstBeat + std::nearbyint((press - s.firstBeat) / quarter) * quarter;
            if (line < first - 0.25)
                line += quarter;
            const double remainder = std::remainder(press - s.firstBeat, quarter);
            if (std::fabs(std::fabs(remainder) - quarter / 2.0) < 2.0)
                continue;   // a tie between two lines
            // The beat the deck plays: a press on the frame a beat is cut
            // to still plays the beat before.
            double beats = std::floor((press - s.firstBeat) / beat);
            if (truncToInt(s.firstBeat + beats * beat) == press)
                beats -= 1.0;
            const double pressBeat = s.firstBeat + beats * beat;
            for (double size : sizes) {
                ++count;
                const std::string what = "at frame " + std::to_string(press) + " ("
                                         + std::to_string((press - s.firstBeat) / beat) + " beats), \""
                                         + std::to_string(int(size)) + "\" shifted: ";
                d.source->setLoopActive(false);
                d.source->resetLoop();
                d.seekTo(press);
                d.source->setLoopLength(size, false, true);
                d.runJobs();
                const double sizeIn = d.deck().loopIn(), sizeOut = d.deck().loopOut();
                const int refusalsBefore = heard.count;
                d.source->resizeLoop(size, true);
                d.runJobs();
                d.rig.mixer.listener->deliverDeferred();
                const double in = d.deck().loopIn(), out = d.deck().loopOut();
                const std::string loop = "the loop " + std::to_string(in) + " to " + std::to_string(out) + ", "
                                         + std::to_string((out - in) / quarter) + " quarters";
                if (line < first + 1.0) {
                    ++refused;
                    if (heard.count != refusalsBefore + 1 || in != sizeIn || out != sizeOut)
                        fault(what + loop + " where nothing before the press's line lies in the track");
                    continue;
                }
                ++made;
                const double start = std::max(0.0, std::max(pressBeat - size * beat, first));
                if (heard.count != refusalsBefore || !d.source->loopActive())
                    fault(what + "no loop");
                else if (in < 0.0 || std::fabs(in - start) > 2.0)
                    fault(what + loop + ", not from " + std::to_string(start));
                else if (std::fabs(out - line) > 2.0)
                    fault(what + loop + ", not to the press's line " + std::to_string(line));
                else if (std::fabs(std::remainder(out - in, gridQuarter)) > 1e-3)
                    fault(what + loop + ", not whole quarters");
            }
        }
        d.rig.mixer.listener->removeObserver(&heard);
        EXPECT_EQ(wrong, 0) << s.bpm << " BPM at " << s.rate << " Hz, the first beat at frame " << s.firstBeat
                            << ": " << wrong << " of " << count << " resizes wrong (" << made << " loops, "
                            << refused << " with nothing to loop); the first " << example;
    }
}

// As reported, on a grid from frame 0 at tempos whose beats are not whole
// frames: "8" then shifted "1" (all 8 beats) exactly a beat in, and shifted
// "4" (a quarter of them, 2 beats) at two beats, while the deck plays. Each
// loops the beats since frame 0, from frame 0, and the deck holds the loop
// on its beat.
TEST_F(DeckMarksTest, AShiftedSizePressedABeatOrTwoIntoAGridFromFrame0LoopsFromFrame0OnTheBeat)
{
    struct Played
    {
        double bpm, rate, beats, size;
    };
    const Played played[] = {{128.0, 44100.0, 1.0, 8.0}, {128.0, 44100.0, 2.0, 2.0}, {174.0, 48000.0, 2.0, 8.0}};
    for (const Played& p : played) {
        SCOPED_TRACE(std::to_string(p.bpm) + " BPM at " + std::to_string(int(p.rate)) + " Hz, shifted \""
                     + std::to_string(int(8.0 / p.size)) + "\" pressed " + std::to_string(int(p.beats))
                     + " beats in");
        const double beat = p.rate * 60.0 / p.bpm;
        DeckRig d({}, 0, 10.0, 2, 32, {}, p.rate);
        d.source->setTempo(p.bpm, 0, false);
        const int press = truncToInt(std::ceil(p.beats * beat));
        ASSERT_EQ(playUpTo(d, press), press);
        d.source->setLoopLength(8.0, false, true);
        d.source->resizeLoop(p.size, true);
        applyABufferLater(d);
        ASSERT_TRUE(d.source->isLooping());
        const double in = d.deck().loopIn(), out = d.deck().loopOut();
        EXPECT_EQ(in, 0.0);
        EXPECT_NEAR(out, p.beats * d.source->beatLengthAt(10), 1e-3) << "the loop " << in << " to " << out;
        holdsTheLoopOnItsGrid(d, in, out + 1, press, beat, p.rate / 1000.0, 3.0 * p.rate, 2);
    }
}

// Tracks a few beats long with the grid's first beat on frame 0, at tempos
// whose beats are not whole frames, pressed at their last frame: a size of
// as many beats as the track holds, counted back from the last quarter line
// within it, and a shifted size of more beats than that. Counted back, the
// line at frame 0 lands up to a frame before it; it is still in the track.
// The size loops its beats from frame 0 (or later, where the track holds
// more than them), whole beats, within the track; the resize loops from
// frame 0 to the last line whose exact place lies within the track, whole
// quarters.
TEST_F(DeckMarksTest, ALoopCountedBackToAShortTracksLineAtFrame0StartsThereWholeQuartersWithinTheTrack)
{
    struct Setting
    {
        double bpm, rate;
    };
    const Setting settings[] = {{128.0, 44100.0}, {174.0, 44100.0}, {97.3, 44100.0}, {123.0, 48000.0},
                                {140.0, 96000.0}};
    const int extras[] = {0, 1, 2, 60, 3000};
    for (const Setting& s : settings) {
        const double nominal = s.rate * 60.0 / s.bpm;
        int wrong = 0, count = 0, wrongSizes = 0;
        std::string example;
        int maker = 0;
        const auto fault = [&](const std::string& what) {
            wrongSizes += maker == 0;
            if (wrong++ == 0)
                example = what;
        };
        for (int beats = 2; beats <= 8; ++beats)
            for (int extra : extras) {
                const int frames = truncToInt(beats * nominal) + extra;
                DeckRig d({}, 0, (frames + 0.5) / s.rate, 2, 32, {}, s.rate);
                LoopRefusals heard;
                d.rig.mixer.listener->addObserver(&heard);
                d.source->setTempo(s.bpm, 0, false);
                const int len = d.source->length();
                // The grid's own beat (its tempo is stored rounded to the
                // track), and its last exact quarter line within the track.
                const double beat = d.source->beatLengthAt(10), quarter = beat / 4.0;
                const double lastLine = std::floor(len / quarter) * quarter;
                const double held = std::floor(len / beat);
                for (maker = 0; maker < 2; ++maker) {
                    ++count;
                    const std::string what = std::to_string(len) + " frames (" + std::to_string(len / beat)
                                             + " beats), "
                                             + (maker == 0 ? "a size of " + std::to_string(int(held)) + " beats"
                                                           : std::string("a shifted size of 32 beats"))
                                             + ": ";
                    d.source->setLoopActive(false);
                    d.source->resetLoop();
                    d.seekTo(len - 1);
                    const int refusals = heard.count;
                    if (maker == 0)
                        d.source->setLoopLength(held, false, true);
                    else
                        d.source->resizeLoop(32.0, true);
                    d.runJobs();
                    d.rig.mixer.listener->deliverDeferred();
                    const double in = d.deck().loopIn(), out = d.deck().loopOut();
                    const std::string loop = "the loop " + std::to_string(in) + " to " + std::to_string(out);
                    const double from = maker == 0 ? std::max(0.0, lastLine - held * beat) : 0.0;
                    if (heard.count != refusals || !d.source->loopActive())
                        fault(what + "no loop");
                    else if (out > len)
                        fault(what + loop + ", past the track's end");
                    else if (std::fabs(in - from) > 2.0)
                        fault(what + loop + ", not from " + std::to_string(from));
                    else if (maker == 0 && std::fabs(out - in - held * beat) > 1e-3)
                        fault(what + loop + ", not " + std::to_string(int(held)) + " beats");
                    else if (maker == 1 && std::fabs(out - lastLine) > 1e-3)
                        fault(what + loop + ", not to the last line " + std::to_string(lastLine));
                }
                d.rig.mixer.listener->removeObserver(&heard);
            }
        EXPECT_EQ(wrong, 0) << s.bpm << " BPM at " << s.rate << " Hz: " << wrong << " of " << count
                            << " loops wrong (" << wrongSizes << " sizes, " << wrong - wrongSizes
                            << " resizes); the first " << example;
    }
}

// The tempos at which loops are pressed at a track's end: beats of whole
// frames and not.
static const double EndTempos[] = {120.0, 123.0, 128.0, 174.0};

// With loop out at the end of the deck's track and loop in at `in`, plays
// the deck up to press and makes a loop there (loop out or the switch).
// Whether the loop was made: once the change applies, it starts at loop in
// and ends within the track; from and to are its exact ends.
static bool loopAfterLoopIn(DeckRig& d, int in, int press, const std::function<void()>& makeLoop, double& from,
                            double& to)
{
    d.source->setLoopActive(false);
    d.source->resetLoop();
    d.seekTo(in);
    d.source->setLoopIn();
    const int reached = playUpTo(d, press);
    EXPECT_EQ(reached, press);
    makeLoop();
    applyABufferLater(d);
    EXPECT_TRUE(d.source->isLooping());
    from = d.deck().loopIn();
    to = d.deck().loopOut();
    EXPECT_EQ(from, in);
    EXPECT_LE(d.source->loopOut(), d.source->length());
    return reached == press && d.source->isLooping();
}

// Loop in a beat or two before the end of a 20 s track, on a quarter line,
// a few frames either side of one or between two, then loop out to a power
// of two pressed at twelve places in the last quarter beat, where the
// quarter the press rounds to may lie past the end: at each tempo the loop
// is a power of two of quarter beats (a quarter, a half, a beat, two...)
// that ends within the track, and the deck holds it on its quarter-beat grid.
TEST_F(DeckMarksTest, LoopOutToAPowerOfTwoAtTheTracksEndLoopsAPowerOfTwoThatFits)
{
    struct LoopIn
    {
        const char* what;
        double quarters; // before the last quarter line within the track
        int frames;      // off that line
    };
    const LoopIn loopIns[] = {
        {"on a quarter line", 6.0, 0},
        {"5 frames before a quarter line", 5.0, -5},
        {"5 frames after a quarter line", 9.0, 5},
        {"between two quarter lines", 3.4, 0},
    };
    constexpr int Presses = 12;
    const double tolerance = Rate / 1000.0;
    for (double bpm : EndTempos) {
        DeckRig d({}, 0, 20.0);
        d.source->setTempo(bpm, 0, false);
        const int len = d.source->length();
        const double quarter = Rate * 60.0 / bpm / 4.0;
        const double lastLine = std::floor(len / quarter) * quarter;
        for (const LoopIn& loopIn : loopIns)
            for (int i = 0; i < Presses; ++i) {
                const int in = truncToInt(lastLine - loopIn.quarters * quarter) + loopIn.frames;
                const int press = len - 1 - truncToInt(i * (quarter - 2.0) / (Presses - 1));
                SCOPED_TRACE(std::to_string(bpm) + " BPM, loop in " + loopIn.what + ", pressed "
                             + std::to_string(len - press) + " frames before the end");
                double from = 0.0, to = 0.0;
                if (!loopAfterLoopIn(d, in, press, [&] { d.source->setLoopOutPowerOfTwo(); }, from, to))
                    continue;
                const double quarters = (to - from) / quarter;
                EXPECT_NEAR(quarters, std::exp2(std::nearbyint(std::log2(quarters))), 1.0 / quarter)
                    << "a loop of " << quarters / 4.0 << " beats";
                holdsTheLoopOnItsGrid(d, from, to + 1.0, press, quarter, tolerance, std::max(3.0 * (to - from), Rate), 2);
            }
    }
}

// Loop in within the last two beats of a 20 s track, then the loop switch,
// with loop out still at the track's end: at each tempo the loop is the
// whole quarter beats from loop in that end within the track, and the deck
// holds it on its quarter-beat grid, whether the switch comes just after
// loop in or within a buffer of the end, past the last of those quarters
// (the deck then goes back by whole loops).
TEST_F(DeckMarksTest, TheLoopSwitchAfterLoopInAtTheTracksEndLoopsWholeQuarterBeats)
{
    const double loopIns[] = {1.93, 1.6, 1.31, 1.0, 0.71, 0.4}; // beats before the end
    const double tolerance = Rate / 1000.0;
    for (double bpm : EndTempos) {
        DeckRig d({}, 0, 20.0);
        d.source->setTempo(bpm, 0, false);
        const int len = d.source->length();
        const double quarter = Rate * 60.0 / bpm / 4.0;
        for (double beats : loopIns)
            for (bool nearTheEnd : {false, true}) {
                const int in = len - truncToInt(beats * 4.0 * quarter);
                const int press = nearTheEnd ? len - 200 : in + truncToInt(quarter / 3.0);
                SCOPED_TRACE(std::to_string(bpm) + " BPM, loop in " + std::to_string(beats)
                             + " beats before the end, the switch " + std::to_string(len - press)
                             + " frames before it");
                double from = 0.0, to = 0.0;
                if (!loopAfterLoopIn(d, in, press, [&] { d.source->setLoopActive(true); }, from, to))
                    continue;
                const double quarters = (to - from) / quarter;
                EXPECT_NEAR(quarters, std::nearbyint(quarters), 1.0 / quarter) << "a loop of " << quarters / 4.0 << " beats";
                EXPECT_LT(len - to, quarter) << "a loop of " << quarters / 4.0 << " beats";
                holdsTheLoopOnItsGrid(d, from, to + 1.0, press, quarter, tolerance, std::max(3.0 * (to - from), Rate), 2);
            }
    }
}

// When a press around the track's end reaches the deck (its change posted
// after the deck played up to 100 frames before the end).
enum When { AtTheLastFrame, AfterTheEndWasTold, LeftBeforeTheEndArrivedAfter, InTheBufferThatPassesTheEnd };
const char* const Whens[] = {"pressed once the deck played the last frame", "pressed after the deck told the end",
                             "pressed before the end, reaching the deck after it told the end",
                             "reaching the deck in the buffer that passes the end"};

// Plays the deck up to where the press of `when` sees it: 100 frames before
// the end, or on over the last frame, or on until it told the end and Play
// stopped it (as the controls stop it there).
static void playToThePress(DeckRig& d, When when)
{
    const int len = d.source->length();
    ASSERT_EQ(playUpTo(d, len - 100), len - 100);
    if (when == AtTheLastFrame || when == AfterTheEndWasTold) {
        d.block();
        ASSERT_EQ(d.source->position(), len);
    }
    if (when == AfterTheEndWasTold) {
        d.block();
        d.rig.mixer.listener->deliverDeferred();
        ASSERT_EQ(d.events.ends.load(), 1);
        d.source->pause();
        d.block();
    }
}

// The press's change reaches the deck as `when` says.
static void applyThePress(DeckRig& d, When when)
{
    if (when != LeftBeforeTheEndArrivedAfter) {
        applyABufferLater(d);
        return;
    }
    // Two buffers go by before the change reaches the deck: in the first it
    // passes the end, in the second it tells it.
    std::vector<double> left(512), right(512);
    for (int i = 0; i < 2; ++i)
        onAudioThread([&] { d.source->render(left.data(), right.data(), 512); });
    onAudioThread([&] { d.runJobs(); });
}

// Loops pressed as the deck plays off the end of a 20 s track at 128 BPM
// (a loop of 4 beats from the press, loop out in quarter beats or to a
// power of two after loop in, a quantised resize of 2 beats, the loop
// switch after loop in). The press reaches the engine after the deck played
// its last frame, or after the deck told the end and Play stopped it, or it
// left before the end and its change reached the deck only after the end was
// told: the deck can no longer loop, so no loop is made, the controls hear
// so (no lamp), the deck stays at the end and Play afterwards plays no loop.
// A change that reaches the deck in the buffer in which it passes the end
// still makes the loop: the deck goes back by whole loops and plays on, on
// its grid, and never tells the end.
TEST_F(DeckMarksTest, ALoopThatReachesTheDeckAfterTheTracksEndIsNotMade)
{
    enum Maker { Size, QuarterBeats, PowerOfTwo, Resize, Switch };
    const char* const makers[] = {"4 beats from the press", "loop out in quarter beats", "loop out to a power of two",
                                  "a quantised resize", "the loop switch"};
    const double beat = Rate * 60.0 / 128.0;
    const double tolerance = Rate / 1000.0;
    const auto run = [&](Maker maker, When when) {
        DeckRig d({}, 0, 20.0);
        LoopRefusals heard;
        d.rig.mixer.listener->addObserver(&heard);
        d.source->setTempo(128.0, 0, false);
        const int len = d.source->length();
        if (maker == QuarterBeats || maker == PowerOfTwo || maker == Switch) {
            d.seekTo(len - truncToInt(1.3 * beat));
            d.source->setLoopIn();
        }
        const int press = len - 100;
        ASSERT_NO_FATAL_FAILURE(playToThePress(d, when));
        d.rig.mixer.listener->deliverDeferred();
        const int ends = d.events.ends.load();
        // The buffer that played the last frame has not told the end yet.
        if (when == AtTheLastFrame) {
            ASSERT_EQ(ends, 0);
        }

        if (maker == Size)
            d.source->setLoopLength(4.0, false, true);
        else if (maker == QuarterBeats)
            d.source->setLoopOutQuarterBeats();
        else if (maker == PowerOfTwo)
            d.source->setLoopOutPowerOfTwo();
        else if (maker == Resize)
            d.source->resizeLoop(2.0, true);
        else
            d.source->setLoopActive(true);
        applyThePress(d, when);
        d.rig.mixer.listener->deliverDeferred();

        if (when == InTheBufferThatPassesTheEnd) {
            ASSERT_TRUE(d.source->isLooping());
            EXPECT_EQ(heard.count, 0);
            const double in = d.deck().loopIn(), out = d.deck().loopOut();
            EXPECT_LE(out, len);
            holdsTheLoopOnItsGrid(d, in, out + 1.0, press, beat / 4.0, tolerance, 3.0 * Rate, 1);
            d.rig.mixer.listener->deliverDeferred();
            EXPECT_EQ(d.events.ends.load(), ends) << "the deck told the end";
        } else {
            EXPECT_FALSE(d.source->isLooping());
            EXPECT_FALSE(d.source->loopActive());
            EXPECT_EQ(heard.count, 1);
            EXPECT_FALSE(heard.lastLooping);
            EXPECT_EQ(d.source->position(), len) << "the deck left the end";
            // Play: the deck stays at the end, silent, in no loop.
            d.source->play();
            int looped = 0, lowest = len;
            double loudest = 0.0;
            for (int i = 0; i < 20; ++i) {
                for (double x : d.block())
                    loudest = std::max(loudest, std::fabs(x));
                looped += d.source->isLooping();
                lowest = std::min(lowest, d.source->position());
            }
            EXPECT_EQ(looped, 0) << "buffers in a loop after Play";
            EXPECT_EQ(lowest, len) << "the deck played from " << lowest / beat << " beats";
            EXPECT_LT(loudest, 1e-6) << "the deck played after Play";
        }
        d.rig.mixer.listener->removeObserver(&heard);
    };
    for (Maker maker : {Size, QuarterBeats, PowerOfTwo, Resize, Switch})
        for (When when : {AtTheLastFrame, AfterTheEndWasTold, LeftBeforeTheEndArrivedAfter, InTheBufferThatPassesTheEnd}) {
            SCOPED_TRACE(std::string(makers[maker]) + ", " + Whens[when]);
            run(maker, when);
        }
}

// The deck played a track to its end and told it; the next track loads and
// a loop is switched on before a buffer of it has played (the loop controls
// switch on a loop the deck held as the track changes): the deck no longer
// stands at the end, so the loop is made and plays.
TEST_F(DeckMarksTest, ALoopOnTheNextTrackOfADeckThatToldTheEndIsMade)
{
    DeckRig d({}, 0, 20.0);
    LoopRefusals heard;
    d.rig.mixer.listener->addObserver(&heard);
    const int len = d.source->length();
    playUpTo(d, len - 100);
    d.block();
    d.block();
    d.rig.mixer.listener->deliverDeferred();
    ASSERT_EQ(d.events.ends.load(), 1);

    d.source->load(d.path, false, -1.0, false, 0);
    d.source->setTempo(120.0, 0, false);
    d.runJobs();
    ASSERT_EQ(d.source->position(), 0);
    d.source->setLoop(4 * BeatFrames, 6 * BeatFrames, false);
    d.source->setLoopActive(true);
    onAudioThread([&] { d.runJobs(); });
    d.rig.mixer.listener->deliverDeferred();
    EXPECT_EQ(heard.count, 0);
    EXPECT_TRUE(d.source->isLooping());
    EXPECT_EQ(d.source->position(), 4 * BeatFrames);
    d.rig.mixer.listener->removeObserver(&heard);
}

// A loop of a beat and a half stored early in a 4.5 s track and switched
// off; the deck plays the track out. The loop switch then comes once the
// deck played the last frame, after it told the end and Play stopped it, or
// it left before the end and reached the deck after it told the end: the
// loop lies within the track, so nothing has to be made there. The deck goes
// back to loop in, the controls hear no refusal (the Loop lamp stays lit),
// and Play plays the loop round and round.
TEST_F(DeckMarksTest, AStoredLoopSwitchedOnAfterTheTrackPlayedOutJumpsBackIntoIt)
{
    const int in = truncToInt(0.8 * Rate), out = truncToInt(1.5 * Rate);
    for (When when : {AtTheLastFrame, AfterTheEndWasTold, LeftBeforeTheEndArrivedAfter}) {
        SCOPED_TRACE(Whens[when]);
        DeckRig d({}, 0, 4.5);
        LoopRefusals heard;
        d.rig.mixer.listener->addObserver(&heard);
        const int len = d.source->length();
        d.source->setLoop(in, out, false);
        d.source->setLoopActive(false);
        ASSERT_NO_FATAL_FAILURE(playToThePress(d, when));

        d.source->setLoopActive(true);
        applyThePress(d, when);
        d.rig.mixer.listener->deliverDeferred();
        ASSERT_EQ(d.events.ends.load(), 1);
        // The controls stop Play at the end: the deck waits for Play.
        d.source->pause();
        EXPECT_EQ(heard.count, 0) << "the controls heard that no loop was made";
        EXPECT_TRUE(d.source->loopActive());
        EXPECT_TRUE(d.source->isLooping());
        EXPECT_EQ(d.source->loopIn(), in);
        EXPECT_EQ(d.source->loopOut(), out);
        EXPECT_EQ(d.source->position(), in) << "the deck stayed at " << d.source->position();

        // Play: the loop plays, a second and a half of it.
        d.source->play();
        int wraps = 0, last = in, lowest = len, highest = 0;
        double loudest = 0.0;
        for (int i = 0; i < int(1.5 * Rate) / 512; ++i) {
            for (double x : d.block())
                loudest = std::max(loudest, std::fabs(x));
            const int p = d.source->position();
            wraps += p < last;
            last = p;
            lowest = std::min(lowest, p);
            highest = std::max(highest, p);
        }
        EXPECT_GT(loudest, 0.1) << "the deck played nothing";
        EXPECT_GE(wraps, 2);
        EXPECT_GE(lowest, in);
        EXPECT_LE(highest, out);
        d.rig.mixer.listener->removeObserver(&heard);
    }
}

// Tracks that end exactly on a beat, at tempos and rates where a beat is and
// is not a whole number of frames (the track and the device at one rate). A
// loop of the track's last beats, made by loop out pressed in the last
// quarter beat (in quarter beats, or to a power of two) or by a loop of 1, 2
// or 4 beats pressed in the last beats, ends on the track's last frame or a
// fraction of a frame before it; it is switched off. The loop switch then
// comes once the deck played the last frame, or after it told the end and
// Play stopped it, or while it still plays inside the loop, or with the
// deck paused and moved to the end: the loop lies within the track, so the
// controls hear no refusal (the Loop lamp stays lit); the deck goes back to
// loop in (or stays where it stands in it), and Play plays the loop round
// and round, each pass exactly its quarter beats long, and never tells the
// end again.
TEST_F(DeckMarksTest, ALoopThatEndsOnTheTracksLastFrameIsSwitchedOnAgainLikeAnyOther)
{
    struct Setting
    {
        double bpm, rate;
    };
    const Setting settings[] = {{120.0, 44100.0}, {128.0, 44100.0}, {174.0, 44100.0}, {128.0, 48000.0},
                                {174.0, 48000.0}, {120.0, 96000.0}, {128.0, 96000.0}};
    enum Maker { QuarterBeats, PowerOfTwo, Beats1, Beats2, Beats4, LoopInMoved };
    const char* const makers[] = {"loop out in quarter beats, 2 beats after loop in",
                                  "loop out to a power of two, 4 beats after loop in", "a loop of 1 beat",
                                  "a loop of 2 beats", "a loop of 4 beats",
                                  "a loop of 2 beats whose loop in then moved a beat on as it played"};
    // The switch after the track played out (as the press of `When` sees
    // it), or while the deck plays the loop's first beat, or with the deck
    // paused and moved to the track's end.
    const int StillPlaying = -1, MovedToTheEnd = -2;
    constexpr int TrackBeats = 16;
    const auto run = [&](const Setting& s, Maker maker, int when) {
        const double beat = s.rate * 60.0 / s.bpm, quarter = beat / 4.0;
        const int frames = int(std::nearbyint(TrackBeats * beat));
        LoopRefusals heard;
        DeckRig d({}, 0, (frames + 0.5) / s.rate, 2, 32, {}, s.rate);
        d.rig.mixer.listener->addObserver(&heard);
        d.source->setTempo(s.bpm, 0, false);
        const int len = d.source->length();
        ASSERT_EQ(len, frames);

        // The loop, made as the deck plays the track's last beats.
        if (maker == QuarterBeats || maker == PowerOfTwo) {
            // Loop in on the beat (in the frame it falls in).
            d.seekTo(truncToInt(std::floor(len - (maker == QuarterBeats ? 2.0 : 4.0) * beat)));
            d.source->setLoopIn();
            playUpTo(d, truncToInt(len - 0.15 * quarter));
            if (maker == QuarterBeats)
                d.source->setLoopOutQuarterBeats();
            else
                d.source->setLoopOutPowerOfTwo();
        } else {
            playUpTo(d, truncToInt(len - (maker == Beats1 ? 0.4 : 1.4) * beat));
            d.source->setLoopLength(maker == Beats1 ? 1.0 : maker == Beats4 ? 4.0 : 2.0, false, true);
            if (maker == LoopInMoved) {
                // Loop in pressed (on the quarter beat) inside the loop: its end stays where it was made.
                applyABufferLater(d);
                playUpTo(d, truncToInt(len - beat + 0.1 * quarter));
                d.source->setLoopInQuantised();
            }
        }
        applyABufferLater(d);
        ASSERT_TRUE(d.source->isLooping());
        const int in = d.source->loopIn();
        const double out = d.deck().loopOut(), span = out - in;
        ASSERT_GT(out, len - 1.5) << "the loop ends " << len - out << " frames before the track";
        ASSERT_NEAR(span / quarter, std::nearbyint(span / quarter), 0.01) << "a loop of " << span / beat << " beats";
        d.source->setLoopActive(false);
        d.runJobs();
        d.rig.mixer.listener->deliverDeferred();
        const int ends = d.events.ends.load();

        int press = 0;
        if (when == StillPlaying) {
            press = playUpTo(d, truncToInt(in + 0.5 * quarter));
            d.source->setLoopActive(true);
            applyABufferLater(d);
        } else {
            if (when == MovedToTheEnd) {
                d.source->pause();
                d.seekTo(len);
                d.source->setLoopActive(true);
                d.runJobs();
            } else {
                ASSERT_NO_FATAL_FAILURE(playToThePress(d, When(when)));
                d.source->setLoopActive(true);
                applyThePress(d, When(when));
            }
            d.rig.mixer.listener->deliverDeferred();
            // The controls stop Play at the end: the deck waits for Play.
            d.source->pause();
            d.block();
            // Moved to the end, the deck stands on the last frame: within
            // the loop it plays on in it from there; past a loop that ends
            // a frame short, it goes back to loop in.
            const int from = when == MovedToTheEnd && len - 1 <= out ? len - 1 : in;
            EXPECT_EQ(d.source->position(), from) << "the deck stayed at " << d.source->position();
            press = from - 512;
            d.source->play();
        }
        d.rig.mixer.listener->deliverDeferred();
        EXPECT_EQ(heard.count, 0) << "the controls heard that no loop was made";
        EXPECT_TRUE(d.source->loopActive());
        ASSERT_TRUE(d.source->isLooping());
        EXPECT_EQ(d.deck().loopIn(), in);
        EXPECT_EQ(d.deck().loopOut(), out);

        // Three passes, each exactly the loop's length.
        double played = 512.0, loudest = 0.0;
        int wraps = 0, before = d.source->position();
        while (played < 3.0 * span) {
            const int p = d.source->position();
            ASSERT_GE(p, in) << "after " << played << " frames";
            ASSERT_LE(p, out) << "the deck played on past the loop after " << played << " frames";
            wraps += p < before;
            before = p;
            const double off = std::remainder(p - (press + played), span);
            ASSERT_NEAR(off, 0.0, 2.0) << "the deck is " << off << " frames off the loop's passes after " << played
                                       << " frames, at " << p << " in the loop " << in << " to " << out;
            for (double x : d.block())
                loudest = std::max(loudest, std::fabs(x));
            played += 512.0;
        }
        EXPECT_GE(wraps, 2);
        EXPECT_GT(loudest, 0.1) << "the deck played nothing";
        d.rig.mixer.listener->deliverDeferred();
        EXPECT_EQ(d.events.ends.load(), ends + (when == AtTheLastFrame || when == AfterTheEndWasTold ? 1 : 0))
            << "the deck told the end again";
        d.rig.mixer.listener->removeObserver(&heard);
    };
    for (const Setting& s : settings)
        for (Maker maker : {QuarterBeats, PowerOfTwo, Beats1, Beats2, Beats4, LoopInMoved})
            for (int when : {int(AtTheLastFrame), int(AfterTheEndWasTold), StillPlaying, MovedToTheEnd}) {
                SCOPED_TRACE(std::to_string(int(s.bpm)) + " BPM at " + std::to_string(int(s.rate)) + " Hz, "
                             + makers[maker] + ", "
                             + (when == StillPlaying    ? "switched on while the deck plays it"
                                : when == MovedToTheEnd ? "switched on with the deck moved to the end"
                                                        : Whens[when]));
                run(s, maker, when);
            }
}

// A loop of a 128 BPM track's last two beats, made with "2" as the deck
// played them and switched off, ends on the track's last frame (at 48 kHz,
// where a beat is whole frames) or a fraction of a frame before it (at
// 44.1 kHz). The deck plays the track out in buffers of 64, 256 or 512
// frames, and Loop reaches it in the buffer that begins as the deck stands
// a frame before the end, on it, or any frame up to a buffer past it, then
// in every buffer to 100 ms past it. The controls switch Play off at their
// first idle pass (every 40 ms) after the deck told the end, and Play on
// 200 ms after the press. Either the deck loops on at once (it never tells
// the end and goes round the loop) or nothing sounds from the press until
// Play, and Play plays from loop in.
TEST_F(DeckMarksTest, LoopReachingTheDeckAroundTheTracksEndLoopsOnOrWaitsSilentlyForPlay)
{
    struct Setting
    {
        double rate;
        int block;
    };
    const Setting settings[] = {{48000.0, 64}, {48000.0, 256}, {48000.0, 512},
                                {44100.0, 64}, {44100.0, 256}, {44100.0, 512}};
    for (const Setting& s : settings) {
        const double beat = s.rate * 60.0 / 128.0;
        const int frames = int(std::nearbyint(8.0 * beat));
        DeckRig d({}, 0, (frames + 0.5) / s.rate, 2, 32, {}, s.rate);
        d.source->setTempo(128.0, 0, false);
        const int len = d.source->length();
        ASSERT_EQ(len, frames);
        playUpTo(d, truncToInt(6.6 * beat));
        d.source->setLoopLength(2.0, false, true);
        applyABufferLater(d);
        d.source->setLoopActive(false);
        d.source->pause();
        d.runJobs();
        const int in = d.source->loopIn();
        const double out = d.deck().loopOut();
        ASSERT_NEAR(in, 6.0 * beat, 1.0);
        ASSERT_GT(out, len - 1.0);
        const int idle = (int(0.04 * s.rate) / s.block + 1) * s.block;
        std::vector<int> offsets; // where the deck stands as Loop reaches it, from the end
        for (int j = -1; j <= s.block; ++j)
            offsets.push_back(j);
        for (int j = 2 * s.block; j <= int(0.1 * s.rate); j += s.block)
            offsets.push_back(j);
        int sounded = 0, wrongPlay = 0;
        std::string example;
        for (int j : offsets) {
            SCOPED_TRACE(std::to_string(int(s.rate)) + " Hz, buffers of " + std::to_string(s.block) + ", Loop reaching the deck "
                         + std::to_string(j) + " frames past the end");
            d.source->setLoopActive(false);
            d.source->pause();
            // Played from a couple of buffers before the end to where the press reaches it.
            const int lead = (j + s.block) / s.block + 2;
            d.seekTo(len + j - lead * s.block);
            d.rig.mixer.listener->deliverDeferred();
            const int ends = d.events.ends.load();
            d.source->play();
            int rendered = 0;
            bool stopped = false;
            const auto play = [&] {
                const std::vector<double> out = d.block(s.block);
                rendered += s.block;
                if (rendered % idle == 0) {
                    d.rig.mixer.listener->deliverDeferred();
                    if (!stopped && d.events.ends.load() > ends) {
                        d.source->pause();
                        stopped = true;
                    }
                }
                double loudest = 0.0;
                for (double x : out)
                    loudest = std::max(loudest, std::fabs(x));
                return loudest;
            };
            for (int i = 0; i < lead; ++i)
                play();
            // Unless Play already went off.
            if (!stopped) {
                ASSERT_EQ(d.deck().engine().reportedPosition() * d.deck().readerSpeed(), double(len + j));
            }
            d.source->setLoopActive(true);
            double loudest = 0.0;
            // Where the renderer has the deck as Loop reaches it.
            int returns = 0, last = d.deck().status().position.load();
            while (rendered < lead * s.block + int(0.2 * s.rate)) {
                loudest = std::max(loudest, play());
                returns += d.source->position() < last;
                last = d.source->position();
            }
            d.rig.mixer.listener->deliverDeferred();
            if (d.events.ends.load() == ends) {
                EXPECT_FALSE(stopped);
                EXPECT_GE(returns, 1) << "the deck did not go round the loop";
                EXPECT_GT(loudest, 0.1) << "the deck played nothing";
                continue;
            }
            if (loudest >= 1e-4 && sounded++ == 0)
                example = std::to_string(j) + " frames past the end: " + std::to_string(loudest);
            EXPECT_TRUE(stopped);
            // Play plays from loop in.
            const int stood = d.source->position();
            d.source->play();
            d.block(s.block);
            if (stood != in || d.source->position() != in + s.block) {
                if (wrongPlay++ == 0)
                    example += "; Play from " + std::to_string(stood - in) + " frames into the loop";
            }
        }
        EXPECT_EQ(sounded, 0) << s.rate << " Hz, buffers of " << s.block << ": the standing deck sounded for " << sounded
                              << " of " << offsets.size() << " presses, the first " << example;
        EXPECT_EQ(wrongPlay, 0) << s.rate << " Hz, buffers of " << s.block << ": Play did not start at loop in for "
                                << wrongPlay << " presses; " << example;
    }
}

// A loop lies ahead of the deck, which plays 10.3 beats into a 20 s track at
// 128 BPM (a beat of 20671.875 frames): a loop of 4 beats made 0.2 s before
// the track's end (then the deck went back to the start, as Cue and Play
// take it), or one of 4 or 2 beats made mid-track at beat 20.1. Halved or
// grown from loop in, the loop goes on and the deck enters it on the beat it
// played: by whole loops forward, not at loop in, whose place in its beat
// has nothing to do with the deck's.
TEST_F(DeckMarksTest, ALoopAheadHalvedOrGrownFromLoopInTakesTheDeckInOnItsBeat)
{
    struct Case
    {
        const char* what;
        double madeAt; // the track's beat of the press that made the loop; < 0: 0.2 s before the end
        double beats;  // the loop made
        double sized;  // then from loop in
    };
    const Case cases[] = {
        {"4 beats made at the track's end, halved", -1.0, 4.0, 2.0},
        {"4 beats made mid-track, halved", 20.1, 4.0, 2.0},
        {"2 beats made mid-track, grown to 4", 20.1, 2.0, 4.0},
    };
    const double beat = Rate * 60.0 / 128.0;
    const double tolerance = Rate / 1000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeckRig d({}, 0, 20.0);
        d.source->setTempo(128.0, 0, false);
        const int len = d.source->length();
        const int made = c.madeAt < 0.0 ? len - truncToInt(0.2 * Rate) : truncToInt(c.madeAt * beat);
        ASSERT_EQ(playUpTo(d, made), made);
        d.source->setLoopLength(c.beats, false, true);
        applyABufferLater(d);
        ASSERT_TRUE(d.source->isLooping());
        const int press = truncToInt(10.3 * beat);
        ASSERT_EQ(playUpTo(d, press), press);

        d.source->setLoopLength(c.sized, true, true);
        applyABufferLater(d);
        ASSERT_TRUE(d.source->isLooping());
        const double in = d.deck().loopIn(), out = d.deck().loopOut();
        EXPECT_NEAR(out - in, c.sized * beat, 1.0);
        EXPECT_GE(d.source->position(), in - 1.0) << "the deck stayed before the loop";
        holdsTheLoopOnItsGrid(d, in, out + 1.0, press, beat, tolerance, 3.0 * c.sized * beat, 2);
    }
}

// With no grid a loop asked for below 1/256 beat from loop in has no length
// at all: the loop keeps its points and the deck plays on where it was.
TEST_F(DeckMarksTest, ALoopOfNoLengthFromLoopInChangesNothing)
{
    DeckRig d;
    // The pitch follows the speed: the deck stands between two frames.
    d.source->setKeyTempoLock(true);
    d.source->setSpeed(1.06, 0, true, true);
    d.seekTo(4 * BeatFrames);
    d.source->setLoop(4 * BeatFrames, 8 * BeatFrames, false);
    d.source->play();
    for (int i = 0; i < 20; ++i)
        d.block();
    d.deck().grid().replace(nullptr);
    ASSERT_FALSE(d.source->hasBeatGrid());
    const double before = d.deck().position();
    ASSERT_NE(before, std::trunc(before));

    d.source->setLoopLength(0.001, true, false);
    onAudioThread([&] { d.runJobs(); });
    EXPECT_EQ(d.deck().position(), before);
    EXPECT_EQ(d.source->loopIn(), 4 * BeatFrames);
    EXPECT_EQ(d.source->loopOut(), 8 * BeatFrames);
    EXPECT_FALSE(d.source->isLooping());
}

// The loop switched on while the deck plays: whether it jumps to loop in is
// decided where the deck is when the change reaches the audio thread, a
// buffer after the position the press saw.
TEST_F(DeckMarksTest, SwitchingTheLoopOnJumpsByWhereTheDeckIsWhenItApplies)
{
    struct Case
    {
        const char* what;
        int pressedAt; // frames from loop in at the press
        bool jumps;
    };
    const int in = 4 * BeatFrames, out = 6 * BeatFrames;
    const Case cases[] = {
        {"just before loop out, past it when applied", 2 * BeatFrames - 200, true},
        {"beyond the margin before loop in, within it when applied", -Quarter - 100, false},
        {"inside the loop", BeatFrames, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeckRig d;
        d.source->setLoop(in, out, false);
        ASSERT_EQ(playUpTo(d, in + c.pressedAt), in + c.pressedAt);

        d.source->setLoopActive(true);
        const int now = applyABufferLater(d);
        EXPECT_EQ(d.source->position(), c.jumps ? in : now);
    }
}

// The loop starts on the quarter beat nearest the cue; the deck plays from
// the cue itself, also when the cue lies a little off that quarter beat.
TEST_F(DeckMarksTest, AQuickCueOutsideARunningLoopMovesTheLoopKeepingItsBeats)
{
    for (int offset : {0, 1000, -1000}) {
        SCOPED_TRACE(offset);
        DeckRig d;
        d.seekTo(4 * BeatFrames);
        d.source->setLoopLength(2.0, false, true);
        const int length = d.source->loopLength();
        EXPECT_EQ(length, 2 * BeatFrames);
        d.runJobs();
        const int cue = 20 * BeatFrames + offset;
        d.source->setQuickCueAt(0, cue);
        d.source->jumpToQuickCue(0);
        // Quantised to the grid's quarter-beat line.
        EXPECT_NEAR(d.source->loopIn(), 20 * BeatFrames, 1);
        EXPECT_EQ(d.source->loopLength(), length);
        onAudioThread([&] { d.runJobs(); });
        EXPECT_EQ(d.source->position(), cue);
    }
}

TEST_F(DeckMarksTest, QuickCuesAreCappedAtTheLastFrame)
{
    DeckRig d({}, 0, 2.0);
    d.seekTo(d.source->length());
    EXPECT_EQ(d.source->setQuickCue(2, false), d.source->length() - 1);
    EXPECT_EQ(d.source->quickCue(2), d.source->length() - 1);
    d.source->setQuickCueAt(3, d.source->length() + 50);
    EXPECT_EQ(d.source->quickCue(3), d.source->length() - 1);
}

TEST_F(DeckMarksTest, BarPhaseKeepsRisingAcrossATwoBeatLoopsWrap)
{
    DeckRig d;
    d.source->setLoop(4 * BeatFrames, 6 * BeatFrames, false);
    d.seekTo(4 * BeatFrames);
    d.source->setLoopActive(true);
    d.source->play();
    double previous = -1.0;
    bool wrapped = false;
    int lastPosition = 0;
    // One and a half loops: the phase runs 0 .. 0.5, then 0.5 .. 0.75.
    for (int i = 0; i < 3 * BeatFrames / 512; ++i) {
        d.block();
        const double phase = d.source->barPosition(true, nullptr);
        const int p = d.source->position();
        if (p < lastPosition)
            wrapped = true;
        lastPosition = p;
        EXPECT_GT(phase, previous) << i << " at " << p;
        previous = phase;
    }
    EXPECT_TRUE(wrapped);
    EXPECT_GT(previous, 0.5);
}

// At 128 BPM a beat is 20671.875 frames: a loop of a beat, or of four
// quarter beats, does not end on a whole frame. Made by a loop size or by
// loop out (a quarter-beat or a power-of-two loop), whether the key is kept
// (the reader stretches) or the pitch follows the tempo, the deck goes round
// by the loop's exact length and gains or loses nothing on any pass.
TEST_F(DeckMarksTest, ALoopOfBeatsThatAreNotWholeFramesWrapsByItsExactLength)
{
    enum Maker { Size, QuarterBeats, PowerOfTwo };
    struct Case
    {
        const char* what;
        Maker maker;
        bool keyTempoLock;
    };
    const Case cases[] = {
        {"a loop size, the key kept", Size, false},
        {"a loop size, the pitch following the tempo", Size, true},
        {"loop out in quarter beats", QuarterBeats, false},
        {"loop out to a power of two", PowerOfTwo, false},
    };
    const double beat = Rate * 60.0 / 128.0;
    const double speed = 1.06;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeckRig d;
        d.source->setTempo(128.0, 0, false);
        d.source->setKeyTempoLock(c.keyTempoLock);
        d.source->setSpeed(speed, 0, true, true);
        const int from = truncToInt(4.0 * beat + 500.0);
        if (c.maker == Size) {
            d.seekTo(from);
            d.source->setLoopLength(1.0, false, false);
        } else {
            d.source->setLoop(from, d.source->length(), false);
            // Nearly four quarter beats in: loop out makes them a beat.
            d.seekTo(from + truncToInt(0.95 * beat));
            if (c.maker == QuarterBeats)
                d.source->setLoopOutQuarterBeats();
            else
                d.source->setLoopOutPowerOfTwo();
        }
        d.source->play();
        d.runJobs();
        const int in = d.source->loopIn();
        ASSERT_NEAR(in, from, 1);
        const double start = d.source->position() - in;
        // About 45 passes.
        long long played = 0;
        for (; played < 20LL * 44100; played += 512)
            d.block();
        const double expected = in + std::fmod(start + speed * double(played), beat);
        EXPECT_NEAR(d.source->position(), expected, 2.0);
    }
}

// The bar phase that the effects follow runs on across the wraps of a loop
// whose frames are not a whole number of 256ths of a bar: each wrap adds the
// loop's length in bars, and none adds a 256th too little.
TEST_F(DeckMarksTest, BarPhaseRunsOnAcrossEveryWrapOfATwoBeatLoopAt128Bpm)
{
    DeckRig d;
    d.source->setTempo(128.0, 0, false);
    const double bar = 4.0 * Rate * 60.0 / 128.0;
    d.seekTo(4 * 20672);
    d.source->setLoopLength(2.0, false, false);
    d.source->play();
    d.runJobs();
    const double start = d.source->barPosition(true, nullptr);
    long long played = 0;
    int wraps = 0, lastPosition = d.source->position();
    // Eight wraps.
    while (wraps < 8) {
        d.block();
        played += 512;
        const double phase = d.source->barPosition(true, nullptr);
        const int p = d.source->position();
        wraps += p < lastPosition;
        lastPosition = p;
        const double expected = std::fmod(start + double(played) / bar, 1.0);
        const double off = std::remainder(phase - expected, 1.0);
        ASSERT_NEAR(off, 0.0, 0.0005) << "after " << wraps << " wraps, at " << p;
    }
}

TEST_F(DeckMarksTest, AHeldPhaseNudgeMovesTheGridThirteenFramesABuffer)
{
    DeckRig d;
    const int before = d.deck().grid().current()->getFirstBarPosition();
    d.source->startNudge(true, true);
    for (int i = 0; i < 100; ++i)
        d.block();
    d.source->stopNudge();
    EXPECT_EQ(d.source->pendingPhaseOffset(), 1300);
    d.source->idle();
    EXPECT_EQ(d.source->pendingPhaseOffset(), 0);
    EXPECT_EQ(d.deck().grid().current()->getFirstBarPosition(), before + 1300);
    d.rig.mixer.listener->deliverDeferred();
    EXPECT_EQ(d.events.phaseRequests.load(), 100);
}

TEST_F(DeckMarksTest, PerTrackStateRoundTripsItsNineFields)
{
    DeckRig d;
    d.source->setLoop(3 * BeatFrames, 7 * BeatFrames, false);
    d.seekTo(2 * BeatFrames);
    d.source->setCuePoint();
    for (int i = 0; i < 5; ++i)
        d.source->setQuickCueAt(i, (10 + i) * BeatFrames);
    juce::MemoryOutputStream saved;
    ASSERT_TRUE(d.source->saveState(saved));
    EXPECT_EQ(saved.getDataSize(), 8u + 8u * 4u);
    // The grid keeps its own file beside the track, which the loader writes with the block.
    ASSERT_TRUE(BeatAnalysisData::writeFile(QString::fromUtf8(d.path.toRawUTF8()),
                                            d.source->gridFile(d.path)));

    d.source->clearQuickCues(false);
    EXPECT_EQ(d.source->cuePoint(), 0);
    juce::MemoryInputStream in(saved.getData(), saved.getDataSize(), false);
    EXPECT_DOUBLE_EQ(juce::MemoryInputStream(saved.getData(), saved.getDataSize(), false).readDouble(), 120.0);
    ASSERT_TRUE(d.source->restoreState(
        in, BeatAnalysisData::readFile(QString::fromUtf8(d.path.toRawUTF8()), BeatAnalysisData::largestFile(d.source->length() / Rate, int(Rate)))));
    EXPECT_EQ(d.source->loopIn(), 3 * BeatFrames);
    EXPECT_EQ(d.source->loopOut(), 7 * BeatFrames);
    EXPECT_EQ(d.source->cuePoint(), 2 * BeatFrames);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(d.source->quickCue(i), (10 + i) * BeatFrames) << i;
    EXPECT_DOUBLE_EQ(d.source->gridTempo(), 120.0);
}

// A press that sets a mark is the user's edit of it even where the deck
// had that value already (another deck holding the track may have set it
// elsewhere since); a press refused, or made without a track, is none.
TEST_F(DeckMarksTest, APressThatSetsAMarkIsItsEditEvenWhereTheDeckHadThatValue)
{
    using Marks = TimeStretchableAudioSource::MarkEdits;
    using Press = std::function<void(TimeStretchableAudioSource&)>;
    struct Case
    {
        const char* name;
        Press press;
        uint64_t Marks::*mark;
        bool edit;
    };
    const Case cases[] = {
        {"the cue point", [](TimeStretchableAudioSource& s) { s.setCuePoint(); }, &Marks::cuePoint, true},
        {"the cue point, quantised", [](TimeStretchableAudioSource& s) { s.setCuePointQuantised(); }, &Marks::cuePoint,
         true},
        {"a quick cue", [](TimeStretchableAudioSource& s) { s.setQuickCue(2, false); }, &Marks::quickCues, true},
        {"a quick cue from another deck", [](TimeStretchableAudioSource& s) { s.setQuickCueAt(1, 4 * BeatFrames); },
         &Marks::quickCues, true},
        {"loop in", [](TimeStretchableAudioSource& s) { s.setLoopIn(); }, &Marks::loop, true},
        {"loop in, quantised", [](TimeStretchableAudioSource& s) { s.setLoopInQuantised(); }, &Marks::loop, true},
        {"loop in and out",
         [](TimeStretchableAudioSource& s) {
             s.setLoopIn();
             s.setLoopLength(2.0, true, false);
         },
         &Marks::loop, true},
        {"the grid's tempo typed", [](TimeStretchableAudioSource& s) { s.setTempo(120.0, 0, false); }, &Marks::grid,
         true},
        {"a quick cue that is not there", [](TimeStretchableAudioSource& s) { s.setQuickCue(7, false); },
         &Marks::quickCues, false},
        {"a tempo that is no number",
         [](TimeStretchableAudioSource& s) { s.setTempo(std::nan(""), 0, false); }, &Marks::grid, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckRig d;
        d.seekTo(3 * BeatFrames + 100);
        d.source->userEdit(c.press);
        d.runJobs();
        const uint64_t first = d.source->markEdits().*c.mark;
        d.source->userEdit(c.press);
        d.runJobs();
        const uint64_t again = d.source->markEdits().*c.mark;
        if (c.edit)
            EXPECT_GT(again, first) << "pressed again, it is no edit";
        else
            EXPECT_EQ(again, 0u) << "refused, it is an edit";
    }

    // A deck without a track sets nothing.
    DeckRig d;
    vyr::ref_ptr<TimeStretchableAudioSource> empty(
        new TimeStretchableAudioSource(Rate, 1, false, d.rig.mixer.listener.get(), d.rig.mixer.device.get()));
    for (const Case& c : cases)
        empty->userEdit(c.press);
    d.runJobs();
    const Marks none = empty->markEdits();
    EXPECT_EQ(none.grid + none.loop + none.cuePoint + none.quickCues, 0u);
    empty = nullptr;
    d.runJobs();
}

// A new track plays while it is analysed, which finds its grid only: a
// press then sets its mark at once, where the deck stands, and does not wait
// for the analysis to end.
TEST_F(DeckMarksTest, APressWhileANewTrackIsAnalysedSetsItsMarkAtOnce)
{
    DeckRig d;
    const juce::String other = d.folder.path("other.wav");
    ASSERT_TRUE(streamingtest::writeWav(other, int(Rate * 20.0), 2, Rate, 32,
                                        [](int i, int) { return i % BeatFrames < 100 ? 1.0f : Level; }));
    std::atomic<bool> analysing{false}, go{false};
    vyr::ref_ptr<TimeStretchableAudioSource> fresh(
        new TimeStretchableAudioSource(Rate, 1, false, d.rig.mixer.listener.get(), d.rig.mixer.device.get()));
    fresh->loader()->setSlicePause([&](int) {
        analysing = true;
        while (!go.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    fresh->loader()->setStreamingWorker(AudioStreamingBuffer::Worker::Manual);
    fresh->load(other, false, -1.0, true, 0);
    for (int ms = 0; ms < 20000 && !analysing.load(); ++ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(analysing.load()) << "the analysis did not begin";
    fresh->userEdit([](TimeStretchableAudioSource& s) { s.setQuickCueAt(2, 3 * BeatFrames); });
    EXPECT_EQ(fresh->quickCue(2), 3 * BeatFrames) << "the press waited for the analysis";
    EXPECT_NE(fresh->markEdits().quickCues, 0u);
    go = true;
    for (int ms = 0; ms < 20000 && !fresh->hasTrack(); ++ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(fresh->hasTrack()) << "the analysis did not end";
    EXPECT_EQ(fresh->quickCue(2), 3 * BeatFrames) << "the analysis undid the press";
    fresh = nullptr;
    d.runJobs();
}

// The grid a deck holds, as its helpers read it.
struct GridSeen
{
    double tempo = -1.0;
    int firstBar = -1, anchors = 0;
    std::vector<int> beats;   // position, number and anchor of each beat

    static GridSeen of(const TimeStretchableAudioSource& s)
    {
        GridSeen g;
        const vyr::ref_ptr<BeatDetector> grid = s.deck()->grid().current();
        if (!grid)
            return g;
        g.tempo = grid->getCurrentBpm();
        g.firstBar = grid->getFirstBarPosition();
        g.anchors = grid->countAnchors();
        std::vector<BeatRecord> records(400);
        int count = 0;
        grid->getBeats(records.data(), int(records.size()), count);
        for (int i = 0; i < count; ++i)
            g.beats.insert(g.beats.end(), {records[size_t(i)].position, records[size_t(i)].number,
                                           records[size_t(i)].anchor ? 1 : 0});
        return g;
    }
    bool operator==(const GridSeen& o) const
    {
        return tempo == o.tempo && firstBar == o.firstBar && anchors == o.anchors && beats == o.beats;
    }
    std::string text() const
    {
        return "tempo " + std::to_string(tempo) + ", first bar " + std::to_string(firstBar) + ", "
               + std::to_string(anchors) + " anchors, " + std::to_string(beats.size() / 3) + " beats from "
               + (beats.empty() ? std::string("none") : std::to_string(beats[0]));
    }
};

// Every grid edit the decks offer, made while a new track is analysed (before
// the analysis took a slice, as it took them, and once it had found a grid
// but not the last): when the analysis ends, the deck holds the analysis's
// grid as the edit made it, the grid the same edit makes on the finished
// analysis; its stamp says the user changed the grid. Without an edit the
// deck holds the analysis's grid as it is.
TEST_F(DeckMarksTest, AGridEditWhileANewTrackIsAnalysedIsMadeOnTheGridTheAnalysisFinds)
{
    DeckRig d;
    // 36 s: the analysis finds a grid once it has taken 30 s of the track,
    // in its sixth slice, and again in its seventh, the last.
    const int frames = int(Rate * 36.0);
    // Where the deck stands as the user edits: inside a bar.
    constexpr int Stand = 3 * BeatFrames + 5000;
    int serial = 0;
    const auto newTrack = [&] {
        // A track of its own each time: no files of an earlier load beside it.
        const juce::String path = d.folder.path("new-" + std::to_string(serial++) + ".wav");
        EXPECT_TRUE(streamingtest::writeWav(path, frames, 2, Rate, 16,
                                            [](int i, int) { return i % BeatFrames < 200 ? 0.6f : 0.02f; }));
        return path;
    };
    const auto standAt = [&](TimeStretchableAudioSource& s) {
        s.seek(Stand, false);
        d.runJobs();
        return s.position() == Stand;
    };
    const auto deckSource = [&] {
        vyr::ref_ptr<TimeStretchableAudioSource> s(
            new TimeStretchableAudioSource(Rate, 1, false, d.rig.mixer.listener.get(), d.rig.mixer.device.get()));
        s->loader()->setStreamingWorker(AudioStreamingBuffer::Worker::Manual);
        return s;
    };
    using Press = TimeStretchableAudioSource::MarkAction;
    // What a press makes of the grid once the analysis has ended.
    const auto pressedAfter = [&](const Press& press, GridSeen& grid) {
        vyr::ref_ptr<TimeStretchableAudioSource> after = deckSource();
        after->loader()->setSlicePause([](int) {});
        after->load(newTrack(), false, -1.0, false, 0);
        d.runJobs();
        ASSERT_TRUE(after->hasTrack());
        ASSERT_TRUE(standAt(*after));
        if (press)
            after->userEdit(press);
        d.runJobs();
        grid = GridSeen::of(*after);
    };
    GridSeen analysed;
    pressedAfter(nullptr, analysed);
    ASSERT_GE(analysed.beats.size(), 3u * 8u) << analysed.text();
    // An anchor goes on a beat of the grid: the analysis's eighth.
    const int anchor = analysed.beats[3 * 7];

    struct Edit
    {
        const char* name;
        Press press;
        bool resets = false;   // may leave the analysis's grid as it found it
    };
    const Edit edits[] = {
        {"nothing", nullptr},
        {"a tempo typed", [](TimeStretchableAudioSource& s) { s.setTempo(126.0, 0, false); }},
        {"a tempo typed, the phase kept", [](TimeStretchableAudioSource& s) { s.setTempo(126.0, -1, true); }},
        {"the grid moved", [](TimeStretchableAudioSource& s) { s.offsetPhase(3000); }},
        {"a tempo typed, then the grid moved",
         [](TimeStretchableAudioSource& s) {
             s.setTempo(126.0, 0, false);
             s.offsetPhase(3000);
         }},
        {"the grid a beat forward", [](TimeStretchableAudioSource& s) { s.offsetPhaseByBeats(1); }},
        {"the grid moved, then its bar reset",
         [](TimeStretchableAudioSource& s) {
             s.offsetPhase(5000);
             s.resetPhase();
         },
         true},
        {"a tap", [](TimeStretchableAudioSource& s) { s.tapTempo(true); }},
        {"the tempo reset", [](TimeStretchableAudioSource& s) { s.resetTempo(); }, true},
        {"the tempo doubled", [](TimeStretchableAudioSource& s) { s.setTempoMultiplier(2.0); }},
        {"an anchor set", [anchor](TimeStretchableAudioSource& s) { s.addAnchor(anchor, 1); }},
        {"an anchor added and moved",
         [anchor](TimeStretchableAudioSource& s) {
             s.addAnchor(anchor, 1);
             s.moveAnchor(anchor, anchor + 1500);
         }},
    };
    // The pauses come after each slice is read, after its peaks and after
    // its analysis: the press comes before the analysis of slice k.
    const struct
    {
        const char* name;
        int slice;
        bool gridFound;
    } holds[] = {{"before the analysis took a slice", 0, false},
                 {"after three slices", 3, false},
                 {"before the last slice, the grid found", 6, true}};
    const auto waitUntil = [](const std::function<bool()>& done) {
        for (int ms = 0; ms < 30000 && !done(); ++ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    int wrong = 0, cases = 0;
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        GridSeen expected;
        pressedAfter(e.press, expected);
        if (e.press && !e.resets) {
            EXPECT_FALSE(expected == analysed) << "the edit changed nothing: " << expected.text();
        }
        for (const auto& hold : holds) {
            SCOPED_TRACE(hold.name);
            ++cases;
            std::atomic<int> pauses{0};
            std::atomic<bool> held{false}, go{false};
            vyr::ref_ptr<TimeStretchableAudioSource> fresh = deckSource();
            fresh->loader()->setSlicePause([&, at = 3 * hold.slice + 2](int) {
                if (++pauses != at)
                    return;
                held = true;
                while (!go.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            fresh->load(newTrack(), false, -1.0, true, 0);
            ASSERT_TRUE(waitUntil([&] { return held.load(); })) << "the analysis did not reach the slice";
            ASSERT_TRUE(standAt(*fresh));
            ASSERT_FALSE(fresh->hasTrack());
            ASSERT_EQ(!GridSeen::of(*fresh).beats.empty(), hold.gridFound) << GridSeen::of(*fresh).text();
            if (e.press)
                fresh->userEdit(e.press);
            go = true;
            ASSERT_TRUE(waitUntil([&] { return fresh->hasTrack(); })) << "the analysis did not end";
            d.runJobs();
            const GridSeen got = GridSeen::of(*fresh);
            if (!(got == expected)) {
                ++wrong;
                ADD_FAILURE() << "the deck holds " << got.text() << ", the edit on the finished analysis makes "
                              << expected.text();
            }
            if (e.press)
                EXPECT_NE(fresh->markEdits().grid, 0u) << "the edit is not the user's to write";
            else
                EXPECT_EQ(fresh->markEdits().grid, 0u);
            fresh = nullptr;
            d.runJobs();
        }
    }
    std::printf("grid edits while a new track is analysed: %d of %d not the edit on the analysis's grid (%s)\n",
                wrong, cases, analysed.text().c_str());
}

TEST_F(DeckMarksTest, SeekingAndGridEditsConcurrentWithAnalysisAndRendering)
{
    DeckRig d;
    std::atomic<bool> stop{false};
    AudioThreadGuard::reset();
    std::thread audio([&] {
        d.rig.mixer.listener->markAudioThread();
        std::vector<double> left(512), right(512);
        while (!stop.load()) {
            AudioThreadGuard::Scope marked;
            d.runJobs();
            onAudioThread([&] { d.source->render(left.data(), right.data(), 512); });
            d.source->barPosition(true, nullptr);
        }
    });
    d.source->play();
    std::thread control([&] {
        for (int i = 0; i < 300; ++i) {
            d.source->seek((i * 7919) % d.source->length(), false);
            d.source->setTempo(118.0 + i % 5, 0, false);
            d.source->offsetPhase(i % 2 ? 300 : -300);
            d.source->setLoopLength(1.0 + i % 4, false, true);
            d.source->setSpeed(0.9 + (i % 3) * 0.1, 0, false, true);
            d.source->tempo();
            // Loops pressed as the deck plays off the end: some reach it
            // after it told the end, and are refused there.
            if (i % 4 == 0) {
                d.source->setLoopActive(false);
                d.source->seek(d.source->length() - 700, false);
                d.source->setLoopOutPowerOfTwo();
                d.source->setLoopActive(true);
            }
        }
    });
    // The loader analyses the track again on its own thread.
    d.source->load(d.path, false, -1.0, true, 0);
    for (int i = 0; i < 200; ++i) {
        d.service();
        d.source->idle();
        d.source->postPositionEvents(-1.0, -1.0);
        d.rig.mixer.timer->idlePass();
    }
    control.join();
    d.source->loader()->stop();
    stop.store(true);
    audio.join();
    const AudioThreadGuard::Counts counts = AudioThreadGuard::counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.blockingWaits, 0u);
    EXPECT_TRUE(d.source->hasBeatGrid());
}
