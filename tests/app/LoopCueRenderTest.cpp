// The loop and quick-cue buttons on the whole engine rendered offline: a
// click track on deck 1 plays, a quick cue is stored, a one-bar quick loop
// holds the play position, the loop is switched off and the cue jumped to,
// all through the deck's properties; loops of every size held for a minute
// keep the deck on its beat grid, and so do quantised resizes (in a track's
// first beats too), loops
// shortened by loop in, loops pressed at the track's end and beat jumps; a
// loop the track cannot hold, or one pressed after the deck played to the
// end, lights no lamp, while a loop set before, its end on the track's last
// frame too, plays again there; Loop, a quick cue or beat jumps pressed
// just after the end, or Loop reaching the deck as it plays the last frame,
// play on at once or wait silently for Play.

#include "tests/support/AudioGuardedTest.h"
#include "ClickTrack.h"
#include "app/tools/OfflineRenderer.h"
#include "state/StateMap.h"
#include "translators/IntegerTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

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

// With the default preferences (quick loops in bars, "Cut And Grow") each
// deck loops a 120 BPM click track: the loop switch with no loop set, the
// size buttons, the switch followed by "4", and "4" pressed twice. A loop's
// length is the stretch of the track the deck plays while it goes round at
// least once, in beats of half a second.
TEST_F(LoopCueRenderTest, QuickLoopsAndTheLoopSwitchPlayTheirBeats)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RenderOptions o;
    o.seconds = 28.0;
    o.equalizers = false;
    const QString track = dir.filePath("clicks.wav");
    ASSERT_TRUE(writeClicks(track, 40.0));
    o.deckFiles = {track, track, track, track};
    o.script = QStringLiteral("0 @deck1.setTempo 120 0 0\n0 @deck2.setTempo 120 0 0\n"
                              "0 @deck3.setTempo 120 0 0\n0 @deck4.setTempo 120 0 0\n"
                              "0.1 /Engine/Deck1/Deck/Play on\n0.1 /Engine/Deck2/Deck/Play on\n"
                              "0.1 /Engine/Deck3/Deck/Play on\n0.1 /Engine/Deck4/Deck/Play on\n"
                              "1.0 /Engine/Deck1/Deck/Loop on\n"
                              "10.0 /Engine/Deck1/Deck/Loop off\n"
                              "10.5 /Engine/Deck1/Deck/SetLoop1 on\n"
                              "14.0 /Engine/Deck1/Deck/SetLoop2 on\n"
                              "1.0 /Engine/Deck2/Deck/SetLoop4 on\n"
                              "10.0 /Engine/Deck2/Deck/SetLoop8 on\n"
                              "1.0 /Engine/Deck3/Deck/Loop on\n"
                              "2.0 /Engine/Deck3/Deck/SetLoop4 on\n"
                              "1.0 /Engine/Deck4/Deck/SetLoop4 on\n"
                              "1.5 /Engine/Deck4/Deck/SetLoop4 off\n"
                              "2.0 /Engine/Deck4/Deck/SetLoop4 on\n");
    struct Stretch
    {
        const char* what;
        int deck;
        double from, to; // render seconds in which the loop plays
        double beats;
        double low = 1e9, high = -1.0; // the track seconds played meanwhile
        int returns = 0;
    };
    Stretch stretches[] = {
        {"the loop switch", 1, 1.2, 10.0, 16.0},
        {"1", 1, 10.7, 14.0, 4.0},
        {"2 after 1", 1, 14.2, 20.0, 8.0},
        {"4", 2, 1.2, 10.0, 16.0},
        {"8 while 4 loops", 2, 10.2, 28.0, 32.0},
        {"4 while the switch's loop plays", 3, 2.2, 11.0, 16.0},
        {"4 again", 4, 2.2, 8.0, 8.0},
    };
    OfflineRenderer renderer(o);
    QString error;
    ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
    StateMap* map = renderer.stateMap();
    vyr::ref_ptr<Property> positions[4];
    for (int d = 0; d < 4; ++d)
        positions[d] = map->property(QByteArray("/Engine/Deck") + QByteArray::number(d + 1) + "/Deck/TrackPosition");
    double last[4] = {0, 0, 0, 0};
    renderer.afterIdle = [&](double t) {
        for (int d = 0; d < 4; ++d) {
            const double now = positions[d]->translator<IntegerTranslator>()->value() / Rate;
            for (Stretch& s : stretches)
                if (s.deck == d + 1 && t > s.from && t < s.to) {
                    s.low = std::min(s.low, now);
                    s.high = std::max(s.high, now);
                    s.returns += now < last[d] - 0.5;
                }
            last[d] = now;
        }
    };
    ASSERT_TRUE(renderer.run(&error)) << error.toStdString();

    for (const Stretch& s : stretches) {
        SCOPED_TRACE(s.what);
        EXPECT_GE(s.returns, 1) << "the deck played on: " << s.low << " to " << s.high;
        EXPECT_NEAR((s.high - s.low) * 2.0, s.beats, 0.3) << s.low << " to " << s.high;
    }
}

// The frames at which the clicks of a rendered output start: the first
// sample above threshold after at least a tenth of a second below it.
static std::vector<size_t> clickStarts(const std::vector<float>& x, float threshold)
{
    std::vector<size_t> starts;
    const size_t quiet = size_t(Rate / 10.0);
    size_t lastLoud = 0;
    bool any = false;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) <= threshold)
            continue;
        if (!any || i - lastLoud > quiet)
            starts.push_back(i);
        lastLoud = i;
        any = true;
    }
    return starts;
}

// Routes each deck to an output of its own: decks 1 and 2 to the master's
// sides (their tracks click on one channel each), 3 and 4 to the cue's.
static const QString FourDecksApart = QStringLiteral("0 @channel3.setPfl 1\n0 @channel4.setPfl 1\n0 @master.setCueMix 0\n"
                                                     "0 @channel3.setVolume 0\n0 @channel4.setVolume 0\n");

// Renders o, whose script starts with FourDecksApart, and gives the clicks
// each deck played, found at half its output's peak.
static void renderClicksOfEachDeck(const RenderOptions& o, std::vector<size_t> (&clicks)[4])
{
    OfflineRenderer renderer(o);
    QString error;
    ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
    ASSERT_TRUE(renderer.run(&error)) << error.toStdString();
    const std::vector<float>* outputs[4] = {&renderer.masterLeft(), &renderer.masterRight(), &renderer.cueLeft(),
                                            &renderer.cueRight()};
    for (int d = 0; d < 4; ++d) {
        const std::vector<float>& out = *outputs[d];
        const float peak = *std::max_element(out.begin(), out.end());
        ASSERT_GT(peak, 0.1f) << "deck " << d + 1 << " played nothing";
        clicks[d] = clickStarts(out, peak / 2.0f);
    }
}

// A mono track of frames that clicks a sixteenth after every beat (of beat
// frames): clear of a loop's edges on the beat, where the wrap's short fade
// would blunt a click right on one.
static bool writeClicksAfterEachBeat(const QString& path, int frames, double beat)
{
    return renderaudio::writeWav(path, frames, [beat](int i) {
        const double sinceClick = std::fmod(double(i) - beat / 16.0, beat);
        return sinceClick >= 0.0 && sinceClick < 200.0 ? 0.6f : 0.0f;
    });
}

// A render of seconds in which deck 1 holds track, its audio kept.
static RenderOptions keptRenderOf(const QString& track, double seconds)
{
    RenderOptions o;
    o.seconds = seconds;
    o.equalizers = false;
    o.keepAudio = true;
    o.deckFiles[0] = track;
    return o;
}

// Deck 1 plays a 20 s track of 128 BPM (a beat of 20671.875 frames) from
// 0.1 s, rendered in blocks of 256 frames.
struct Clicks128
{
    static constexpr double Bpm = 128.0;
    static constexpr int Block = 256;
    const double beat = Rate * 60.0 / Bpm; // frames
    // The deck starts at the first block boundary at or after 0.1 s: at
    // render frame `start` it plays track frame 0.
    const double start = std::ceil(0.1 * Rate / Block) * Block;
    QTemporaryDir dir;
    const QString track = dir.filePath("clicks128.wav");
    const bool written = dir.isValid() && writeClicksAfterEachBeat(track, int(Rate * 20.0), beat);

    // A render of seconds that keeps its audio, script after the deck's start.
    RenderOptions options(double seconds, const QString& script) const
    {
        RenderOptions o;
        o.seconds = seconds;
        o.blockSize = Block;
        o.equalizers = false;
        o.keepAudio = true;
        o.deckFiles[0] = track;
        o.script = QStringLiteral("0 @deck1.setTempo %1 0 0\n0.1 @deck1.play\n").arg(Bpm) + script;
        return o;
    }
};

// Of the clicks from `from` seconds on (how many), the one furthest off the
// grid of unit frames through the click at reference: how far (frames) and
// when (s), in an output of rate frames a second.
struct GridMiss
{
    int clicks = 0;
    double frames = 0.0, at = 0.0;
};
static GridMiss worstOffTheGrid(const std::vector<size_t>& starts, double reference, double unit, double from,
                                double rate = Rate)
{
    GridMiss worst;
    for (size_t s : starts) {
        if (double(s) / rate < from)
            continue;
        ++worst.clicks;
        const double off = std::remainder(double(s) - reference, unit);
        if (std::fabs(off) > std::fabs(worst.frames)) {
            worst.frames = off;
            worst.at = double(s) / rate;
        }
    }
    return worst;
}

// Expects at least `atLeast` clicks from `from` seconds on, each within a
// millisecond of the grid of unit frames through the click at reference.
static void expectClicksOnTheGrid(const std::vector<size_t>& starts, double reference, double unit, double from,
                                  int atLeast, double rate = Rate)
{
    const GridMiss worst = worstOffTheGrid(starts, reference, unit, from, rate);
    EXPECT_GE(worst.clicks, atLeast);
    EXPECT_LT(std::fabs(worst.frames) / rate, 0.001)
        << "the click at " << worst.at << " s is " << worst.frames / rate * 1000.0 << " ms off the grid";
}

