// The recording controls of the master node against a recording engine
// facade: choosing the file, the takes Record reserves (never an existing
// file), the recorded time and the recorder giving up.

#include "MasterControlRig.h"

#include "tests/support/DropPrivileges.h"
#include "translators/StringTranslator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace mastertest;

namespace {

using Calls = std::vector<std::string>;
using M = MasterControl;

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

class RecordTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        rig.start();
    }
    QString at(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    void chooseFile(const QString& path)
    {
        rig.leaf(M::RecordFile)->translator<StringTranslator>()->setString(path);
    }
    void record(bool on, Writer w = Writer::UserInterface) { MasterRig::setOn(rig.leaf(M::Record), on, w); }
    QString text(M::Leaf leaf) const { return MasterRig::text(rig.leaf(leaf)); }
    static std::string started(const QString& take)
    {
        return "setRecordingFile(" + take.toStdString() + ")";
    }

    QTemporaryDir dir;
    MasterRig rig;
};

} // namespace

TEST_F(RecordTest, ChoosingAnExistingWavKeepsItAndRecordOnWritesTheNextTake)
{
    writeFile(at("take.WAV"), "earlier take");
    MasterRig::setEditable(rig.leaf(M::Record), false);
    chooseFile(at("take.WAV"));
    EXPECT_EQ(bytesOf(at("take.WAV")), "earlier take");
    EXPECT_EQ(text(M::RecordName), at("take.WAV"));
    EXPECT_EQ(text(M::RecordTime), "00:00:00");
    EXPECT_TRUE(MasterRig::editable(rig.leaf(M::Record)));
    // Nothing reaches the recorder before a take is reserved.
    EXPECT_TRUE(rig.log.take().empty());

    record(true);
    const QString take = at("take001.wav");
    EXPECT_EQ(rig.log.take(), (Calls{started(take), "setRecording(1)"}));
    EXPECT_EQ(text(M::RecordName), take);
    EXPECT_TRUE(QFileInfo(take).isFile());
    EXPECT_EQ(bytesOf(at("take.WAV")), "earlier take");
    EXPECT_EQ(rig.master->currentTake(), take);
}

TEST_F(RecordTest, RecordOnTakesTheFirstFreeTake)
{
    const struct
    {
        std::vector<const char*> present;
        const char* expected;
    } cases[] = {
        {{}, "take.wav"},
        {{"take.wav"}, "take001.wav"},
        {{"take.wav", "take001.wav"}, "take002.wav"},
        {{"take.wav", "take002.wav"}, "take001.wav"},
        {{"take001.wav"}, "take.wav"},
    };
    for (const auto& c : cases) {
        QTemporaryDir folder;
        SCOPED_TRACE(c.expected);
        for (const char* name : c.present)
            writeFile(folder.filePath(name), name);
        chooseFile(folder.filePath("take.wav"));
        record(true);
        const QString take = folder.filePath(c.expected);
        EXPECT_EQ(rig.log.take(), (Calls{started(take), "setRecording(1)"}));
        EXPECT_EQ(text(M::RecordName), take);
        for (const char* name : c.present)
            EXPECT_EQ(bytesOf(folder.filePath(name)), name);
        record(false);
        EXPECT_EQ(rig.log.take(), (Calls{"setRecording(0)"}));
    }
}

TEST_F(RecordTest, EachRecordOnWritesANewTakeAndLeavesTheEarlierOnes)
{
    chooseFile(at("set.wav"));
    for (const char* expected : {"set.wav", "set001.wav", "set002.wav"}) {
        SCOPED_TRACE(expected);
        record(true, Writer::Controller);
        EXPECT_EQ(rig.log.take(), (Calls{started(at(expected)), "setRecording(1)"}));
        // What the recorder wrote into it.
        writeFile(at(expected), expected);
        record(false, Writer::Controller);
        EXPECT_EQ(rig.log.take(), (Calls{"setRecording(0)"}));
        EXPECT_EQ(rig.master->currentTake(), QString());
    }
    for (const char* name : {"set.wav", "set001.wav", "set002.wav"})
        EXPECT_EQ(bytesOf(at(name)), name);
}

TEST_F(RecordTest, FileAppearingAtTheCandidateBeforeItsCreationIsSkipped)
{
    writeFile(at("take.wav"), "first");
    const QString taken = reserveRecordTake(at("take.wav"), [&](const QString& candidate) {
        if (candidate == at("take001.wav") && !QFileInfo::exists(candidate))
            writeFile(candidate, "someone else's");
    });
    EXPECT_EQ(taken, at("take002.wav"));
    EXPECT_EQ(bytesOf(at("take.wav")), "first");
    EXPECT_EQ(bytesOf(at("take001.wav")), "someone else's");
    EXPECT_EQ(QFileInfo(taken).size(), 0);
}

TEST_F(RecordTest, TakePathsCountFromTheChosenNameWithAtLeastThreeDigits)
{
    EXPECT_EQ(recordTakePath("/a/take.wav", 1), "/a/take001.wav");
    EXPECT_EQ(recordTakePath("/a/Take.WAV", 12), "/a/Take012.wav");
    EXPECT_EQ(recordTakePath("/a.wav/mix.wav", 1000), "/a.wav/mix1000.wav");
}

