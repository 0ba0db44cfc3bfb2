// The master clock and the recorder heard through the whole engine: two
// generated tracks kept in bar alignment by sync, and a recording of the
// rendered master read back from its WAV file.

#include "tests/support/AudioGuardedTest.h"
#include "app/tools/OfflineRenderer.h"
#include "RecordingCheck.h"

#include "app/ZorletEngine.h"
#include "engine/Device.h"
#include "engine/Sequencer.h"
#include "engine/SignalPath.h"
#include "state/StateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// A track of clicks on every beat of bpm (louder on the bar), seconds long.
bool writeClickTrack(const QString& path, double bpm, double seconds)
{
    const double rate = 44100.0;
    const int frames = int(rate * seconds);
    const double beat = rate * 60.0 / bpm;
    juce::AudioBuffer<float> buffer(2, frames);
    for (int i = 0; i < frames; ++i) {
        const double inBeat = std::fmod(double(i), beat);
        const int index = int(double(i) / beat);
        const float level = inBeat < 200.0 ? (index % 4 == 0 ? 0.9f : 0.5f) : 0.05f;
        buffer.setSample(0, i, level);
        buffer.setSample(1, i, level);
    }
    juce::WavAudioFormat wav;
    const juce::File file(path.toStdString());
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(file.createOutputStream().release(), rate, 2, 16, {}, 0));
    return writer && writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

// Two decks loaded with click tracks at tempos a and b, no equalisers.
RenderOptions twoDecks(const QTemporaryDir& dir, double a, double b, double trackSeconds, double renderSeconds)
{
    RenderOptions o;
    o.seconds = renderSeconds;
    o.equalizers = false;
    o.deckFiles[0] = dir.filePath(QStringLiteral("a%1.wav").arg(a));
    o.deckFiles[1] = dir.filePath(QStringLiteral("b%1.wav").arg(b));
    EXPECT_TRUE(writeClickTrack(o.deckFiles[0], a, trackSeconds));
    EXPECT_TRUE(writeClickTrack(o.deckFiles[1], b, trackSeconds));
    return o;
}

} // namespace

// A real engine renders: the render must neither allocate nor block.
class MasterClockRenderTest : public AudioGuardedTest
{
};

TEST_F(MasterClockRenderTest, SyncedDeckStaysInBarAlignmentWithTheMasterForAMinute)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RenderOptions o = twoDecks(dir, 120.0, 126.0, 70.0, 62.0);
    // The grids laid at the tracks' tempos; deck 1 leads, deck 2 follows.
    // The metronome and the recorder run along: the audio thread must
    // neither allocate nor lock with every part of the clock at work.
    const QString click = dir.filePath("click.wav");
    ASSERT_TRUE(writeClickTrack(click, 120.0, 0.2));
    o.script = "0 @deck1.setTempo 120 0 0\n"
               "0 @deck2.setTempo 126 0 0\n"
               "0 @master.setMasterDeck 0\n"
               "0 @master.setMetronomeSamplePath " + click + "\n"
               "0 @master.setRecordingFile " + dir.filePath("set.wav") + "\n"
               "0.1 @deck1.play\n"
               "0.6 @deck2.play\n"
               "0.7 @master.setDeckSync 1 1\n"
               "1 @master.setMetronomeActive 1\n"
               "1 @master.setRecording 1\n"
               "61 @master.setRecording 0\n";
    OfflineRenderer renderer(o);
    QString error;
    ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
    double worst = 0.0;
    int measured = 0;
    double lastTempo = 0.0;
    renderer.afterIdle = [&](double seconds) {
        if (seconds < 2.0)
            return;
        Device* device = renderer.engine()->device();
        const double difference = device->signalPath(0)->barPhase() - device->signalPath(1)->barPhase();
        const double wrapped = difference - std::round(difference);
        // A bar of four beats at the master's 120 BPM lasts 2 s.
        worst = std::max(worst, std::fabs(wrapped) * 2000.0);
        lastTempo = device->signalPath(1)->tempo();
        ++measured;
    };
    ASSERT_TRUE(renderer.run(&error)) << error.toStdString();
    EXPECT_GT(measured, 1000);
    EXPECT_LT(worst, 5.0) << "milliseconds off the bar";
    EXPECT_NEAR(lastTempo, 120.0, 0.01);
    EXPECT_TRUE(renderer.engine()->device()->signalPath(1)->isFollowing());
    Device* device = renderer.engine()->device();
    EXPECT_EQ(device->masterDeck(), 0);
    // Both decks played the whole minute, the follower at 120/126 of its
    // speed (give or take the half bar its alignment may have jumped).
    EXPECT_NEAR(device->signalPath(0)->getPosition() / 44100.0, 61.9, 0.1);
    EXPECT_NEAR(device->signalPath(1)->getPosition() / 44100.0, 61.4 * 120.0 / 126.0, 1.1);
    EXPECT_GT(juce::File(dir.filePath("set.wav").toStdString()).getSize(), 59 * 44100 * 4);
    if (renderer.report().guardAvailable) {
        EXPECT_EQ(renderer.report().guard.allocations, 0u);
        EXPECT_EQ(renderer.report().guard.blockingWaits, 0u);
    }
}