// "4" pressed again halves the running loop ("Cut And Grow", bars: 16 beats,
// then 8, then 4). Pressed while the deck plays past the shorter loop's end,
// the deck moves back by whole pieces of the loop, wherever the press falls
// within the beat and however often the loop has gone round: every click
// keeps coming half a second after the one before.
//
// The deck plays a 120 BPM click track from 0.1 s, so at render time t
// before the first wrap it plays track second t - 0.1. "4" at 1.0 s loops
// track seconds 0.875 to 8.875; it wraps at 8.975 s of render time and then
// every 8 s. Halved at 2.0 s (less than 8 beats in, nothing moves) it loops
// 0.875 to 4.875 and wraps at 4.975 s and then every 4 s.
TEST_F(LoopCueRenderTest, HalvingTheRunningLoopKeepsTheBeat)
{
    struct Case
    {
        const char* what;
        std::vector<double> halvings; // render seconds of the presses after the first
        double beats;                 // the loop's length after them
        double seconds;               // render length
    };
    const Case cases[] = {
        // The track second the last press falls on is in the comment.
        {"16 to 8 before the first wrap", {6.03}, 8.0, 14.0},                      // 5.93
        {"16 to 8 after one wrap", {14.04}, 8.0, 22.0},                            // 5.94
        {"16 to 8 after three wraps", {30.99}, 8.0, 38.0},                         // 6.89
        {"8 to 4 before the first wrap", {2.0, 4.33}, 4.0, 10.0},                  // 4.23
        {"8 to 4 after one wrap", {2.0, 7.9}, 4.0, 14.0},                          // 3.8
        {"8 to 4 after three wraps", {2.0, 15.52}, 4.0, 21.0},                     // 3.42
        {"16 to 8 after a wrap, then 8 to 4 after two more", {14.04, 24.2}, 4.0, 30.0}, // 4.1
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A track of each case's own: the deck leaves its loop in the track's
        // analysis file when the render ends, and the next load would find it.
        const QString track = dir.filePath(QStringLiteral("clicks-%1.wav").arg(&c - cases));
        // The loops never reach beyond 9 s of the track.
        ASSERT_TRUE(writeClicks(track, 12.0));
        RenderOptions o = keptRenderOf(track, c.seconds);
        QString script = QStringLiteral("0 @deck1.setTempo 120 0 0\n"
                                        "0.1 /Engine/Deck1/Deck/Play on\n"
                                        "1.0 /Engine/Deck1/Deck/SetLoop4 on\n");
        for (double t : c.halvings)
            script += QString::number(t) + QStringLiteral(" /Engine/Deck1/Deck/SetLoop4 on\n");
        o.script = script;
        OfflineRenderer renderer(o);
        QString error;
        ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
        const vyr::ref_ptr<Property> position = renderer.stateMap()->property("/Engine/Deck1/Deck/TrackPosition");
        // The stretch of the track played after the last press.
        double low = 1e9, high = -1.0;
        renderer.afterIdle = [&](double t) {
            if (t > c.halvings.back() + 0.1) {
                const double now = position->translator<IntegerTranslator>()->value() / Rate;
                low = std::min(low, now);
                high = std::max(high, now);
            }
        };
        ASSERT_TRUE(renderer.run(&error)) << error.toStdString();

        EXPECT_NEAR((high - low) * 2.0, c.beats, 0.3) << low << " to " << high;
        const std::vector<float>& out = renderer.masterLeft();
        const float peak = std::fabs(*std::max_element(out.begin(), out.end(), [](float a, float b) {
            return std::fabs(a) < std::fabs(b);
        }));
        const std::vector<size_t> starts = clickStarts(out, peak / 2.0f);
        // From the first whole click after the start to the end: one a beat.
        ASSERT_GE(starts.size(), size_t(c.seconds * 2.0) - 2);
        for (size_t i = 2; i < starts.size(); ++i) {
            const double interval = double(starts[i] - starts[i - 1]) / Rate;
            EXPECT_NEAR(interval, 0.5, 0.001) << "the click at " << starts[i] / Rate << " s";
        }
    }
}

// A loop held for a minute keeps the deck on the beat grid it played on
// before, at tempos whose beats are and are not whole frames long, and the
// deck plays on along that grid once the loop is switched off. Four decks
// play the same click track, each looping another length from the same beat;
// a click lies a sixteenth after every beat, inside even the half-beat loop
// and away from the loop's edges. Decks 1 and 2 are heard on the master,
// decks 3 and 4 (faders down, on cue) in the headphones; odd decks click in
// the left channel and even ones in the right, so each click is one deck's.
TEST_F(LoopCueRenderTest, HeldLoopsKeepTheGrid)
{
    const double tempos[] = {120.0, 128.0, 174.0};
    const double loopBeats[4] = {4.0, 2.0, 1.0, 0.5};
    constexpr double LoopOff = 61.0;
    constexpr double Seconds = 63.0;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    for (double bpm : tempos) {
        SCOPED_TRACE(std::to_string(bpm) + " BPM");
        const double beat = Rate * 60.0 / bpm; // frames
        RenderOptions o;
        o.seconds = Seconds;
        o.equalizers = false;
        o.keepAudio = true;
        // The decks never play beyond a few seconds of the track.
        for (int channel = 0; channel < 2; ++channel) {
            const QString track = dir.filePath(QStringLiteral("clicks-%1-%2.wav").arg(bpm).arg(channel));
            ASSERT_TRUE(renderaudio::writeStereoWav(track, int(Rate * 12.0), [=](int i, int c) {
                const double sinceClick = std::fmod(double(i) - beat / 4.0, beat);
                return c == channel && sinceClick >= 0.0 && sinceClick < 200.0 ? 0.6f : 0.0f;
            }));
            o.deckFiles[channel] = o.deckFiles[channel + 2] = track;
        }
        // Each loop is set a sixteenth after the fifth beat: quantised, it
        // starts on that beat.
        const double loopAt = 0.1 + (4.0 + 1.0 / 16.0) * beat / Rate;
        QString script = FourDecksApart;
        for (int d = 1; d <= 4; ++d) {
            const QString deck = QStringLiteral("@deck%1.").arg(d);
            script += QStringLiteral("0 %1setTempo %2 0 0\n").arg(deck).arg(bpm);
            script += QStringLiteral("0.1 %1play\n").arg(deck);
            script += QStringLiteral("%1 %2setLoopLength %3 off on\n").arg(loopAt, 0, 'f', 4).arg(deck).arg(loopBeats[d - 1]);
            script += QStringLiteral("%1 %2setLoopActive off\n").arg(LoopOff).arg(deck);
        }
        o.script = script;
        std::vector<size_t> clicks[4];
        ASSERT_NO_FATAL_FAILURE(renderClicksOfEachDeck(o, clicks));
        for (int d = 0; d < 4; ++d) {
            SCOPED_TRACE("a loop of " + std::to_string(loopBeats[d]) + " beats");
            const std::vector<size_t>& starts = clicks[d];
            ASSERT_FALSE(starts.empty());
            // The grid the deck played on before the loop: its first click
            // and the beat, or the half beat a half-beat loop clicks on (an
            // odd number of its passes leaves the deck on the off-beat).
            const double first = double(starts.front());
            const double unit = beat * std::min(1.0, loopBeats[d]);
            double worst = 0.0, worstAt = 0.0;
            int held = 0, after = 0;
            for (size_t s : starts) {
                const double t = double(s) / Rate;
                const double since = double(s) - first;
                const double off = since - std::nearbyint(since / unit) * unit;
                if (std::fabs(off) > std::fabs(worst)) {
                    worst = off;
                    worstAt = t;
                }
                held += t > loopAt + 1.0 && t < LoopOff;
                after += t > LoopOff + 0.1;
            }
            EXPECT_LT(std::fabs(worst) / Rate, 0.001) << "the click at " << worstAt << " s is " << worst / Rate * 1000.0
                                                       << " ms off the grid";
            // The loop held all along (its clicks came once a loop, or once
            // a half beat), and the deck played on after it.
            EXPECT_NEAR(held, (LoopOff - loopAt - 1.0) * Rate / unit, 2.0);
            EXPECT_NEAR(after, (Seconds - LoopOff - 0.1) * Rate / beat, 2.0);
        }
    }
}

// A track of seconds at rate whose channel `channel` clicks a sixteenth
// after every beat of bpm from frame firstBeat (the other channel is
// silent), over a 110 Hz hum of peak `hum` (none by default) that makes
// every stretch of it heard.
static bool writeClicksAt(const QString& path, double rate, double bpm, double seconds, int channel, double hum = 0.0,
                          int firstBeat = 0)
{
    const double beat = rate * 60.0 / bpm;
    const int frames = int(rate * seconds);
    juce::AudioBuffer<float> buffer(2, frames);
    for (int i = 0; i < frames; ++i) {
        const double sinceClick = std::fmod(double(i) - firstBeat - beat / 16.0, beat);
        const double level = (sinceClick >= 0.0 && sinceClick < 200.0 ? 0.6 : 0.0)
                             + hum * std::sin(2.0 * M_PI * 110.0 * double(i) / rate);
        buffer.setSample(channel, i, float(level));
        buffer.setSample(1 - channel, i, 0.0f);
    }
    juce::WavAudioFormat wav;
    const juce::File file(path.toStdString());
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(file.createOutputStream().release(), rate, 2, 16, {}, 0));
    return writer && writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

// The click of starts furthest off the grid of quarter frames through the
// first one: how far off it is, in frames, and when it came, in seconds.
struct OffTheGrid
{
    double frames = 0.0, at = 0.0;
};
static OffTheGrid furthestOffTheQuarterGrid(const std::vector<size_t>& starts, double quarter, double rate)
{
    OffTheGrid worst;
    for (size_t s : starts) {
        const double off = std::remainder(double(s) - double(starts.front()), quarter);
        if (std::fabs(off) > std::fabs(worst.frames))
            worst = OffTheGrid{off, double(s) / rate};
    }
    return worst;
}

// A render of seconds at rate in which the four decks, heard apart
// (FourDecksApart), play from 0.1 s on their grids tracks of 12 s that click
// at bpm from frame firstBeat (odd decks left, even ones right), written into
// dir under name; the script starts with the preferences given.
static bool fourDecksOfClicks(const QTemporaryDir& dir, const QString& name, uint32_t rate, double bpm,
                              double seconds, const QString& preferences, RenderOptions& o, int firstBeat = 0)
{
    o = RenderOptions{};
    o.sampleRate = rate;
    o.seconds = seconds;
    o.equalizers = false;
    o.keepAudio = true;
    for (int channel = 0; channel < 2; ++channel) {
        const QString track = dir.filePath(
            QStringLiteral("%1-%2-%3-%4-%5.wav").arg(name).arg(rate).arg(bpm).arg(firstBeat).arg(channel));
        if (!writeClicksAt(track, double(rate), bpm, 12.0, channel, 0.0, firstBeat))
            return false;
        o.deckFiles[channel] = o.deckFiles[channel + 2] = track;
    }
    o.script = preferences + FourDecksApart;
    for (int d = 1; d <= 4; ++d)
        o.script += QStringLiteral("0 @deck%1.setTempo %2 %3 0\n0.1 @deck%1.play\n").arg(d).arg(bpm).arg(firstBeat);
    return true;
}

