// The beat repeater on a real deck, through the whole engine rendered
// offline: a deck that played and was paused, the repeater picked and
// switched on while the deck stands (or as it plays on), then Play. What it
// repeats is the deck's music, as the same render without the effect plays
// it.

#include "tests/support/AudioGuardedTest.h"
#include "RenderAudio.h"
#include "app/tools/OfflineRenderer.h"
#include "effects/Repeat.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A kick on every beat at 120 BPM, a chord and noise, at a level the
// master limiter leaves alone.
bool writeMusic(const QString& path, double seconds)
{
    const double rate = renderaudio::Rate;
    return renderaudio::writeStereoWav(path, int(rate * seconds), [rate](int i, int c) {
        const double t = double(i) / rate;
        const double inBeat = std::fmod(t, 0.5);
        const double kick = 0.2 * std::exp(-inBeat / 0.08) * std::sin(2.0 * M_PI * 60.0 * inBeat);
        const double chord = 0.03 * (std::sin(2.0 * M_PI * 261.6 * t) + std::sin(2.0 * M_PI * 329.6 * t));
        uint64_t h = uint64_t(i) * 2 + uint64_t(c) + 0x9e3779b97f4a7c15ull;
        h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
        h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
        h ^= h >> 31;
        const double noise = 0.05 * (double(h >> 11) / double(1ull << 52) - 1.0);
        return float(kick + chord + noise);
    });
}

// The deck plays from 0.1 s, is paused at Pause and played on at Play; the
// effect is picked at Pick (or with Play).
constexpr double Pause = 0.8, Pick = 1.2, Play = 1.6, End = 3.2;

std::vector<float> render(const QString& track, uint32_t rate, int block, const QString& effectLines)
{
    RenderOptions o;
    o.sampleRate = rate;
    o.blockSize = block;
    o.seconds = End;
    o.keepAudio = true;
    o.equalizers = false;
    o.deckFiles[0] = track;
    o.script = QStringLiteral("0 @deck1.setTempo 120 0 0\n"
                              "0.1 /Engine/Deck1/Deck/Play on\n"
                              "%1 /Engine/Deck1/Deck/Play off\n"
                              "%2 /Engine/Deck1/Deck/Play on\n")
                   .arg(Pause)
                   .arg(Play) +
               effectLines;
    OfflineRenderer renderer(o);
    QString error;
    EXPECT_TRUE(renderer.prepare(&error)) << error.toStdString();
    EXPECT_TRUE(renderer.run(&error)) << error.toStdString();
    if (renderer.report().guardAvailable) {
        EXPECT_EQ(renderer.report().guard.allocations, 0u);
        EXPECT_EQ(renderer.report().guard.blockingWaits, 0u);
    }
    return renderer.masterLeft();
}

// How far the output strays, from settled frames after start on, from the
// dry music that far into a loop of length frames taken at start; the
// crossfades at the loop's ends left out. Stops counting once above limit.
double offLoop(const std::vector<float>& out, const std::vector<float>& dry, long start, long length, long settled,
               long fade, double limit)
{
    double off = 0.0;
    const long end = long(std::min(out.size(), dry.size()));
    for (long t = start + settled; t < end && off <= limit; ++t)
        if ((t - start) % length > fade)
            off = std::max(off, std::fabs(double(out[t]) - double(dry[start + (t - start) % length])));
    return off;
}

}  // namespace

// A real engine renders: the render must neither allocate nor block.
class RepeatRenderTest : public AudioGuardedTest
{
};