TEST_F(RecordTest, NonWavFileIsRefusedAndRecordBecomesNonEditable)
{
    chooseFile(at("take.wav"));
    ASSERT_TRUE(MasterRig::editable(rig.leaf(M::Record)));
    rig.engine->rate = 1.0;
    rig.listener->recordingTimeChanged(75);
    ASSERT_EQ(text(M::RecordTime), "00:01:15");

    chooseFile(at("take.mp3"));
    EXPECT_EQ(text(M::RecordFile), "SAVE...");
    EXPECT_FALSE(MasterRig::editable(rig.leaf(M::Record)));
    EXPECT_EQ(text(M::RecordName), at("take.wav"));
    EXPECT_EQ(text(M::RecordTime), "00:00:00");
    EXPECT_EQ(rig.master->recordPath(), at("take.wav"));
    EXPECT_FALSE(QFileInfo::exists(at("take.mp3")));
    EXPECT_TRUE(rig.log.take().empty());
}

TEST_F(RecordTest, RecordStartsNothingBeforeAFileIsChosen)
{
    record(true);
    EXPECT_FALSE(MasterRig::isOn(rig.leaf(M::Record)));
    EXPECT_TRUE(rig.log.take().empty());
}

TEST_F(RecordTest, RecordedTimeShowsHoursMinutesSecondsOfTheDay)
{
    const struct
    {
        int frames;
        int rate;
        const char* text;
    } cases[] = {
        {59 * 44100, 44100, "00:00:59"},
        {(25 * 3600 + 61) * 480, 480, "01:01:01"},
        {44099, 44100, "00:00:00"},
        {3600 * 48000 - 1, 48000, "00:59:59"},
        // Past the signed range the count goes on (unsigned): 97391 s.
        {-1, 44100, "03:03:11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(recordedTimeText(c.frames, c.rate), c.text);
        rig.engine->rate = c.rate;
        rig.listener->recordingTimeChanged(c.frames);
        EXPECT_EQ(text(M::RecordTime), c.text);
    }
}

TEST_F(RecordTest, TwoTimeEventsInOneSecondWriteOnceAndNoRateWritesNothing)
{
    ChangeCounter writes(rig.leaf(M::RecordTime));
    rig.listener->recordingTimeChanged(44100 * 5);
    rig.listener->recordingTimeChanged(44100 * 5 + 22050);
    EXPECT_EQ(writes.count.load(), 1);
    EXPECT_EQ(text(M::RecordTime), "00:00:05");
    rig.engine->rate = 0.0;
    rig.listener->recordingTimeChanged(44100 * 9);
    EXPECT_EQ(text(M::RecordTime), "00:00:05");
    rig.engine->rate = 44100.0;
    rig.engine->alive = false;
    rig.listener->recordingTimeChanged(44100 * 9);
    EXPECT_EQ(text(M::RecordTime), "00:00:05");
}

TEST_F(RecordTest, RecorderGivingUpSwitchesRecordOffAndDropsAnUnwrittenTake)
{
    chooseFile(at("take.wav"));
    record(true);
    rig.log.take();
    rig.listener->recordingStopped();
    EXPECT_FALSE(MasterRig::isOn(rig.leaf(M::Record)));
    EXPECT_EQ(rig.log.take(), (Calls{"setRecording(0)"}));
    EXPECT_FALSE(QFileInfo::exists(at("take.wav")));

    // A take the recorder wrote to stays.
    record(true);
    writeFile(at("take.wav"), "half a set");
    rig.listener->recordingStopped();
    EXPECT_FALSE(MasterRig::isOn(rig.leaf(M::Record)));
    EXPECT_EQ(bytesOf(at("take.wav")), "half a set");
}

TEST_F(RecordTest, FailedStartRemovesItsReservationAndSwitchesRecordOff)
{
    writeFile(at("take.wav"), "earlier");
    chooseFile(at("take.wav"));
    rig.engine->master().failStart = true;
    record(true);
    EXPECT_EQ(rig.log.take(), (Calls{started(at("take001.wav")), "setRecording(1)"}));
    EXPECT_FALSE(MasterRig::isOn(rig.leaf(M::Record)));
    EXPECT_FALSE(QFileInfo::exists(at("take001.wav")));
    EXPECT_EQ(bytesOf(at("take.wav")), "earlier");
    EXPECT_EQ(text(M::RecordName), at("take.wav"));

    rig.engine->master().failStart = false;
    record(true);
    EXPECT_EQ(rig.log.take(), (Calls{started(at("take001.wav")), "setRecording(1)"}));
}

TEST_F(RecordTest, FolderWithoutWriteRightStartsNoRecording)
{
    // Only the folder of the take is closed to the recording user.
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    QDir(dir.path()).mkdir("locked");
    const QString folder = at("locked");
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0555), 0);
    chooseFile(folder + "/take.wav");
    rig.log.take();
    const std::string failed = testsupport::runUnprivileged({}, [&]() -> std::string {
        record(true);
        if (MasterRig::isOn(rig.leaf(M::Record)))
            return "Record stayed on";
        if (!rig.log.calls().empty())
            return "the recorder was called: " + rig.log.calls().front();
        if (QFileInfo::exists(folder + "/take.wav"))
            return "a take was created";
        return "";
    });
    EXPECT_EQ(failed, "");
    chmod(QFile::encodeName(folder).constData(), 0755);
}

TEST_F(RecordTest, ControllerRecordPressesConcurrentWithRecorderTimeEvents)
{
    chooseFile(at("take.wav"));
    rig.log.take();
    constexpr int Takes = 40;
    std::atomic<bool> done{false};
    std::thread midi([&] {
        for (int i = 0; i < Takes; ++i) {
            record(true, Writer::Controller);
            record(false, Writer::Controller);
        }
        done = true;
    });
    int frames = 0;
    while (!done.load())
        rig.listener->recordingTimeChanged(frames += 4410);
    midi.join();
    const std::vector<std::string> calls = rig.log.take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setRecording(1)"), Takes);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setRecording(0)"), Takes);
    // Every take a file of its own.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), Takes);
    EXPECT_TRUE(QFileInfo::exists(at("take039.wav")));
}