// In "Direct" quick-loop mode ("Beat" sizes, quantised), 8 starts an
// 8-beat loop on each deck; during it a shifted loop button resizes it to
// the fraction it picks (8: an eighth, 4: a quarter, 2: half, 1: all of
// it): from that many beats before the beat the deck plays to the quarter
// beat nearest the press, pressed late in a bar, where quarters of whole
// frames counted from the bar fall furthest from the grid. At 44.1 and
// 48 kHz, at tempos whose beats are not whole frames, each deck holds its
// loop for a minute and every click keeps coming on the quarter-beat grid
// the deck played on, within a millisecond. Decks 1 and 2 are heard on the
// master, decks 3 and 4 (faders down, on cue) in the headphones; odd decks
// click left, even ones right.
TEST_F(LoopCueRenderTest, AQuantisedResizeHeldForAMinuteKeepsTheGrid)
{
    struct Setting
    {
        uint32_t rate;
        double bpm;
    };
    const Setting settings[] = {{44100, 128.0}, {44100, 174.0}, {48000, 174.0}, {48000, 123.0}};
    // The shifted button of each deck, the beats it resizes the loop to,
    // and the track's beat at its press: two to four beats into the fourth
    // bar, within the 8-beat loop from beat 8.25.
    const int buttons[4] = {8, 4, 2, 1};
    const int sizes[4] = {1, 2, 4, 8};
    const double pressBeats[4] = {14.7, 15.9, 14.4, 15.6};
    constexpr double Seconds = 66.0;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    for (const Setting& setting : settings) {
        SCOPED_TRACE(std::to_string(setting.rate) + " Hz, " + std::to_string(setting.bpm) + " BPM");
        const double rate = double(setting.rate);
        const double beat = rate * 60.0 / setting.bpm;
        const double quarter = beat / 4.0;
        RenderOptions o;
        ASSERT_TRUE(fourDecksOfClicks(dir, QStringLiteral("clicks"), setting.rate, setting.bpm, Seconds,
                                      QStringLiteral("0 /Engine/Preferences/QuickloopMode on\n"
                                                     "0 /Engine/Preferences/QuickloopSize on\n"
                                                     "0 /Engine/Preferences/QuantizeTo16th on\n"),
                                      o));
        double lastPress = 0.0;
        for (int d = 1; d <= 4; ++d) {
            o.script += QStringLiteral("%1 /Engine/Deck%2/Deck/SetLoop8 on\n").arg(0.1 + 8.3 * beat / rate, 0, 'f', 4).arg(d);
            const double press = 0.1 + pressBeats[d - 1] * beat / rate;
            lastPress = std::max(lastPress, press);
            o.script += QStringLiteral("%1 /Engine/Deck%2/Deck/SetLoop%3Shift on\n")
                            .arg(press, 0, 'f', 4)
                            .arg(d)
                            .arg(buttons[d - 1]);
        }
        std::vector<size_t> clicks[4];
        ASSERT_NO_FATAL_FAILURE(renderClicksOfEachDeck(o, clicks));
        for (int d = 0; d < 4; ++d) {
            SCOPED_TRACE("resized to " + std::to_string(sizes[d]) + " beats");
            const std::vector<size_t>& starts = clicks[d];
            ASSERT_GT(starts.size(), 8u);
            // The grid the deck played on: its first click, and the quarter
            // beat a loop of whole quarters keeps it on.
            const OffTheGrid worst = furthestOffTheQuarterGrid(starts, quarter, rate);
            EXPECT_LT(std::fabs(worst.frames) / rate, 0.001)
                << "the click at " << worst.at << " s is " << worst.frames / rate * 1000.0 << " ms off the grid";
            const auto held = std::count_if(starts.begin(), starts.end(),
                                            [&](size_t s) { return double(s) / rate > lastPress + 1.0; });
            // The loop held all along: a pass clicks once for each of its
            // beats before the press's beat, and once on that beat.
            const double quarters = std::nearbyint((pressBeats[d] - std::floor(pressBeats[d])) * 4.0);
            const double pass = sizes[d] * beat + quarters * quarter;
            EXPECT_NEAR(held, (Seconds - lastPress - 1.0) * rate / pass * (sizes[d] + 1), sizes[d] + 2.0);
        }
    }
}

// In "Direct" quick-loop mode ("Beat" sizes, quantised), "8" then a shifted
// size pressed in the first two beats of a track whose grid's first beat
// comes a little in or lies on frame 0: deck 1 at frame 0 before Play,
// decks 2 to 4 as they play, about one beat in (a tenth of a quarter after
// the beat), at half a beat and at 1.8 beats. Each deck keeps the loop it
// then holds, from the grid's first quarter line in the track (the
// shifted sizes' beats reach back past it), and every click it plays stays
// on the quarter-beat grid of the first one it played, within a
// millisecond: a loop from frame 0 before a later first line would be a
// fraction of a quarter longer and move the beat every pass (deck 1's a
// sliver before the first beat that plays no click at all), and one from
// the line after frame 0's would leave out the first beat's click. Decks
// 1 and 2 are heard on the master, decks 3 and 4 (faders down, on cue) in
// the headphones.
TEST_F(LoopCueRenderTest, DirectModesShiftedSizeInATracksFirstBeatsLoopsWholeQuartersOnTheGrid)
{
    struct Setting
    {
        uint32_t rate;
        double bpm, firstBeatMs;
    };
    const Setting settings[] = {{44100, 128.0, 68.0}, {44100, 97.3, 400.0}, {48000, 123.0, 30.0},
                                {44100, 128.0, 0.0},  {48000, 174.0, 0.0}};
    // Each deck's shifted button after "8", and the track's beat at the
    // press (deck 1's at frame 0, before Play).
    const int buttons[4] = {1, 1, 2, 4};
    const double pressBeats[4] = {0.0, 1.025, 0.5, 1.8};
    constexpr double Seconds = 12.0;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Setting& setting : settings) {
        SCOPED_TRACE(std::to_string(setting.rate) + " Hz, " + std::to_string(setting.bpm) + " BPM, the first beat "
                     + std::to_string(setting.firstBeatMs) + " ms in");
        const double rate = double(setting.rate);
        const double beat = rate * 60.0 / setting.bpm, quarter = beat / 4.0;
        const int firstBeat = int(setting.firstBeatMs * rate / 1000.0);
        const double firstLine = firstBeat - std::floor(firstBeat / quarter) * quarter;
        // The render frame at which a deck played from 0.1 s starts.
        const double start = std::ceil(0.1 * rate / 256.0) * 256.0;
        RenderOptions o;
        ASSERT_TRUE(fourDecksOfClicks(dir, QStringLiteral("start"), setting.rate, setting.bpm, Seconds,
                                      QStringLiteral("0 /Engine/Preferences/QuickloopMode on\n"
                                                     "0 /Engine/Preferences/QuickloopSize on\n"
                                                     "0 /Engine/Preferences/QuantizeTo16th on\n"),
                                      o, firstBeat));
        for (int d = 1; d <= 4; ++d) {
            const double press = d == 1 ? 0.05 : (start + firstBeat + pressBeats[d - 1] * beat) / rate;
            o.script += QStringLiteral("%1 /Engine/Deck%2/Deck/SetLoop8 on\n%3 /Engine/Deck%2/Deck/SetLoop%4Shift on\n")
                            .arg(press - 0.02, 0, 'f', 6)
                            .arg(d)
                            .arg(press, 0, 'f', 6)
                            .arg(buttons[d - 1]);
        }
        OfflineRenderer renderer(o);
        QString error;
        ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
        vyr::ref_ptr<Property> positions[4];
        for (int d = 0; d < 4; ++d)
            ASSERT_TRUE(positions[d] = renderer.stateMap()->property(
                            QStringLiteral("/Engine/Deck%1/Deck/TrackPosition").arg(d + 1).toStdString().c_str()));
        int highest[4] = {0, 0, 0, 0}, lowest[4] = {INT_MAX, INT_MAX, INT_MAX, INT_MAX};
        renderer.afterIdle = [&](double t) {
            for (int d = 0; d < 4 && t > 1.0; ++d) {
                const int now = positions[d]->translator<IntegerTranslator>()->value();
                highest[d] = std::max(highest[d], now);
                lowest[d] = std::min(lowest[d], now);
            }
        };
        ASSERT_TRUE(renderer.run(&error)) << error.toStdString();
        const std::vector<float>* outputs[4] = {&renderer.masterLeft(), &renderer.masterRight(), &renderer.cueLeft(),
                                                &renderer.cueRight()};
        for (int d = 0; d < 4; ++d) {
            SCOPED_TRACE("deck " + std::to_string(d + 1) + ", \"8\" then shifted \"" + std::to_string(buttons[d])
                         + "\" at beat " + std::to_string(pressBeats[d]));
            const std::vector<float>& out = *outputs[d];
            const float peak = *std::max_element(out.begin(), out.end());
            EXPECT_GT(peak, 0.1f) << "the deck played no click";
            if (!(peak > 0.1f))
                continue;
            const std::vector<size_t> starts = clickStarts(out, peak / 2.0f);
            const OffTheGrid worst = furthestOffTheQuarterGrid(starts, quarter, rate);
            EXPECT_LT(std::fabs(worst.frames) / rate, 0.001)
                << "the click at " << worst.at << " s is " << worst.frames / rate * 1000.0 << " ms off the grid";
            // The loop held: clicks all along, the deck within its first
            // nine beats.
            const auto late =
                std::count_if(starts.begin(), starts.end(), [&](size_t s) { return double(s) / rate > 2.0; });
            EXPECT_GT(late, (Seconds - 2.0) * rate / (8.0 * beat));
            EXPECT_LT(highest[d], firstBeat + 9.0 * beat);
            // Positions are seen once an idle pass: every pass of the loop
            // shows one within that much (and a buffer) after loop in.
            EXPECT_GE(lowest[d], firstLine - 2.0) << "the loop starts before the first line " << firstLine;
            EXPECT_LT(lowest[d], firstLine + 0.04 * rate + 512.0)
                << "the loop starts after the first line " << firstLine;
        }
    }
}

// Quantise on, "4" ("Beat" sizes) loops beats 8 to 12 on each deck; loop
// in, pressed inside that loop on a beat or a quarter or three quarters
// after one (where quarters of whole frames counted from the bar fall
// furthest from the grid), shortens it to the quarters from the grid's line
// nearest the press to beat 12. At 44.1 and 48 kHz, at tempos whose beats
// are not whole frames, each deck holds its loop for a minute and every
// click keeps coming on the quarter-beat grid the deck played on, within a
// millisecond. Decks 1 and 2 are heard on the master, decks 3 and 4 (faders
// down, on cue) in the headphones; odd decks click left, even ones right.
TEST_F(LoopCueRenderTest, ALoopShortenedByLoopInHeldForAMinuteKeepsTheGrid)
{
    struct Setting
    {
        uint32_t rate;
        double bpm;
    };
    const Setting settings[] = {{44100, 128.0}, {44100, 174.0}, {48000, 174.0}};
    // The track's beat at each deck's loop in, and the quarter it rounds to.
    const double loopIns[4] = {9.04, 9.27, 10.52, 10.79};
    const double lines[4] = {36.0, 37.0, 42.0, 43.0};
    constexpr double Seconds = 64.0;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    for (const Setting& setting : settings) {
        SCOPED_TRACE(std::to_string(setting.rate) + " Hz, " + std::to_string(setting.bpm) + " BPM");
        const double rate = double(setting.rate);
        const double beat = rate * 60.0 / setting.bpm;
        const double quarter = beat / 4.0;
        RenderOptions o;
        ASSERT_TRUE(fourDecksOfClicks(dir, QStringLiteral("loop-in"), setting.rate, setting.bpm, Seconds,
                                      QStringLiteral("0 /Engine/Preferences/QuickloopSize on\n"
                                                     "0 /Engine/Preferences/QuantizeTo16th on\n"),
                                      o));
        double lastPress = 0.0;
        for (int d = 1; d <= 4; ++d) {
            o.script += QStringLiteral("%1 /Engine/Deck%2/Deck/SetLoop4 on\n").arg(0.1 + 8.03 * beat / rate, 0, 'f', 6).arg(d);
            const double press = 0.1 + loopIns[d - 1] * beat / rate;
            lastPress = std::max(lastPress, press);
            o.script += QStringLiteral("%1 /Engine/Deck%2/Deck/LoopIn on\n").arg(press, 0, 'f', 6).arg(d);
        }
        std::vector<size_t> clicks[4];
        ASSERT_NO_FATAL_FAILURE(renderClicksOfEachDeck(o, clicks));
        for (int d = 0; d < 4; ++d) {
            SCOPED_TRACE("loop in at beat " + std::to_string(loopIns[d]));
            const std::vector<size_t>& starts = clicks[d];
            ASSERT_GT(starts.size(), 8u);
            expectClicksOnTheGrid(starts, double(starts.front()), quarter, 0.0, 8, rate);
            // The loop held all along: a pass clicks a sixteenth after each
            // beat within it.
            const double pass = (48.0 - lines[d]) * quarter;
            const double perPass = 12.0 - std::ceil(lines[d] / 4.0 - 1.0 / 16.0);
            int held = 0;
            for (size_t s : starts)
                held += double(s) / rate > lastPress + 1.0;
            EXPECT_NEAR(held, (Seconds - lastPress - 1.0) * rate / pass * perPass, perPass + 1.0);
        }
    }
}

