// The master section heard: the whole engine rendered offline with sine line
// inputs on the decks, the master node driven through its properties by a
// render script, and the tones measured in the master and cue outputs.

#include "RenderAudio.h"
#include "app/tools/OfflineRenderer.h"
#include "RecordingCheck.h"

#include "app/ZorletEngine.h"
#include "engine/Device.h"
#include "engine/RecorderFeed.h"
#include "state/StateMap.h"
#include "state/UserMessages.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double Rate = 44100.0;
constexpr double Amplitude = 0.2;
// The master and headphone volumes' initial positions.
constexpr double MasterGain = 0.8413951;
constexpr double HeadphoneGain = 0.75;

double decibels(double amplitude, double reference)
{
    return 20.0 * std::log10(std::max(amplitude, 1e-12) / reference);
}

class MasterSectionRenderTest : public ::testing::Test
{
protected:
    // Renders seconds of decks 1, 2 and 3 playing 440 Hz, 2 kHz and 1 kHz.
    void render(double seconds, const char* script)
    {
        RenderOptions o;
        o.seconds = seconds;
        o.keepAudio = true;
        o.lineInputs[0] = QStringLiteral("sine:440:%1").arg(Amplitude);
        o.lineInputs[1] = QStringLiteral("sine:2000:%1").arg(Amplitude);
        o.lineInputs[2] = QStringLiteral("sine:1000:%1").arg(Amplitude);
        o.script = QString::fromUtf8(script);
        renderer = std::make_unique<OfflineRenderer>(o);
        QString error;
        ASSERT_TRUE(renderer->prepare(&error)) << error.toStdString();
        ASSERT_TRUE(renderer->run(&error)) << error.toStdString();
        const RenderReport& r = renderer->report();
        if (r.guardAvailable) {
            EXPECT_EQ(r.guard.allocations, 0u);
            EXPECT_EQ(r.guard.blockingWaits, 0u);
        }
    }
    // Level in dB of a tone in the master (relative to a deck's line input).
    double master(double freq, double from, double to)
    {
        return decibels(renderaudio::toneAmplitude(renderer->masterLeft(), freq, from, to), Amplitude);
    }
    double cue(double freq, double from, double to)
    {
        return decibels(renderaudio::toneAmplitude(renderer->cueLeft(), freq, from, to), Amplitude);
    }

    std::unique_ptr<OfflineRenderer> renderer;
};

const double FullMaster = decibels(MasterGain, 1.0);

} // namespace

TEST_F(MasterSectionRenderTest, CrossfaderEndSilencesTheOtherSideAndInversionSwapsTheSides)
{
    render(2.0, "0 /Engine/Master/Crossfader 0\n"
                "1 /Engine/Master/CrossfaderInverted on\n");
    // Deck 1 on the left side, decks 2 and 3 on the right.
    EXPECT_LT(master(1000, 0.3, 0.95), -60.0);
    EXPECT_NEAR(master(440, 0.3, 0.95), FullMaster, 0.1);
    EXPECT_LT(master(2000, 0.3, 0.95), -60.0);
    // Inverted: decks 2 and 3 on the left, deck 1 on the right.
    EXPECT_NEAR(master(1000, 1.3, 1.95), FullMaster, 0.1);
    EXPECT_LT(master(440, 1.3, 1.95), -60.0);
    EXPECT_NEAR(master(2000, 1.3, 1.95), FullMaster, 0.1);
}

TEST_F(MasterSectionRenderTest, TransformLeftHeldKeepsDeckOneFullAtEveryPosition)
{
    render(3.0, "0 /Engine/Master/CrossfaderTransformLeft on\n"
                "0 /Engine/Master/Crossfader 0\n"
                "0.5 /Engine/Master/Crossfader 0.25\n"
                "1 /Engine/Master/Crossfader 0.5\n"
                "1.5 /Engine/Master/Crossfader 0.75\n"
                "2 /Engine/Master/Crossfader 1\n"
                "2.5 /Engine/Master/CrossfaderTransformLeft off\n");
    for (int segment = 0; segment < 5; ++segment) {
        SCOPED_TRACE(segment * 0.25);
        EXPECT_NEAR(master(440, 0.5 * segment + 0.1, 0.5 * segment + 0.45), FullMaster, 0.1);
    }
    // Released at the right end: the left side closes.
    EXPECT_LT(master(440, 2.6, 2.95), -60.0);
    EXPECT_NEAR(master(1000, 2.6, 2.95), FullMaster, 0.1);
}

TEST_F(MasterSectionRenderTest, MasterVolumeAtHalfIsSixDecibelsDown)
{
    render(2.0, "0 /Engine/Master/MasterVolume 1\n"
                "1 /Engine/Master/MasterVolume 0.5\n");
    const double full = master(440, 0.2, 0.95);
    const double half = master(440, 1.2, 1.95);
    EXPECT_NEAR(full, 0.0, 0.05);
    EXPECT_NEAR(full - half, 6.02, 0.05);
}

