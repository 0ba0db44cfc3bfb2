// The musical style chosen in the preferences reaches the beat analysis of a
// track loaded on a deck: a 140 BPM track analysed within 120 to 145 BPM
// comes out at 140, where the full range finds half that tempo.

#include "tests/support/AudioGuardedTest.h"
#include "tests/support/LogCapture.h"
#include "RenderAudio.h"
#include "app/tools/OfflineRenderer.h"

#include "app/ZorletEngine.h"
#include "engine/AudioStreamingBuffer.h"
#include "engine/Device.h"
#include "engine/DirectAccessSource.h"
#include "engine/SignalPath.h"
#include "engine/TimeStretchableAudioSource.h"
#include "state/StateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/StringListTranslator.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

namespace {

// A kick on every beat and a softer hat between them: the low band carries
// the tempo, as a dance track's does.
bool writeBeat(const QString& path, double bpm, double seconds)
{
    const double beat = renderaudio::Rate * 60.0 / bpm;
    return renderaudio::writeWav(path, int(renderaudio::Rate * seconds), [beat](int i) {
        const double inBeat = std::fmod(double(i), beat);
        const double t = inBeat / renderaudio::Rate;
        double v = 0.7 * std::exp(-t * 18.0) * std::sin(2.0 * M_PI * (55.0 + 60.0 * std::exp(-t * 30.0)) * t);
        const double off = std::fmod(double(i) + beat / 2.0, beat) / renderaudio::Rate;
        v += 0.08 * std::exp(-off * 200.0) * std::sin(2.0 * M_PI * 7000.0 * off);
        return float(v);
    });
}

struct Analysis
{
    double bpm = 0.0;
    int rangeWarnings = 0;
};

// Loads the track on deck 1 of a fresh engine, the style chosen first.
Analysis analyse(const QString& track, const char* style)
{
    Analysis result;
    RenderOptions o;
    o.seconds = 0.1;
    OfflineRenderer renderer(o);
    QString error;
    EXPECT_TRUE(renderer.prepare(&error)) << error.toStdString();
    if (!renderer.engine())
        return result;
    StateMap* map = renderer.stateMap();
    if (style) {
        auto styles = map->property("/Engine/Preferences/MusicalStyle")->translator<StringListTranslator>();
        const int index = styles->indexOf(style);
        EXPECT_GE(index, 0) << style;
        styles->setIndex(index);
        const float low = ExternalControllerTranslator::of(
                              map->property("/Engine/Preferences/BPMLowLimit")->translator().get())
                              ->unnormalized();
        EXPECT_NEAR(low, 120.0f, 0.01f);
    }
    SignalPath* deck = renderer.engine()->device()->signalPath(0);
    deck->setThreadedLoads(false);
    deck->setSourceHook([](TimeStretchableAudioSource& s) {
        s.loader()->setSlicePause([](int) {});
        s.loader()->setStreamingWorker(AudioStreamingBuffer::Worker::Manual);
    });
    LogCapture log;
    deck->load(juce::String(track.toStdString()), false);
    renderer.engine()->stepIdle();
    EXPECT_TRUE(deck->hasTrack());
    result.rangeWarnings = log.count("BPM range") + log.count("no BPM range") + log.count("OUT OF BOUNDS");
    if (vyr::ref_ptr<TimeStretchableAudioSource> source = deck->source())
        result.bpm = source->gridTempo();
    return result;
}

} // namespace

class TempoLimitsRenderTest : public AudioGuardedTest
{
};

TEST_F(TempoLimitsRenderTest, MusicalStyleLimitsTheDeckAnalysis)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString track = dir.filePath("beat140.wav");
    ASSERT_TRUE(writeBeat(track, 140.0, 20.0));

    const Analysis club = analyse(track, "Club / NRG");
    std::printf("140 BPM track, style Club / NRG (120-145): %.2f BPM\n", club.bpm);
    EXPECT_NEAR(club.bpm, 140.0, 0.5);
    EXPECT_EQ(club.rangeWarnings, 0);

    // The full range, as a fresh installation starts, is used as it stands.
    const Analysis full = analyse(track, nullptr);
    std::printf("140 BPM track, full range (60-250): %.2f BPM\n", full.bpm);
    EXPECT_GT(full.bpm, 60.0);
    EXPECT_EQ(full.rangeWarnings, 0);
}