class RecordingRenderTest : public ::testing::TestWithParam<uint32_t>
{
};

TEST_P(RecordingRenderTest, RecordingEqualsTheRenderedMasterWithinSixteenBits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString take = dir.filePath("take.wav");
    RenderOptions o;
    o.sampleRate = GetParam();
    o.seconds = 1.6;
    o.lineInputs[0] = QStringLiteral("noise:0.6");
    o.lineInputs[1] = QStringLiteral("sine:330:0.5");
    o.keepAudio = true;
    o.script = "0 @master.setRecordingFile " + take + "\n0.2 @master.setRecording 1\n1.2 @master.setRecording 0\n";
    OfflineRenderer renderer(o);
    QString error;
    ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
    ASSERT_TRUE(renderer.run(&error)) << error.toStdString();

    const RecordedTake t = compareTakeWithMaster(take, renderer.masterLeft(), renderer.masterRight());
    ASSERT_TRUE(t.read);
    EXPECT_EQ(t.sampleRate, double(o.sampleRate));
    EXPECT_EQ(t.bitsPerSample, 16u);
    // About the second between the two script lines (an idle pass either side).
    EXPECT_NEAR(double(t.frames) / o.sampleRate, 1.0, 0.1);
    ASSERT_GE(t.offset, 0) << "the take is found nowhere in the master";
    EXPECT_GE(double(t.offset) / o.sampleRate, 0.2);
    EXPECT_EQ(t.mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, RecordingRenderTest, ::testing::Values(44100u, 48000u));

TEST_F(MasterClockRenderTest, AutomaticMasterFollowsAudibleTimeAndAClosedSideHandsItOver)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RenderOptions o = twoDecks(dir, 120.0, 124.0, 20.0, 13.0);
    // Deck 1 (side A) plays first; deck 2 (side B) joins; at 4 s the
    // crossfader closes side A.
    o.script = "0 @master.setAutoMasterDeck 1\n"
               "0 @master.setDeckCrossfaderLeft 1 0\n"
               "0 @master.setDeckCrossfaderRight 1 1\n"
               "0.1 @deck1.play\n"
               "2 @deck2.play\n"
               "4 @master.setCrossfaderPosition 1\n";
    OfflineRenderer renderer(o);
    QString error;
    ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
    struct Seen
    {
        double at;
        int master;
        float audibleA, audibleB;
    };
    std::vector<Seen> seen;
    renderer.afterIdle = [&](double seconds) {
        Device* device = renderer.engine()->device();
        seen.push_back({seconds, device->masterDeck(), device->audibleTime(0), device->audibleTime(1)});
    };
    ASSERT_TRUE(renderer.run(&error)) << error.toStdString();
    const auto at = [&](double t) {
        for (const Seen& s : seen)
            if (s.at >= t)
                return s;
        return Seen{-1.0, -2, 0.0f, 0.0f};
    };
    EXPECT_EQ(at(1.0).master, 0);
    EXPECT_EQ(at(3.5).master, 0) << "the longer-heard deck keeps it";
    EXPECT_NEAR(at(3.5).audibleA, 3.4, 0.1);
    // Closed for 5 s from 4 s: deck 1's time is kept until then, gone after.
    EXPECT_NEAR(at(8.9).audibleA, 3.9, 0.1);
    EXPECT_EQ(at(9.2).audibleA, 0.0f);
    EXPECT_EQ(at(9.2).master, 1);
    EXPECT_GT(at(9.2).audibleB, 7.0f);
}