// The knob sets the decks' PFL switches, and each deck's mixer node hands
// its switch to its channel: the cue is heard through the whole chain.
TEST_F(MasterSectionRenderTest, CombinedCueKnobAtItsLeftEndPutsOnlyTheLeftSwitchDeckInTheCue)
{
    render(2.0, "0 /Engine/Master/CombinedPFL 0.3\n"
                "1 /Engine/Master/CombinedPFL 0\n");
    for (int d = 0; d < 4; ++d) {
        const QByteArray path = "/Engine/Deck" + QByteArray::number(d + 1) + "/Mixer/PFL";
        EXPECT_EQ(renderer->stateMap()->property(path)->translator<TwoStateTranslator>()->isOn(), d == 1) << path.constData();
    }
    const double cueDeck = decibels(HeadphoneGain, 1.0);
    // At 0.3: deck 2's cue mixed with the master.
    EXPECT_GT(cue(440, 0.3, 0.95), -30.0);
    EXPECT_GT(cue(2000, 0.3, 0.95), -30.0);
    // At 0: deck 2 alone.
    EXPECT_NEAR(cue(2000, 1.3, 1.95), cueDeck, 0.1);
    EXPECT_LT(cue(440, 1.3, 1.95), -60.0);
    EXPECT_LT(cue(1000, 1.3, 1.95), -60.0);
}

// The recording controls reach the engine's recorder: each Record on hands
// it a fresh take and starts it, Record off stops it. What the recorder
// writes into the take belongs to the recorder's own tests.
TEST_F(MasterSectionRenderTest, RecordControlsHandTheRecorderAFreshTakeEachTime)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString chosen = dir.filePath("set.wav");
    struct Seen
    {
        double at;
        bool recording;
        QString file;
    };
    std::vector<Seen> seen;
    const QByteArray script = "0 /Engine/Master/RecordFile " + chosen.toUtf8() +
                              "\n0.5 /Engine/Master/Record on\n"
                              "1.5 /Engine/Master/Record off\n"
                              "2 /Engine/Master/Record on\n"
                              "2.5 /Engine/Master/Record off\n";
    RenderOptions o;
    o.seconds = 3.0;
    o.lineInputs[0] = QStringLiteral("sine:440:%1").arg(Amplitude);
    o.lineInputs[1] = QStringLiteral("sine:1000:%1").arg(Amplitude);
    o.script = QString::fromUtf8(script);
    renderer = std::make_unique<OfflineRenderer>(o);
    QString error;
    ASSERT_TRUE(renderer->prepare(&error)) << error.toStdString();
    renderer->afterIdle = [&](double seconds) {
        const RecorderFeed& feed = renderer->engine()->device()->recorderFeed();
        // The take the recorder made and named, as the master section shows it.
        const vyr::ref_ptr<Property> name = renderer->stateMap()->property("/Engine/Master/RecordName");
        seen.push_back({seconds, feed.isRecording(), name->translator()->string()});
    };
    ASSERT_TRUE(renderer->run(&error)) << error.toStdString();
    const auto at = [&](double t) {
        for (const Seen& s : seen) {
            if (s.at >= t)
                return s;
        }
        return Seen{-1.0, false, QString()};
    };
    EXPECT_FALSE(at(0.25).recording);
    EXPECT_TRUE(at(1.0).recording);
    EXPECT_EQ(at(1.0).file, chosen);
    EXPECT_FALSE(at(1.75).recording);
    EXPECT_TRUE(at(2.25).recording);
    EXPECT_EQ(at(2.25).file, dir.filePath("set001.wav"));
    EXPECT_FALSE(at(2.75).recording);
    const vyr::ref_ptr<Property> name = renderer->stateMap()->property("/Engine/Master/RecordName");
    EXPECT_EQ(name->translator()->string(), dir.filePath("set001.wav"));
    EXPECT_TRUE(QFileInfo(chosen).isFile());
    EXPECT_TRUE(QFileInfo(dir.filePath("set001.wav")).isFile());
}