TEST_F(RepeatRenderTest, PickedAndSwitchedOnWhileTheDeckIsPausedRepeatsTheMusicOncePlayed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString track = dir.filePath("music.wav");
    ASSERT_TRUE(writeMusic(track, 10.0));
    enum class When
    {
        InOneBuffer,  // picked and switched on together while the deck stands
        OnLater,      // switched on 0.2 s after it was picked
        WithPlay,     // picked and switched on as Play is pressed
    };
    struct Case
    {
        When when;
        std::vector<int> blocks;
        std::vector<double> sizes;
    };
    const Case cases[] = {
        {When::InOneBuffer, {64, 256, 1024}, {0.3, 0.62, 1.0}},
        {When::OnLater, {256}, {0.62}},
        {When::WithPlay, {256}, {0.62}},
    };
    for (uint32_t rate : {44100u, 48000u, 88200u, 96000u}) {
        for (int block : {64, 256, 1024}) {
            // The deck's music on its own: the same render without the effect.
            std::vector<float> dry;
            for (const Case& c : cases) {
                if (std::find(c.blocks.begin(), c.blocks.end(), block) == c.blocks.end())
                    continue;
                if (dry.empty())
                    dry = render(track, rate, block, QString());
                for (double size : c.sizes) {
                    const double pick = c.when == When::WithPlay ? Play : Pick;
                    const double on = c.when == When::OnLater ? pick + 0.2 : pick;
                    const char* when = c.when == When::InOneBuffer ? "picked and switched on in one buffer"
                                       : c.when == When::OnLater   ? "switched on 0.2 s after the pick"
                                                                   : "picked and switched on with Play";
                    const std::string what = std::string(when) + ", size " + std::to_string(size) + ", " +
                                             std::to_string(block) + " frames at " + std::to_string(rate) + " Hz";
                    const std::vector<float> out =
                        render(track, rate, block,
                               QStringLiteral("%1 /Engine/Deck1/Mixer/FXRack/FX1/Effect Repeat\n"
                                              "%1 /Engine/Deck1/Mixer/FXRack/FX1/ParamKnob %2\n"
                                              "%1 /Engine/Deck1/Mixer/FXRack/FX1/Mix 1\n"
                                              "%3 /Engine/Deck1/Mixer/FXRack/FX1/Enable on\n")
                                   .arg(pick)
                                   .arg(size)
                                   .arg(on));
                    ASSERT_EQ(out.size(), dry.size()) << what;
                    // The knob reaches the effect as the control's single
                    // precision value.
                    const double knob = double(float(size));
                    const long length =
                        long(std::floor(60.0 / 120.0 * 8.0 * Repeat::sizeFor(knob, false, 256.0, 2.0).fraction * rate));
                    const long fade = long(std::ceil(rate * 0.001)) + 1;
                    // The loop starts where the deck plays on, or at the next
                    // grid line; the best start found.
                    const long play = long(Play * rate);
                    double best = 1e9;
                    long start = play;
                    // The capture comes as the deck is seen playing, up to
                    // two buffers after the music's start; the loop sounds
                    // whole one loop length and a crossfade after that, once
                    // the wet share has ramped in from the switch-on.
                    const long settled = 2 * block + length + 2 * fade;
                    const long ramped = long((on + 0.3) * rate);
                    for (long s = play; s < play + long(0.1 * rate); ++s) {
                        const double off =
                            offLoop(out, dry, s, length, std::max(settled, ramped - s), fade, std::min(best, 1e-3));
                        if (off < best) {
                            best = off;
                            start = s;
                        }
                    }
                    double loopLevel = 0.0;
                    for (long i = start; i < start + length; ++i)
                        loopLevel += double(dry[i]) * dry[i];
                    loopLevel = std::sqrt(loopLevel / double(length));
                    double heard = 0.0;
                    const long from = std::max(start + settled, ramped);
                    for (long i = from; i < long(out.size()); ++i)
                        heard += double(out[i]) * out[i];
                    heard = std::sqrt(heard / double(long(out.size()) - from));
                    std::printf("%s: loop of %ld frames from %.4f s, %.2e from the deck's music; the loop's music "
                                "at %.4f, heard at %.4f\n",
                                what.c_str(), length, double(start) / rate, best, loopLevel, heard);
                    EXPECT_LE(best, 1e-4) << what << ": not the music";
                    EXPECT_GT(loopLevel, 0.005) << what << ": a silent stretch of the music";
                }
            }
        }
    }
}