// Loop in on a beat that starts no bar, then loop out pressed a little
// before or after the fourth beat from it, in quarter beats or to a power of
// two, on a 128 BPM track (a beat of 20671.875 frames). The loop holds, and
// every click heard from the press on keeps coming on the grid the deck
// played on: the beat grid for a loop to a power of two (here four beats),
// the quarter-beat grid for a loop of quarter beats.
TEST_F(LoopCueRenderTest, LoopOutKeepsTheDeckOnItsGridWhereverThePressFalls)
{
    const Clicks128 clicks;
    ASSERT_TRUE(clicks.written);
    const double beat = clicks.beat;
    const auto at = [&](double trackBeats, double ms) {
        return (clicks.start + trackBeats * beat) / Rate + ms / 1000.0;
    };
    const double loopIn = at(9.0 + 1.0 / 16.0, 0.0);
    constexpr double Seconds = 12.5;

    for (bool powerOfTwo : {true, false}) {
        for (double ms : {-60.0, -30.0, 0.0, 5.0, 20.0, 40.0, 100.0, 200.0}) {
            SCOPED_TRACE(std::string(powerOfTwo ? "power of two" : "quarter beats") + ", pressed "
                         + std::to_string(ms) + " ms from the beat");
            const double loopOut = at(13.0, ms);
            OfflineRenderer renderer(clicks.options(Seconds, QStringLiteral("%1 @deck1.setLoopIn on\n"
                                                                            "%2 @deck1.setLoopOut %3\n")
                                                                 .arg(loopIn, 0, 'f', 6)
                                                                 .arg(loopOut, 0, 'f', 6)
                                                                 .arg(powerOfTwo ? "on" : "off")));
            QString error;
            ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
            const vyr::ref_ptr<Property> position = renderer.stateMap()->property("/Engine/Deck1/Deck/TrackPosition");
            // The track played after the press: it never passes the loop's end.
            double high = -1.0, last = 0.0;
            int returns = 0;
            renderer.afterIdle = [&](double t) {
                if (t < loopOut + 0.1)
                    return;
                const double now = position->translator<IntegerTranslator>()->value() / Rate;
                high = std::max(high, now);
                returns += now < last - 1.0;
                last = now;
            };
            ASSERT_TRUE(renderer.run(&error)) << error.toStdString();

            EXPECT_GE(returns, 2);
            EXPECT_LT(high, (13.0 * beat + Rate * 0.25) / Rate) << "the deck played on past the loop";
            const std::vector<float>& out = renderer.masterLeft();
            const std::vector<size_t> starts = clickStarts(out, 0.3f);
            ASSERT_GT(starts.size(), 20u);
            // The grid: a click well before the loop, and the loop's unit.
            const GridMiss worst = worstOffTheGrid(starts, double(starts[3]), powerOfTwo ? beat : beat / 4.0, loopOut);
            EXPECT_LT(std::fabs(worst.frames) / Rate, 0.001)
                << "the click at " << worst.at << " s is " << worst.frames / Rate * 1000.0 << " ms off the grid";
        }
    }
}

// Deck 1 plays a 128 BPM track that ends 0.45 into its 22nd beat, clicking
// a sixteenth after every beat: its last quarter-beat line within the track
// lies a fifth of a beat before the end, the next one past it. Loops
// pressed at its end: the "1" button (a bar) in the last eighth of a beat
// and within a buffer of the end (the loop reaches the deck in the buffer
// in which it passes the end), loop out within a buffer of the end, and a
// quantised resize in the last eighth of a beat. Each is the loop the
// track can hold, ending on that last quarter: the deck goes round and
// round in it instead of running off the end into silence or buzzing in a
// loop of a frame, and every click keeps coming on the grid it played on
// (the beat for the bar, the quarter beat for the others).
TEST_F(LoopCueRenderTest, LoopsPressedAtTheTracksEndHoldTheLoopTheTrackCanHold)
{
    struct Case
    {
        const char* what;
        QString script; // %1: the press, in render seconds
        double beforeEnd; // frames from the press to the track's end
        double unit;      // the grid the deck stays on, in beats
        double beats;     // the loop's length
        int clicksAPass;
    };
    const double beat = Rate * 60.0 / 128.0;
    const Case cases[] = {
        {"1 in the last eighth of a beat", QStringLiteral("%1 /Engine/Deck1/Deck/SetLoop1 on\n"), beat / 16.0, 1.0,
         4.0, 4},
        {"1 within a buffer of the end", QStringLiteral("%1 /Engine/Deck1/Deck/SetLoop1 on\n"), 100.0, 1.0, 4.0, 4},
        {"loop out within a buffer of the end",
         QStringLiteral("%2 @deck1.setLoopIn on\n%1 @deck1.setLoopOut off\n"), 100.0, 0.25, 4.25, 5},
        {"a quantised resize in the last eighth of a beat", QStringLiteral("%1 @deck1.resizeLoop 2 on on\n"),
         beat / 16.0, 0.25, 2.25, 3},
    };
    const double start = std::ceil(0.1 * Rate / 256.0) * 256.0; // the deck's first frame, in render frames
    const int length = int(21.45 * beat);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString track = dir.filePath("ends.wav");
    ASSERT_TRUE(writeClicksAfterEachBeat(track, length, beat));
    constexpr double Seconds = 20.0;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double press = (start + length - c.beforeEnd) / Rate;
        const double loopIn = (start + 17.03 * beat) / Rate;
        RenderOptions o = keptRenderOf(track, Seconds);
        o.script = QStringLiteral("0 @deck1.setTempo 128 0 0\n0.1 @deck1.play\n")
                   + c.script.arg(press, 0, 'f', 6).arg(loopIn, 0, 'f', 6);
        OfflineRenderer renderer(o);
        QString error;
        ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
        const vyr::ref_ptr<Property> position = renderer.stateMap()->property("/Engine/Deck1/Deck/TrackPosition");
        int highest = 0, returns = 0, last = 0;
        renderer.afterIdle = [&](double t) {
            if (t < press)
                return;
            const int now = position->translator<IntegerTranslator>()->value();
            highest = std::max(highest, now);
            returns += now < last - 1000;
            last = now;
        };
        ASSERT_TRUE(renderer.run(&error)) << error.toStdString();

        EXPECT_LT(highest, length) << "the deck ran off the end";
        EXPECT_GE(returns, 3);
        const std::vector<size_t> starts = clickStarts(renderer.masterLeft(), 0.3f);
        ASSERT_GT(starts.size(), 4u);
        const GridMiss worst = worstOffTheGrid(starts, double(starts[3]), c.unit * beat, press);
        EXPECT_LT(std::fabs(worst.frames) / Rate, 0.001)
            << "the click at " << worst.at << " s is " << worst.frames / Rate * 1000.0 << " ms off the grid";
        // The loop played all along: its clicks came once a pass each.
        const double passes = (Seconds - press) * Rate / (c.beats * beat);
        EXPECT_NEAR(worst.clicks, passes * c.clicksAPass, c.clicksAPass + 1.0);
    }
}

// Deck 1 plays a 128 BPM track from 0.1 s; loops pressed through the
// deck's buttons that the track cannot hold: loop out or the loop switch
// with loop in within a quarter beat of the end (pressed within a buffer of
// it), "8" (8 bars) on a track of 21 beats, and the loop switch with no
// loop set (the "4" button's 4 bars) on a track of 12. None is made: the
// Loop lamp is off from the press on, and the deck plays on to the end
// without going round.
TEST_F(LoopCueRenderTest, ALoopTheTrackCannotHoldLightsNoLampAndPlaysNone)
{
    struct Case
    {
        const char* what;
        QString script;   // %1: the press, %2: loop in, in render seconds
        double beats;     // the track's length
        double beforeEnd; // frames from the press to the track's end
    };
    const double beat = Rate * 60.0 / 128.0;
    const Case cases[] = {
        {"loop out with loop in within a quarter beat of the end",
         QStringLiteral("%2 /Engine/Deck1/Deck/LoopIn on\n%1 /Engine/Deck1/Deck/LoopOut on\n"), 21.45, 100.0},
        {"the loop switch with loop in within a quarter beat of the end",
         QStringLiteral("%2 /Engine/Deck1/Deck/LoopIn on\n%1 /Engine/Deck1/Deck/Loop on\n"), 21.45, 100.0},
        {"8 on a track of 21 beats", QStringLiteral("%1 /Engine/Deck1/Deck/SetLoop8 on\n"), 21.45, 10.0 * beat},
        {"the loop switch on a track of 12 beats", QStringLiteral("%1 /Engine/Deck1/Deck/Loop on\n"), 12.45,
         4.0 * beat},
    };
    const double start = std::ceil(0.1 * Rate / 256.0) * 256.0; // the deck's first frame, in render frames
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int length = int(c.beats * beat);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString track = dir.filePath("short.wav");
        ASSERT_TRUE(writeClicksAfterEachBeat(track, length, beat));
        const double press = (start + length - c.beforeEnd) / Rate;
        const double loopIn = (start + length - beat / 8.0) / Rate;
        RenderOptions o;
        o.seconds = (start + length) / Rate + 1.0;
        o.equalizers = false;
        o.deckFiles[0] = track;
        o.script = QStringLiteral("0 @deck1.setTempo 128 0 0\n0.1 @deck1.play\n")
                   + c.script.arg(press, 0, 'f', 6).arg(loopIn, 0, 'f', 6);
        OfflineRenderer renderer(o);
        QString error;
        ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
        const vyr::ref_ptr<Property> position = renderer.stateMap()->property("/Engine/Deck1/Deck/TrackPosition");
        const vyr::ref_ptr<Property> loop = renderer.stateMap()->property("/Engine/Deck1/Deck/Loop");
        ASSERT_TRUE(position && loop);
        int highest = 0, returns = 0, last = 0, looks = 0;
        double litAt = -1.0;
        renderer.afterIdle = [&](double t) {
            if (t < press)
                return;
            const int now = position->translator<IntegerTranslator>()->value();
            highest = std::max(highest, now);
            returns += now < last - 1000;
            last = now;
            ++looks;
            if (litAt < 0.0 && loop->translator<TwoStateTranslator>()->isOn())
                litAt = t;
        };
        ASSERT_TRUE(renderer.run(&error)) << error.toStdString();

        EXPECT_GT(looks, 5);
        EXPECT_LT(litAt, 0.0) << "the Loop lamp was lit at " << litAt << " s";
        EXPECT_EQ(returns, 0) << "the deck went round a loop";
        EXPECT_GE(highest, length - int(Rate * 0.1)) << "the deck did not play on to the end";
    }
}