// MIDI beat clock at 126 BPM played into the clock input leads the engine
// while the clock is master ("External"): the master tempo reaches 126
// within eight beats, the clock's bar follows the ticks from the start on,
// the synced deck plays at 126, and the stop pauses it.
TEST_F(MasterClockRenderTest, ClockInputLeadsTheMasterTempoAndASyncedDeckFollows)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RenderOptions o;
    o.seconds = 10.0;
    o.equalizers = false;
    o.deckFiles[0] = dir.filePath(QStringLiteral("a120.wav"));
    ASSERT_TRUE(writeClickTrack(o.deckFiles[0], 120.0, 20.0));
    o.script = "0 @deck1.setTempo 120 0 0\n"
               "0 /Engine/Master/MasterDeckSet External\n"
               "0.1 /Engine/Deck1/Deck/Sync on\n"
               "0.2 /Engine/Deck1/Deck/Play on\n";
    o.clockIn = QStringLiteral("126:1:9");
    OfflineRenderer renderer(o);
    QString error;
    ASSERT_TRUE(renderer.prepare(&error)) << error.toStdString();
    const vyr::ref_ptr<Property> masterTempo = renderer.stateMap()->property("/Engine/Master/MasterTempo");
    const vyr::ref_ptr<Property> play = renderer.stateMap()->property("/Engine/Deck1/Deck/Play");
    double tempoAfterEightBeats = 0.0, deckTempo = 0.0, worstBar = 0.0;
    bool playedBeforeStop = false;
    renderer.afterIdle = [&](double seconds) {
        Sequencer* clock = renderer.engine()->sequencer();
        if (tempoAfterEightBeats == 0.0 && seconds >= 1.0 + 8.0 * 60.0 / 126.0)
            tempoAfterEightBeats = ExternalControllerTranslator::of(masterTempo->translator().get())->unnormalized();
        if (seconds > 1.5 && seconds < 8.9) {
            // The bar of the ticks: the downbeat came with the first tick, at 1 s.
            const double expected = std::fmod((seconds - 1.0) * 126.0 / 240.0, 1.0);
            const double off = clock->clockPosition() - expected;
            worstBar = std::max(worstBar, std::fabs(off - std::round(off)));
        }
        if (seconds > 6.0 && seconds < 8.9) {
            deckTempo = renderer.engine()->device()->signalPath(0)->tempo();
            playedBeforeStop = play->translator<TwoStateTranslator>()->isOn();
        }
    };
    ASSERT_TRUE(renderer.run(&error)) << error.toStdString();
    EXPECT_NEAR(tempoAfterEightBeats, 126.0, 0.1);
    EXPECT_LT(worstBar, 0.01) << "bars off the ticks";
    EXPECT_NEAR(deckTempo, 126.0, 0.1);
    EXPECT_TRUE(playedBeforeStop);
    EXPECT_FALSE(play->translator<TwoStateTranslator>()->isOn()) << "the stop pauses the synced deck";
    EXPECT_FALSE(renderer.engine()->device()->signalPath(0)->isPlaying());
    if (renderer.report().guardAvailable) {
        EXPECT_EQ(renderer.report().guard.allocations, 0u);
        EXPECT_EQ(renderer.report().guard.blockingWaits, 0u);
    }
}