// A set recorded through the controls: the take holds exactly what the
// master played while Record was on, and the next Record on writes the next
// take without touching the first.
TEST_F(MasterSectionRenderTest, RecordedTakeEqualsTheMasterAndTheNextTakeLeavesItAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString chosen = dir.filePath("take.wav");
    RenderOptions o;
    o.seconds = 8.0;
    o.keepAudio = true;
    // Noise, so that the take matches the master at one place only.
    o.lineInputs[0] = QStringLiteral("noise:%1").arg(Amplitude);
    o.lineInputs[1] = QStringLiteral("sine:1000:%1").arg(Amplitude);
    o.script = QStringLiteral("0 /Engine/Master/RecordFile %1\n"
                              "0.5 /Engine/Master/Record on\n"
                              "5.5 /Engine/Master/Record off\n"
                              "6 /Engine/Master/Record on\n"
                              "7 /Engine/Master/Record off\n")
                   .arg(chosen);
    renderer = std::make_unique<OfflineRenderer>(o);
    QString error;
    ASSERT_TRUE(renderer->prepare(&error)) << error.toStdString();
    QString nameWhileFirst;
    renderer->afterIdle = [&](double seconds) {
        if (seconds > 3.0 && nameWhileFirst.isEmpty())
            nameWhileFirst = renderer->stateMap()->property("/Engine/Master/RecordName")->translator()->string();
    };
    ASSERT_TRUE(renderer->run(&error)) << error.toStdString();

    EXPECT_EQ(nameWhileFirst, chosen);
    const RecordedTake first = compareTakeWithMaster(chosen, renderer->masterLeft(), renderer->masterRight());
    ASSERT_TRUE(first.read);
    EXPECT_EQ(first.bitsPerSample, 16u);
    EXPECT_NEAR(first.frames / Rate, 5.0, 0.1);
    ASSERT_GE(first.offset, 0) << "the first take is found nowhere in the master";
    EXPECT_NEAR(first.offset / Rate, 0.5, 0.1);
    EXPECT_EQ(first.mismatches, 0);

    const QString next = dir.filePath("take001.wav");
    EXPECT_EQ(renderer->stateMap()->property("/Engine/Master/RecordName")->translator()->string(), next);
    const RecordedTake second = compareTakeWithMaster(next, renderer->masterLeft(), renderer->masterRight());
    ASSERT_TRUE(second.read);
    EXPECT_NEAR(second.frames / Rate, 1.0, 0.1);
    ASSERT_GE(second.offset, 0);
    EXPECT_NEAR(second.offset / Rate, 6.0, 0.1);
    EXPECT_EQ(second.mismatches, 0);
}

// Record on and off at one time of a script, through the master section's
// controls or the engine's facade: the take that no audio reached leaves no
// file, and the user is told it was lost; one buffer apart, the take holds
// that buffer of the master.
TEST_F(MasterSectionRenderTest, RecordOnAndOffAtOneTimeLeaveNoFileAndOneBufferApartRecordThatBuffer)
{
    constexpr int Block = 256, OnAt = 172;
    const auto atBlock = [](int block) { return QString::number(double(block * Block) / Rate, 'f', 9); };
    const struct
    {
        const char* name;
        const char* chooseFile;
        const char* record;
        int buffers;
    } cases[] = {
        {"the controls, at one time", "/Engine/Master/RecordFile", "/Engine/Master/Record", 0},
        {"the facade, at one time", "@master.setRecordingFile", "@master.setRecording", 0},
        {"the controls, one buffer apart", "/Engine/Master/RecordFile", "/Engine/Master/Record", 1},
        {"the facade, one buffer apart", "@master.setRecordingFile", "@master.setRecording", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString chosen = dir.filePath("set.wav");
        RenderOptions o;
        o.seconds = 2.0;
        o.blockSize = Block;
        o.keepAudio = true;
        // Noise, so that the take matches the master at one place only.
        o.lineInputs[0] = QStringLiteral("noise:%1").arg(Amplitude);
        o.script = QStringLiteral("0 %1 %2\n%3 %4 on\n%5 %4 off\n")
                       .arg(QString::fromUtf8(c.chooseFile), chosen, atBlock(OnAt), QString::fromUtf8(c.record),
                            atBlock(OnAt + c.buffers));
        vyr::takeUserMessages();
        renderer = std::make_unique<OfflineRenderer>(o);
        QString error;
        ASSERT_TRUE(renderer->prepare(&error)) << error.toStdString();
        ASSERT_TRUE(renderer->run(&error)) << error.toStdString();

        const QString lost =
            QStringLiteral("The recording into %1 was lost: it stopped before any audio reached it.").arg(chosen);
        const QStringList files = QDir(dir.path()).entryList(QDir::Files);
        if (c.buffers == 0) {
            EXPECT_EQ(files, QStringList()) << files.join(' ').toStdString();
            EXPECT_TRUE(vyr::takeUserMessages().contains(lost));
            continue;
        }
        EXPECT_EQ(files, QStringList{QStringLiteral("set.wav")});
        EXPECT_FALSE(vyr::takeUserMessages().contains(lost));
        const RecordedTake take = compareTakeWithMaster(chosen, renderer->masterLeft(), renderer->masterRight());
        ASSERT_TRUE(take.read);
        EXPECT_EQ(take.frames, Block);
        EXPECT_EQ(take.offset, OnAt * Block);
        EXPECT_EQ(take.mismatches, 0);
    }
}