// Beat jumps while a 128 BPM track plays (a beat of 20671.875 frames), a
// press right after a block boundary or in the middle of a block, and two
// presses that come before the audio thread has taken the first (lines of
// the same time land before the same block). Every press moves the deck by
// a beat from where it plays when the jump is taken: from the press on, the
// deck plays as far on or back as the presses add up to, and every click
// it plays keeps coming on the grid it played on.
TEST_F(LoopCueRenderTest, BeatJumpsAddUpAndKeepTheDeckOnItsGrid)
{
    struct Case
    {
        const char* what;
        QStringList presses; // the deck's operations, in order, at the same time
        double afterBoundary; // the press, in blocks after a block boundary
        int beats;            // the beats the deck lands on or back
    };
    const Case cases[] = {
        {"forward, just after a block boundary", {"offsetForward"}, 0.01, 1},
        {"back, in the middle of a block", {"offsetBackward"}, 0.5, -1},
        {"forward twice at once", {"offsetForward", "offsetForward"}, 0.5, 2},
        {"forward and back at once", {"offsetForward", "offsetBackward"}, 0.01, 0},
        {"back three times at once", {"offsetBackward", "offsetBackward", "offsetBackward"}, 0.5, -3},
    };
    const Clicks128 clicks;
    ASSERT_TRUE(clicks.written);
    const double beat = clicks.beat;
    const int block = Clicks128::Block;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double pressAt = (std::floor(2.5 * Rate / block) + c.afterBoundary) * block / Rate;
        QString presses;
        for (const QString& press : c.presses)
            presses += QStringLiteral("%1 @deck1.%2 0\n").arg(pressAt, 0, 'f', 6).arg(press);
        OfflineRenderer renderer(clicks.options(5.0, presses));
        QString error;
        ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
        const vyr::ref_ptr<Property> position = renderer.stateMap()->property("/Engine/Deck1/Deck/TrackPosition");
        // Where the deck plays against where it would without the presses,
        // from a tenth of a second after them.
        double worstPlace = 0.0;
        int looks = 0;
        renderer.afterIdle = [&](double t) {
            if (t < pressAt + 0.1)
                return;
            const double off =
                position->translator<IntegerTranslator>()->value() - (t * Rate - clicks.start + c.beats * beat);
            if (std::fabs(off) > std::fabs(worstPlace))
                worstPlace = off;
            ++looks;
        };
        ASSERT_TRUE(renderer.run(&error)) << error.toStdString();

        EXPECT_GT(looks, 20);
        EXPECT_LT(std::fabs(worstPlace) / Rate, 0.001)
            << "the deck plays " << worstPlace / beat << " beats off where the presses take it";
        const std::vector<size_t> starts = clickStarts(renderer.masterLeft(), 0.3f);
        ASSERT_GT(starts.size(), 4u);
        expectClicksOnTheGrid(starts, double(starts[1]), beat, pressAt, 4);
    }
}

// A track that ends 0.45 into its 22nd beat and clicks a sixteenth after
// every beat (left channel only), at 44.1 and 48 kHz and at tempos whose
// beats are and are not whole frames, played from 0.1 s through the deck's
// buttons. Near its end: loop in, then loop out to a power of two ("Smart")
// pressed early, midway and late in the last quarter beat, with loop in on
// a quarter line (quantised) a beat and a half before the last one, or off
// the grid 2.42 beats before the end; or loop in, then the loop switch with
// no loop out, just after loop in or a few hundred frames before the end,
// past the last whole quarter from loop in. Each loop holds, never runs off
// the end, lights the Loop lamp, and every click heard from the press on
// keeps to the grid the deck played on: the beat for loop out (a power of
// two of at least a beat here), the quarter beat for the switch (whole
// quarters from loop in).
TEST_F(LoopCueRenderTest, LoopOutAndTheLoopSwitchAtTheTracksEndKeepTheDeckOnItsGrid)
{
    struct Setting
    {
        uint32_t rate;
        double bpm;
    };
    const Setting settings[] = {{44100, 128.0}, {48000, 174.0}, {48000, 123.0}};
    struct Case
    {
        const char* what;
        bool switchOn;    // the loop switch, else loop out to a power of two
        bool quantised;   // loop in on the quarter line nearest its press
        double loopIn;    // the track's beat at which loop in is pressed
        double press;     // the track's beat at which loop out or the switch is pressed
    };
    constexpr double Beats = 21.45;
    const Case cases[] = {
        {"loop out early in the last quarter beat, loop in on a quarter line", false, true, 19.8, 21.22},
        {"loop out midway in the last quarter beat, loop in on a quarter line", false, true, 19.8, 21.33},
        {"loop out late in the last quarter beat, loop in on a quarter line", false, true, 19.8, 21.42},
        {"loop out early in the last quarter beat, loop in off the grid", false, false, 19.03, 21.22},
        {"loop out midway in the last quarter beat, loop in off the grid", false, false, 19.03, 21.4},
        {"loop out late in the last quarter beat, loop in off the grid", false, false, 19.03, 21.42},
        {"the switch just after loop in, 1.3 beats before the end", true, false, 20.15, 20.3},
        {"the switch just before the end, loop in 1.3 beats before it", true, false, 20.15, 21.42},
        {"the switch just after loop in, 0.65 beats before the end", true, false, 20.8, 21.0},
    };
    constexpr int Block = 256;
    constexpr double After = 4.0; // seconds rendered after the end
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Setting& setting : settings) {
        const double rate = double(setting.rate);
        const double beat = rate * 60.0 / setting.bpm;
        const int length = int(rate * (Beats * 60.0 / setting.bpm));
        const double start = std::ceil(0.1 * rate / Block) * Block; // the deck's first frame, in render frames
        const auto at = [&](double beats) { return (start + beats * beat) / rate; };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(setting.rate) + " Hz, " + std::to_string(setting.bpm) + " BPM, " + c.what);
            // A track of each case's own: the deck leaves its loop in the
            // track's analysis file when the render ends.
            const QString track = dir.filePath(
                QStringLiteral("ends-%1-%2-%3.wav").arg(setting.rate).arg(setting.bpm).arg(&c - cases));
            ASSERT_TRUE(writeClicksAt(track, rate, setting.bpm, Beats * 60.0 / setting.bpm, 0));
            RenderOptions o;
            o.sampleRate = setting.rate;
            o.blockSize = Block;
            o.seconds = (start + length) / rate + After;
            o.equalizers = false;
            o.keepAudio = true;
            o.deckFiles[0] = track;
            o.script = QStringLiteral("0 /Engine/Preferences/LoopOutMode on\n"
                                      "0 /Engine/Preferences/QuantizeTo16th %1\n"
                                      "0 @deck1.setTempo %2 0 0\n"
                                      "0.1 /Engine/Deck1/Deck/Play on\n"
                                      "%3 /Engine/Deck1/Deck/LoopIn on\n"
                                      "%4 /Engine/Deck1/Deck/%5 on\n")
                           .arg(c.quantised ? "on" : "off")
                           .arg(setting.bpm)
                           .arg(at(c.loopIn), 0, 'f', 6)
                           .arg(at(c.press), 0, 'f', 6)
                           .arg(c.switchOn ? "Loop" : "LoopOut");
            OfflineRenderer renderer(o);
            QString error;
            ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
            const vyr::ref_ptr<Property> position = renderer.stateMap()->property("/Engine/Deck1/Deck/TrackPosition");
            const vyr::ref_ptr<Property> loop = renderer.stateMap()->property("/Engine/Deck1/Deck/Loop");
            ASSERT_TRUE(position && loop);
            int highest = 0, returns = 0, last = 0;
            renderer.afterIdle = [&](double t) {
                if (t < at(c.press))
                    return;
                const int now = position->translator<IntegerTranslator>()->value();
                highest = std::max(highest, now);
                returns += now < last - int(beat / 8.0);
                last = now;
            };
            ASSERT_TRUE(renderer.run(&error)) << error.toStdString();

            EXPECT_TRUE(loop->translator<TwoStateTranslator>()->isOn());
            EXPECT_LT(highest, length) << "the deck ran off the end";
            EXPECT_GE(returns, 3);
            const std::vector<size_t> starts = clickStarts(renderer.masterLeft(), 0.3f);
            ASSERT_GT(starts.size(), 4u);
            expectClicksOnTheGrid(starts, double(starts[3]), c.switchOn ? beat / 4.0 : beat, at(c.press), 6, rate);
        }
    }
}

// Deck 1 plays a 128 BPM track that ends 0.45 into its 22nd beat from
// 0.1 s, through its Play button, with quantise on. Loops pressed once the
// deck has played the track's last frame, so that they reach the deck after
// it: "1" 10 ms after the end (before Play goes off at the next idle), loop
// out 60 ms after it (once Play went off), the loop switch after loop in
// 10 ms after it, and a resize ("1" shifted) 100 ms after it; Play is
// pressed again 400 ms after each. The deck can no longer honour them: no
// Loop or size lamp lights, the deck stays at the end and plays nothing
// more, neither a loop nor the track from its start.
TEST_F(LoopCueRenderTest, ALoopPressedAfterTheTracksEndLightsNoLampAndPlaysNone)
{
    struct Case
    {
        const char* what;
        const char* button;
        bool loopIn;     // pressed 1.3 beats before the end first
        double afterEnd; // seconds from the end to the press
    };
    const Case cases[] = {
        {"1 10 ms after the end", "SetLoop1", false, 0.01},
        {"loop out 60 ms after the end", "LoopOut", true, 0.06},
        {"the loop switch 10 ms after the end", "Loop", true, 0.01},
        {"a quantised resize 100 ms after the end", "SetLoop1Shift", false, 0.1},
    };
    const double beat = Rate * 60.0 / 128.0;
    const double start = std::ceil(0.1 * Rate / 256.0) * 256.0; // the deck's first frame, in render frames
    const int length = int(21.45 * beat);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString track = dir.filePath("ends.wav");
    ASSERT_TRUE(writeClicksAfterEachBeat(track, length, beat));
    const double end = (start + length) / Rate;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double press = end + c.afterEnd;
        RenderOptions o = keptRenderOf(track, end + 3.0);
        o.script = QStringLiteral("0 /Engine/Preferences/QuantizeTo16th on\n0 @deck1.setTempo 128 0 0\n"
                                  "0.1 /Engine/Deck1/Deck/Play on\n");
        if (c.loopIn)
            o.script += QStringLiteral("%1 /Engine/Deck1/Deck/LoopIn on\n").arg((start + 20.15 * beat) / Rate, 0, 'f', 6);
        o.script += QStringLiteral("%1 /Engine/Deck1/Deck/%2 on\n%3 /Engine/Deck1/Deck/Play on\n")
                        .arg(press, 0, 'f', 6)
                        .arg(QString::fromLatin1(c.button))
                        .arg(press + 0.4, 0, 'f', 6);
        OfflineRenderer renderer(o);
        QString error;
        ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
        StateMap* map = renderer.stateMap();
        const vyr::ref_ptr<Property> position = map->property("/Engine/Deck1/Deck/TrackPosition");
        const vyr::ref_ptr<Property> loop = map->property("/Engine/Deck1/Deck/Loop");
        const vyr::ref_ptr<Property> size = map->property("/Engine/Deck1/Deck/SetLoop1State");
        ASSERT_TRUE(position && loop && size);
        int lowest = length, looks = 0;
        double litAt = -1.0;
        renderer.afterIdle = [&](double t) {
            if (t < press)
                return;
            lowest = std::min(lowest, position->translator<IntegerTranslator>()->value());
            ++looks;
            if (litAt < 0.0
                && (loop->translator<TwoStateTranslator>()->isOn() || size->translator<TwoStateTranslator>()->isOn()))
                litAt = t;
        };
        ASSERT_TRUE(renderer.run(&error)) << error.toStdString();

        EXPECT_GT(looks, 20);
        EXPECT_LT(litAt, 0.0) << "a loop lamp was lit at " << litAt << " s";
        EXPECT_EQ(lowest, length) << "the deck went back to " << lowest / beat << " beats";
        const std::vector<float>& out = renderer.masterLeft();
        const float loudest = std::fabs(*std::max_element(out.begin() + std::ptrdiff_t(press * Rate), out.end(),
                                                          [](float a, float b) { return std::fabs(a) < std::fabs(b); }));
        EXPECT_LT(loudest, 0.01f) << "the deck played after the end";
    }
}

// What deck 1 did around a loop switch at `press` and Play at `play` (render
// seconds) on a track of length frames: where it stood before the switch,
// when the Loop lamp was first seen dark from 0.1 s after it (-1: never),
// and what it played from 0.1 s after Play: the lowest and highest frame,
// how often it went back, how many idle passes looked.
struct LoopSwitchWatch
{
    int beforePress = 0, lowest = 0, highest = 0, returns = 0, looks = 0;
    double darkAt = -1.0;
};

// Renders o, watching deck 1 into w; keeps the master's left channel.
static void renderWatchingTheLoopSwitch(const RenderOptions& o, double press, double play, int length,
                                        LoopSwitchWatch& w, std::vector<float>& masterLeft)
{
    OfflineRenderer renderer(o);
    QString error;
    ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
    StateMap* map = renderer.stateMap();
    const vyr::ref_ptr<Property> position = map->property("/Engine/Deck1/Deck/TrackPosition");
    const vyr::ref_ptr<Property> loop = map->property("/Engine/Deck1/Deck/Loop");
    ASSERT_TRUE(position && loop);
    w = LoopSwitchWatch{};
    w.lowest = length;
    int last = 0;
    renderer.afterIdle = [&](double t) {
        const int now = position->translator<IntegerTranslator>()->value();
        if (t < press) {
            w.beforePress = now;
            return;
        }
        if (t > press + 0.1 && w.darkAt < 0.0 && !loop->translator<TwoStateTranslator>()->isOn())
            w.darkAt = t;
        if (t > play + 0.1) {
            ++w.looks;
            w.lowest = std::min(w.lowest, now);
            w.highest = std::max(w.highest, now);
            w.returns += now < last - 1000;
        }
        last = now;
    };
    ASSERT_TRUE(renderer.run(&error)) << error.toStdString();
    masterLeft = renderer.masterLeft();
}

// Deck 1 plays a 4.5 s track at 128 BPM from 0.1 s through its Play button;
// loop in at 0.8 s of the track and loop out 5.7 quarter beats later (a
// loop of six quarters, which ends just after 1.5 s) set a loop, which is
// switched off before the deck reaches its end, and the deck plays the track
// out.
// The loop switch 10 ms after the end (before Play goes off at the next
// idle) or 100 ms after it (once Play went off), then Play 400 ms later: the
// loop lies within the track, so the deck goes back into it, the Loop lamp
// lights and stays lit, and Play plays the loop, round and round.
TEST_F(LoopCueRenderTest, AStoredLoopSwitchedOnAfterTheTrackPlayedOutPlaysAfterPlay)
{
    const double beat = Rate * 60.0 / 128.0;
    const double start = std::ceil(0.1 * Rate / 256.0) * 256.0; // the deck's first frame, in render frames
    const int length = int(4.5 * Rate);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const double end = (start + length) / Rate;
    const auto at = [&](double trackSeconds) { return (start + trackSeconds * Rate) / Rate; };
    for (double afterEnd : {0.01, 0.1}) {
        SCOPED_TRACE("the loop switch " + std::to_string(afterEnd) + " s after the end");
        // A track of each case's own: the deck leaves its loop in the
        // track's analysis file when the render ends.
        const QString track = dir.filePath(QStringLiteral("short-%1.wav").arg(afterEnd));
        ASSERT_TRUE(writeClicksAfterEachBeat(track, length, beat));
        const double press = end + afterEnd, play = press + 0.4;
        RenderOptions o = keptRenderOf(track, play + 2.5);
        o.script = QStringLiteral("0 /Engine/Preferences/LoopOutMode off\n0 @deck1.setTempo 128 0 0\n"
                                  "0.1 /Engine/Deck1/Deck/Play on\n"
                                  "%1 /Engine/Deck1/Deck/LoopIn on\n%2 /Engine/Deck1/Deck/LoopOut on\n"
                                  "%3 /Engine/Deck1/Deck/Loop off\n"
                                  "%4 /Engine/Deck1/Deck/Loop on\n%5 /Engine/Deck1/Deck/Play on\n")
                       .arg(at(0.8), 0, 'f', 6)
                       .arg(at(0.8 + 5.7 * beat / 4.0 / Rate), 0, 'f', 6)
                       .arg(at(1.48), 0, 'f', 6)
                       .arg(press, 0, 'f', 6)
                       .arg(play, 0, 'f', 6);
        LoopSwitchWatch w;
        std::vector<float> out;
        ASSERT_NO_FATAL_FAILURE(renderWatchingTheLoopSwitch(o, press, play, length, w, out));

        ASSERT_GE(w.beforePress, length - int(0.1 * Rate)) << "the deck had not played the track out";
        EXPECT_LT(w.darkAt, 0.0) << "the Loop lamp was dark at " << w.darkAt << " s";
        EXPECT_GT(w.looks, 20);
        EXPECT_GE(w.returns, 2) << "the deck played from " << w.lowest / Rate << " s to " << w.highest / Rate << " s";
        EXPECT_GE(w.lowest, int(0.75 * Rate));
        EXPECT_LE(w.highest, int(1.55 * Rate));
        const float loudest = std::fabs(*std::max_element(out.begin() + std::ptrdiff_t(play * Rate), out.end(),
                                                          [](float a, float b) { return std::fabs(a) < std::fabs(b); }));
        EXPECT_GT(loudest, 0.3f) << "the deck played nothing after Play";
    }
}

// Deck 1 plays a track of 8 beats that ends exactly on a beat, clicking a
// sixteenth after every beat, at tempos and rates where a beat is and is not
// a whole number of frames (the track at the device's rate). Quantise on, a
// loop of its last beats is made through the loop buttons: loop in on a
// beat, then loop out in the last quarter beat ("16th": 2 beats; "Smart": 4
// beats), or "1", "2" or "4" ("Beat" sizes) in the last beats; its end
// falls on the track's last frame or a fraction of a frame before it. Loop
// goes off, the deck plays the track out and Play goes off; Loop then Play:
// the loop lies within the track, so the Loop lamp lights and stays lit, the
// deck plays only the loop, round and round, and every click comes a beat
// after the one before.
TEST_F(LoopCueRenderTest, ALoopEndingOnTheTracksLastFramePlaysWhenSwitchedOnAfterThePlayOut)
{
    struct Setting
    {
        uint32_t rate;
        double bpm;
    };
    const Setting settings[] = {{44100, 120.0}, {44100, 128.0}, {48000, 128.0}, {48000, 174.0}, {96000, 128.0}};
    struct Maker
    {
        const char* what;
        const char* button; // pressed in the last beats
        double loopIn;      // beats before the end at which loop in is pressed; 0: none
        double press;       // beats before the end at which the button is pressed
        const char* smartLoopOut;
        double beats; // the loop made
    };
    const Maker makers[] = {
        {"loop out in quarter beats", "LoopOut", 1.95, 0.1, "off", 2.0},
        {"loop out to a power of two", "LoopOut", 3.95, 0.1, "on", 4.0},
        {"\"1\"", "SetLoop1", 0.0, 0.4, "off", 1.0},
        {"\"2\"", "SetLoop2", 0.0, 1.4, "off", 2.0},
        {"\"4\"", "SetLoop4", 0.0, 1.4, "off", 4.0},
    };
    constexpr double TrackBeats = 8.0;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto run = [&](const Setting& s, const Maker& m) {
        const double rate = double(s.rate);
        const double beat = rate * 60.0 / s.bpm, span = m.beats * beat;
        const int length = int(std::nearbyint(TrackBeats * beat));
        const double start = std::ceil(0.1 * rate / 256.0) * 256.0; // the deck's first frame, in render frames
        const auto at = [&](double trackBeats) { return (start + trackBeats * beat) / rate; };
        // A track of each case's own: the deck leaves its loop in the
        // track's analysis file when the render ends.
        const QString track = dir.filePath(QStringLiteral("last-beats-%1-%2-%3.wav")
                                               .arg(s.rate)
                                               .arg(s.bpm)
                                               .arg(&m - makers));
        ASSERT_TRUE(writeClicksAt(track, rate, s.bpm, (length + 0.5) / rate, 0));
        const double made = at(TrackBeats - m.press), off = made + 0.1;
        // Played out even when the loop went round before it went off.
        const double press = std::max(at(TrackBeats), off + span / rate) + 0.15, play = press + 0.4;
        const double seconds = play + std::max(2.5, 2.5 * span / rate);
        RenderOptions o = keptRenderOf(track, seconds);
        o.sampleRate = s.rate;
        o.script = QStringLiteral("0 /Engine/Preferences/QuantizeTo16th on\n"
                                  "0 /Engine/Preferences/QuickloopSize on\n"
                                  "0 /Engine/Preferences/LoopOutMode %1\n0 @deck1.setTempo %2 0 0\n"
                                  "0.1 /Engine/Deck1/Deck/Play on\n")
                       .arg(QString::fromLatin1(m.smartLoopOut))
                       .arg(s.bpm);
        if (m.loopIn > 0.0)
            o.script += QStringLiteral("%1 /Engine/Deck1/Deck/LoopIn on\n").arg(at(TrackBeats - m.loopIn), 0, 'f', 6);
        o.script += QStringLiteral("%1 /Engine/Deck1/Deck/%2 on\n%3 /Engine/Deck1/Deck/Loop off\n"
                                   "%4 /Engine/Deck1/Deck/Loop on\n%5 /Engine/Deck1/Deck/Play on\n")
                        .arg(made, 0, 'f', 6)
                        .arg(QString::fromLatin1(m.button))
                        .arg(off, 0, 'f', 6)
                        .arg(press, 0, 'f', 6)
                        .arg(play, 0, 'f', 6);
        LoopSwitchWatch w;
        std::vector<float> out;
        ASSERT_NO_FATAL_FAILURE(renderWatchingTheLoopSwitch(o, press, play, length, w, out));

        ASSERT_EQ(w.beforePress, length) << "the deck had not played the track out";
        EXPECT_LT(w.darkAt, 0.0) << "the Loop lamp was dark at " << w.darkAt << " s";
        EXPECT_GE(w.returns, 2) << "the deck played from " << w.lowest / beat << " to " << w.highest / beat << " beats";
        EXPECT_GE(w.lowest, length - span - 0.01 * rate) << "the deck played from " << w.lowest / beat << " beats";
        EXPECT_LE(w.highest, length);
        // A click a beat from Play on: each pass lasts exactly its beats.
        std::vector<size_t> after;
        for (size_t c : clickStarts(out, 0.3f))
            if (double(c) / rate > play)
                after.push_back(c);
        EXPECT_GE(after.size(), size_t((seconds - play) * rate / beat) - 1) << "the deck played too few clicks";
        for (size_t i = 1; i < after.size(); ++i)
            EXPECT_NEAR(double(after[i] - after[i - 1]), beat, rate / 1000.0)
                << "the click at " << after[i] / rate << " s";
    };
    for (const Setting& s : settings)
        for (const Maker& m : makers) {
            SCOPED_TRACE(std::to_string(int(s.bpm)) + " BPM at " + std::to_string(s.rate) + " Hz, " + m.what);
            run(s, m);
        }
}

// What deck 1 did in a render in which a button is pressed around the
// track's end and Play comes later: where it stood at the last idle pass
// before the press, whether Play was off at the last one before Play (the
// deck stood), how often it went back from the press on, the master's left
// channel and its clicks from the press on (render frames).
struct AroundTheEnd
{
    int beforePress = 0, returns = 0;
    bool stood = false;
    std::vector<float> out;
    std::vector<size_t> clicks;
};

static void renderAroundTheEnd(const RenderOptions& o, double pressFrame, double playFrame, AroundTheEnd& r)
{
    const double rate = double(o.sampleRate);
    OfflineRenderer renderer(o);
    QString error;
    ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
    StateMap* map = renderer.stateMap();
    const vyr::ref_ptr<Property> playing = map->property("/Engine/Deck1/Deck/Play");
    const vyr::ref_ptr<Property> position = map->property("/Engine/Deck1/Deck/TrackPosition");
    ASSERT_TRUE(playing && position);
    r = AroundTheEnd{};
    int last = 0;
    renderer.afterIdle = [&](double t) {
        const int now = position->translator<IntegerTranslator>()->value();
        if (t * rate < pressFrame)
            r.beforePress = now;
        // The last look before Play: the deck stands when Play is off.
        if (t * rate < playFrame)
            r.stood = !playing->translator<TwoStateTranslator>()->isOn();
        if (t * rate > pressFrame)
            r.returns += now < last - 1000;
        last = now;
    };
    ASSERT_TRUE(renderer.run(&error)) << error.toStdString();
    r.out = renderer.masterLeft();
    ASSERT_GT(double(r.out.size()), playFrame + rate);
    for (size_t c : clickStarts(r.out, 0.3f))
        if (double(c) >= pressFrame)
            r.clicks.push_back(c);
}

// The deck stood: nothing sounds from render frame `quiet` until Play, and
// Play plays from track frame `from`: its first click comes a sixteenth of a
// beat (and what the frame rounds off) after Play. `since` and `sinceWhat`
// name where a sound is told from.
static void expectSilentThenPlayFrom(const AroundTheEnd& r, double quiet, double playFrame, double from, double beat,
                                     double rate, double since, const char* sinceWhat)
{
    float loudest = 0.0f;
    double loudestAt = 0.0;
    for (size_t i = size_t(quiet); i < size_t(playFrame); ++i)
        if (std::fabs(r.out[i]) > loudest) {
            loudest = std::fabs(r.out[i]);
            loudestAt = double(i);
        }
    EXPECT_LT(loudest, 1e-4f) << "the standing deck sounded " << loudest << " at "
                              << (loudestAt - since) / rate * 1000.0 << " ms after " << sinceWhat;
    ASSERT_GE(r.clicks.size(), 2u) << "the deck played too few clicks after Play";
    const double late = double(r.clicks[0]) - playFrame - (beat / 16.0 + std::ceil(from) - from);
    EXPECT_NEAR(late, 0.0, 2.0) << "Play started " << -late << " frames from " << from / beat << " beats";
}

// Deck 1 plays a 128 BPM track of 8 beats that ends exactly on a beat,
// clicking a sixteenth after every beat over a low hum, at 48 and 44.1 kHz,
// in blocks of 256 and 512 frames, from two starts half an idle pass apart.
// Quantise on, "2" ("Beat" sizes) makes a loop of beats 6 to 8, which ends
// on the track's last frame, or of beats 4 to 6, inside the track, and Loop
// goes off; or quick cue 1 is set on beat 4. The deck plays the track out.
// Loop, the quick cue or two beat jumps back are then pressed in each block
// of the first 45 ms after the end (an idle pass's time): before, while or
// after the controls hear the end and Play goes off. Play comes 400 ms
// later. Either the deck plays on at once (Play never goes off: it goes
// round the loop, or plays from the cue or two beats before the end) or it
// stands silently at loop in, the cue or the jumps' place, and Play plays
// from there: nothing sounds from the deck while it stands.
TEST_F(LoopCueRenderTest, LoopOrAJumpPressedJustAfterTheTracksEndPlaysOnOrWaitsSilentlyForPlay)
{
    struct Setting
    {
        uint32_t rate;
        int block;
    };
    const Setting settings[] = {{48000, 256}, {44100, 256}, {44100, 512}};
    struct Press
    {
        const char* what;
        const char* made; // the line pressed at beat `at` to make the loop or the cue (none: null)
        double at;
        const char* button; // the line pressed after the end
        double from;        // the beat the deck goes back to
        bool loops;
    };
    const Press presses[] = {
        {"Loop, a loop ending on the track's last frame", "/Engine/Deck1/Deck/SetLoop2 on", 6.6,
         "/Engine/Deck1/Deck/Loop on", 6.0, true},
        {"Loop, a loop inside the track", "/Engine/Deck1/Deck/SetLoop2 on", 4.03, "/Engine/Deck1/Deck/Loop on", 4.0, true},
        {"a quick cue", "/Engine/Deck1/Deck/SetQuickCue1 on", 4.03, "/Engine/Deck1/Deck/JumpToQuickCue1 on", 4.0,
         false},
        {"two beat jumps back", nullptr, 0.0, "@deck1.offsetBackward 0", 6.0, false},
    };
    constexpr double Bpm = 128.0, TrackBeats = 8.0, Window = 0.045;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto run = [&](const Setting& s, const Press& p, double delay, int blocksAfter) {
        const double rate = double(s.rate);
        const double beat = rate * 60.0 / Bpm;
        const int length = int(std::nearbyint(TrackBeats * beat));
        // The deck's first frame, in render frames.
        const double start = std::ceil((0.1 + delay) * rate / s.block) * s.block;
        const auto at = [&](double trackBeats) { return (start + trackBeats * beat) / rate; };
        // A track of each render's own: the deck leaves its loop and cues in
        // the track's analysis file when the render ends.
        const QString track = dir.filePath(QStringLiteral("after-end-%1-%2-%3-%4-%5.wav")
                                               .arg(s.rate)
                                               .arg(s.block)
                                               .arg(&p - presses)
                                               .arg(delay)
                                               .arg(blocksAfter));
        ASSERT_TRUE(writeClicksAt(track, rate, Bpm, (length + 0.5) / rate, 0, 0.1));
        const double end = std::ceil((start + length) / s.block) * s.block; // the first block past the end
        const double pressFrame = end + blocksAfter * s.block;
        const double playFrame = pressFrame + std::ceil(0.4 * rate / s.block) * s.block;
        const double press = pressFrame / rate, play = playFrame / rate;
        RenderOptions o = keptRenderOf(track, play + 1.2);
        o.sampleRate = s.rate;
        o.blockSize = s.block;
        o.script = QStringLiteral("0 /Engine/Preferences/QuantizeTo16th on\n"
                                  "0 /Engine/Preferences/QuickloopSize on\n0 @deck1.setTempo %1 0 0\n"
                                  "%2 /Engine/Deck1/Deck/Play on\n")
                       .arg(Bpm)
                       .arg(start / rate, 0, 'f', 6);
        if (p.made)
            o.script += QStringLiteral("%1 %2\n").arg(at(p.at), 0, 'f', 6).arg(QString::fromLatin1(p.made));
        if (p.loops)
            o.script += QStringLiteral("%1 /Engine/Deck1/Deck/Loop off\n").arg(at(p.at) + 0.1, 0, 'f', 6);
        // The beat jumps come as two presses in one block.
        for (int i = p.made ? 1 : 0; i < 2; ++i)
            o.script += QStringLiteral("%1 %2\n").arg(press, 0, 'f', 6).arg(QString::fromLatin1(p.button));
        o.script += QStringLiteral("%1 /Engine/Deck1/Deck/Play on\n").arg(play, 0, 'f', 6);
        AroundTheEnd r;
        ASSERT_NO_FATAL_FAILURE(renderAroundTheEnd(o, pressFrame, playFrame, r));
        if (!r.stood) {
            // Played on at once, from the press: round the loop, or from the
            // cue or the beat jumps' place.
            if (p.loops) {
                EXPECT_GE(r.returns, 1) << "the deck did not go round the loop";
            }
            EXPECT_GE(r.clicks.size(), 2u) << "the deck played too few clicks from the press on";
            return;
        }
        // Silent from the block after the track's end (the deck's fade as
        // it passed the end) until Play, and Play plays from loop in or the
        // cue.
        expectSilentThenPlayFrom(r, end + s.block, playFrame, p.from * beat, beat, rate, start + length, "the end");
        if (p.loops) {
            EXPECT_GE(r.returns, 1) << "the deck did not go round the loop after Play";
        }
    };
    for (const Setting& s : settings)
        for (const Press& p : presses)
            for (double delay : {0.0, OfflineRenderer::IdleIntervalSeconds / 2.0})
                for (int k = 0; k * s.block < Window * s.rate; ++k) {
                    SCOPED_TRACE(std::to_string(s.rate) + " Hz, blocks of " + std::to_string(s.block) + ", started "
                                 + std::to_string(delay) + " s late, " + p.what + " pressed " + std::to_string(k)
                                 + " blocks after the end");
                    run(s, p, delay, k);
                }
}

// Deck 1 plays the last beats of a 128 BPM track of 8 beats that ends
// exactly on a beat, clicking a sixteenth after every beat over a low hum,
// at 48 kHz (a beat of whole frames: the loop "2" makes there ends on the
// track's last frame) and 44.1 kHz (it ends a fraction of a frame before
// it), in blocks of 64, 256 and 512 frames. Quantise on, "2" makes a loop of
// beats 6 to 8 and Loop goes off. The deck started where the end falls on
// the frame of a block that makes Loop reach it in the block that begins as
// it stands a frame before the end, on it, a frame or two past it, half a
// block, a block less a frame, or a block past it. Play comes 400 ms later.
// Either the deck loops on at once (Play never goes off) or it stands
// silently at loop in and Play plays the loop from there.
TEST_F(LoopCueRenderTest, LoopReachingTheDeckAsItPlaysTheTracksLastFrameLoopsOnOrWaitsSilentlyForPlay)
{
    struct Setting
    {
        uint32_t rate;
        int block;
    };
    const Setting settings[] = {{48000, 64}, {48000, 256}, {48000, 512}, {44100, 64}, {44100, 256}, {44100, 512}};
    constexpr double Bpm = 128.0, TrackBeats = 8.0;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto run = [&](const Setting& s, int past) {
        const double rate = double(s.rate);
        const double beat = rate * 60.0 / Bpm;
        const int length = int(std::nearbyint(TrackBeats * beat));
        // Play lands on a block's start; the deck plays from the frame about
        // five and a half beats in that puts it `past` the end a whole
        // number of blocks later.
        const double start = std::ceil(0.1 * rate / s.block) * s.block;
        const int blocks = int((length + past - 5.5 * beat) / s.block);
        const int from = length + past - blocks * s.block;
        const double pressFrame = start + double(blocks) * s.block;
        const double playFrame = pressFrame + std::ceil(0.4 * rate / s.block) * s.block;
        const auto at = [&](double trackBeats) { return (start + trackBeats * beat - from) / rate; };
        const QString track = dir.filePath(QStringLiteral("last-frame-%1-%2-%3.wav").arg(s.rate).arg(s.block).arg(past));
        ASSERT_TRUE(writeClicksAt(track, rate, Bpm, (length + 0.5) / rate, 0, 0.1));
        RenderOptions o = keptRenderOf(track, playFrame / rate + 1.2);
        o.sampleRate = s.rate;
        o.blockSize = s.block;
        o.script = QStringLiteral("0 /Engine/Preferences/QuantizeTo16th on\n0 /Engine/Preferences/QuickloopSize on\n"
                                  "0 @deck1.setTempo %1 0 0\n0 @deck1.setSongPosition %2\n"
                                  "%3 /Engine/Deck1/Deck/Play on\n%4 /Engine/Deck1/Deck/SetLoop2 on\n"
                                  "%5 /Engine/Deck1/Deck/Loop off\n%6 /Engine/Deck1/Deck/Loop on\n"
                                  "%7 /Engine/Deck1/Deck/Play on\n")
                       .arg(Bpm)
                       .arg(from)
                       .arg(start / rate, 0, 'f', 6)
                       .arg(at(6.6), 0, 'f', 6)
                       .arg(at(6.6) + 0.1, 0, 'f', 6)
                       .arg(pressFrame / rate, 0, 'f', 6)
                       .arg(playFrame / rate, 0, 'f', 6);
        AroundTheEnd r;
        ASSERT_NO_FATAL_FAILURE(renderAroundTheEnd(o, pressFrame, playFrame, r));
        ASSERT_GT(r.beforePress, length - int(0.05 * rate)) << "the deck had not reached the end";
        EXPECT_GE(r.returns, 1) << "the deck did not go round the loop";
        if (!r.stood) {
            EXPECT_GE(r.clicks.size(), 2u) << "the deck played too few clicks from the press on";
            return;
        }
        expectSilentThenPlayFrom(r, pressFrame, playFrame, 6.0 * beat, beat, rate, pressFrame, "the press");
    };
    for (const Setting& s : settings)
        for (int past : {-1, 0, 1, 2, s.block / 2, s.block - 1, s.block}) {
            SCOPED_TRACE(std::to_string(s.rate) + " Hz, blocks of " + std::to_string(s.block) + ", Loop reaching the deck "
                         + std::to_string(past) + " frames past the end");
            run(s, past);
        }
}

// In "Direct" quick-loop mode ("Beat" sizes) deck 1 plays a 128 BPM track
// that clicks a sixteenth after every beat; a shifted loop button resizes
// from four beats before the beat the deck plays. Quantise on, with no size
// active (the first press, mid-track and in the last beat of a track that
// ends 0.45 into its 22nd): the loop ends on the quarter beat nearest the
// press, or the one before where that lies past the end, so each pass lasts
// whole quarters and every click stays on the quarter-beat grid. Quantise
// off, with a size active ("8" pressed before): the loop ends where the deck
// played at the press. Each loop's length is the time between a click and
// the same click a pass later.
TEST_F(LoopCueRenderTest, DirectShiftedLoopButtonsQuantiseAsTheSettingSays)
{
    struct Case
    {
        const char* what;
        bool quantise;
        double sizeAt;     // the track's beat at which "8" is pressed first; < 0: none
        double press;      // the track's beat of the press of "2" shifted (4 beats), or "4" shifted
        double trackBeats; // the track's length
        double loopEnd;    // the loop's end, in beats; < 0: at the press
    };
    const Case cases[] = {
        {"quantise on, the first press, mid-track", true, -1.0, 10.6, 40.0, 10.5},
        {"quantise on, the first press, in the track's last beat", true, -1.0, 21.38, 21.45, 21.25},
        {"quantise off, a size active", false, 3.3, 10.6, 40.0, -1.0},
    };
    const double beat = Rate * 60.0 / 128.0;
    const double start = std::ceil(0.1 * Rate / 256.0) * 256.0; // the deck's first frame, in render frames
    const auto at = [&](double beats) { return (start + beats * beat) / Rate; };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString track = dir.filePath(QStringLiteral("direct-%1.wav").arg(&c - cases));
        ASSERT_TRUE(writeClicksAfterEachBeat(track, int(c.trackBeats * beat), beat));
        RenderOptions o = keptRenderOf(track, at(c.press) + 8.0);
        o.script = QStringLiteral("0 /Engine/Preferences/QuickloopMode on\n0 /Engine/Preferences/QuickloopSize on\n"
                                  "0 /Engine/Preferences/QuantizeTo16th %1\n0 @deck1.setTempo 128 0 0\n"
                                  "0.1 /Engine/Deck1/Deck/Play on\n")
                       .arg(c.quantise ? "on" : "off");
        if (c.sizeAt >= 0.0)
            o.script += QStringLiteral("%1 /Engine/Deck1/Deck/SetLoop8 on\n%2 /Engine/Deck1/Deck/SetLoop2Shift on\n")
                            .arg(at(c.sizeAt), 0, 'f', 6)
                            .arg(at(c.press), 0, 'f', 6);
        else
            o.script += QStringLiteral("%1 /Engine/Deck1/Deck/SetLoop4Shift on\n").arg(at(c.press), 0, 'f', 6);
        OfflineRenderer renderer(o);
        QString error;
        ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
        ASSERT_TRUE(renderer.run(&error)) << error.toStdString();

        // Four beats before the beat of the press: the loop starts on a
        // beat, and a pass clicks once for each beat it starts.
        const double from = std::floor(c.press) - 4.0;
        const double loopEnd = c.loopEnd < 0.0 ? c.press : c.loopEnd;
        const int clicksAPass = int(std::floor(loopEnd - from - 1.0 / 16.0)) + 1;
        // The press sees where the last buffer left the deck: a block or two
        // before the press.
        const double tolerance = c.loopEnd < 0.0 ? 3.0 * 256.0 : Rate / 1000.0;
        const std::vector<size_t> starts = clickStarts(renderer.masterLeft(), 0.3f);
        std::vector<size_t> after;
        for (size_t s : starts)
            if (double(s) / Rate > at(c.press) + 0.1)
                after.push_back(s);
        ASSERT_GT(after.size(), size_t(2 * clicksAPass));
        for (size_t i = 0; i + size_t(clicksAPass) < after.size(); ++i) {
            const double pass = double(after[i + size_t(clicksAPass)] - after[i]);
            EXPECT_NEAR(pass / beat, loopEnd - from, tolerance / beat)
                << "the pass from the click at " << after[i] / Rate << " s";
        }
        if (c.quantise)
            expectClicksOnTheGrid(starts, double(starts[3]), beat / 4.0, at(c.press), 10);
    }
}

// Deck 1 plays a 128 BPM track that ends 0.45 into its 22nd beat, clicking
// a sixteenth after every beat. "1" (a bar) pressed 0.1 to 0.35 s before the
// end loops the last four beats the track can hold; then Cue takes the deck
// back to the start, Play plays it, and "1" again, 10.3 beats in, halves the
// loop that lies ahead. The deck goes into that loop of two beats and holds
// it, and every click it plays keeps coming on the grid it played on before
// the press.
TEST_F(LoopCueRenderTest, ALoopMadeAtTheTracksEndReenteredAfterCueAndPlayKeepsTheGrid)
{
    struct Case
    {
        const char* what;
        bool quantise;
        double beforeEnd; // seconds from the first press to the track's end
    };
    const Case cases[] = {
        {"quantised, 0.1 s before the end", true, 0.1},
        {"quantised, 0.35 s before the end", true, 0.35},
        {"not quantised, 0.2 s before the end", false, 0.2},
    };
    const double beat = Rate * 60.0 / 128.0;
    const double start = std::ceil(0.1 * Rate / 256.0) * 256.0; // the deck's first frame, in render frames
    const int length = int(21.45 * beat);
    const double end = (start + length) / Rate;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A track of each case's own: the deck leaves its loop in the
        // track's analysis file when the render ends.
        const QString track = dir.filePath(QStringLiteral("reentered-%1.wav").arg(&c - cases));
        ASSERT_TRUE(writeClicksAfterEachBeat(track, length, beat));
        const double press = end - c.beforeEnd, cue = press + 3.0, play = cue + 0.5;
        const double again = play + 10.3 * beat / Rate;
        RenderOptions o = keptRenderOf(track, again + 6.0);
        o.script = QStringLiteral("0 /Engine/Preferences/QuantizeTo16th %1\n0 @deck1.setTempo 128 0 0\n"
                                  "0.1 /Engine/Deck1/Deck/Play on\n%2 /Engine/Deck1/Deck/SetLoop1 on\n"
                                  "%3 /Engine/Deck1/Deck/CueAction on\n%3 /Engine/Deck1/Deck/CueAction off\n"
                                  "%4 /Engine/Deck1/Deck/Play on\n%5 /Engine/Deck1/Deck/SetLoop1 on\n")
                       .arg(c.quantise ? "on" : "off")
                       .arg(press, 0, 'f', 6)
                       .arg(cue, 0, 'f', 6)
                       .arg(play, 0, 'f', 6)
                       .arg(again, 0, 'f', 6);
        OfflineRenderer renderer(o);
        QString error;
        ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
        const vyr::ref_ptr<Property> position = renderer.stateMap()->property("/Engine/Deck1/Deck/TrackPosition");
        const vyr::ref_ptr<Property> loop = renderer.stateMap()->property("/Engine/Deck1/Deck/Loop");
        ASSERT_TRUE(position && loop);
        int lowest = length, highest = 0, returns = 0, last = 0;
        renderer.afterIdle = [&](double t) {
            if (t < again + 0.1)
                return;
            const int now = position->translator<IntegerTranslator>()->value();
            lowest = std::min(lowest, now);
            highest = std::max(highest, now);
            returns += now < last - 1000;
            last = now;
        };
        ASSERT_TRUE(renderer.run(&error)) << error.toStdString();

        EXPECT_TRUE(loop->translator<TwoStateTranslator>()->isOn());
        EXPECT_GE(returns, 3);
        EXPECT_GT(lowest / beat, 17.0) << "the deck played outside the loop made at the end";
        EXPECT_NEAR((highest - lowest) / beat, 2.0, 0.2);
        const std::vector<size_t> starts = clickStarts(renderer.masterLeft(), 0.3f);
        double reference = -1.0;
        for (size_t s : starts)
            if (double(s) / Rate < again)
                reference = double(s);
        ASSERT_GT(reference, 0.0);
        expectClicksOnTheGrid(starts, reference, beat, again, 10);
    }
}
