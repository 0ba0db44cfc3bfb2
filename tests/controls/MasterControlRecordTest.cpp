// The recording controls of the master node against a recording engine
// facade: choosing the file, the takes Record asks the recorder for (each
// the first free one, never an existing file), the recorded time and the
// recorder giving up.

#include "MasterControlRig.h"

#include "translators/StringTranslator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>


using namespace mastertest;

namespace {

using Calls = std::vector<std::string>;
using M = MasterControl;

// Returns a marker text for a file that cannot be opened, so a comparison can tell a missing file
// from an empty one.
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Creates the file or replaces its content; the data is on disk once the QFile goes out of scope
// here. A failed ASSERT leaves only this helper, which is why it returns void, and the calling
// test goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Each test gets its own folder and its own rig. The rig is declared after the folder and is
// therefore destroyed first, before the folder is removed.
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
    // Builds the log entry for a take request. The argument is the chosen path and not the
    // numbered take, because the number is settled only when the recorder reserves the file.
    static std::string takes(const QString& recordPath)
    {
        return "setRecordingTakes(" + recordPath.toStdString() + ")";
    }

    QTemporaryDir dir;
    MasterRig rig;
};

} // namespace

TEST_F(RecordTest, ChoosingAnExistingWavKeepsItAndRecordAsksForTheNextTakeWhichRecordNameShows)
{
    writeFile(at("take.WAV"), "earlier take");
    // Record is locked by hand first, so that the editable check below proves that choosing a file
    // unlocks it.
    MasterRig::setEditable(rig.leaf(M::Record), false);
    chooseFile(at("take.WAV"));
    EXPECT_EQ(bytesOf(at("take.WAV")), "earlier take");
    EXPECT_EQ(text(M::RecordName), at("take.WAV"));
    EXPECT_EQ(text(M::RecordTime), "00:00:00");
    EXPECT_TRUE(MasterRig::editable(rig.leaf(M::Record)));
    // Nothing reaches the recorder before Record goes on.
    EXPECT_TRUE(rig.log.take().empty());

    record(true);
    EXPECT_EQ(rig.log.take(), (Calls{takes(at("take.WAV")), "setRecording(1)"}));
    // The recorder makes the take on its own thread; this thread made nothing.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"take.WAV"});
    const QString take = at("take001.wav");
    // The test plays the recorder's part and reports the opened file. Only from then on does
    // RecordName show the take instead of the chosen path. The take has a lower-case suffix
    // although the chosen name ends in WAV.
    rig.listener->recordingFileOpened(take.toStdString());
    EXPECT_EQ(text(M::RecordName), take);
    EXPECT_EQ(bytesOf(at("take.WAV")), "earlier take");
    EXPECT_EQ(rig.master->currentTake(), take);
}

TEST_F(RecordTest, ReservingTakesTheFirstFreeTake)
{
    // The chosen name is tried first, then 001, 002 and so on, and the first gap wins. With
    // take.wav and take002.wav present the result is take001.wav; with only take001.wav present it
    // is take.wav itself.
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
        // Reserving creates files, so each case needs a folder of its own.
        QTemporaryDir folder;
        SCOPED_TRACE(c.expected);
        for (const char* name : c.present)
            writeFile(folder.filePath(name), name);
        const QString take = reserveRecordTake(folder.filePath("take.wav"));
        EXPECT_EQ(take, folder.filePath(c.expected));
        EXPECT_EQ(QFileInfo(take).size(), 0);
        // Every file present beforehand holds its own name, so one that was overwritten or emptied
        // would be noticed.
        for (const char* name : c.present)
            EXPECT_EQ(bytesOf(folder.filePath(name)), name);
    }
}

TEST_F(RecordTest, EachRecordOnAsksForANewTakeAndLeavesTheEarlierOnes)
{
    chooseFile(at("set.wav"));
    for (const char* expected : {"set.wav", "set001.wav", "set002.wav"}) {
        SCOPED_TRACE(expected);
        record(true, Writer::Controller);
        // Each press passes the originally chosen path again and not the last take. Otherwise the
        // names would build on each other instead of counting up from set.wav.
        EXPECT_EQ(rig.log.take(), (Calls{takes(at("set.wav")), "setRecording(1)"}));
        // What the recorder reserves and writes into.
        const QString take = reserveRecordTake(at("set.wav"));
        EXPECT_EQ(take, at(expected));
        writeFile(take, expected);
        rig.listener->recordingFileOpened(take.toStdString());
        EXPECT_EQ(rig.master->currentTake(), take);
        record(false, Writer::Controller);
        EXPECT_EQ(rig.log.take(), (Calls{"setRecording(0)"}));
        // Stopping clears the current take, so a later event cannot be tied to a finished
        // recording.
        EXPECT_EQ(rig.master->currentTake(), QString());
    }
    for (const char* name : {"set.wav", "set001.wav", "set002.wav"})
        EXPECT_EQ(bytesOf(at(name)), name);
}

TEST_F(RecordTest, FileAppearingAtTheCandidateBeforeItsCreationIsSkipped)
{
    writeFile(at("take.wav"), "first");
    // The callback is given each candidate before it is created. It puts a foreign file at
    // take001.wav at that very moment, so the creation itself has to detect the clash and go on to
    // take002.wav.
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
    // Numbers are padded to three digits but not cut, so 1000 keeps all four. Only the suffix of
    // the file name is replaced; the folder a.wav in the last path stays as it is.
    EXPECT_EQ(recordTakePath("/a/take.wav", 1), "/a/take001.wav");
    EXPECT_EQ(recordTakePath("/a/Take.WAV", 12), "/a/Take012.wav");
    EXPECT_EQ(recordTakePath("/a.wav/mix.wav", 1000), "/a.wav/mix1000.wav");
}

TEST_F(RecordTest, NonWavFileIsRefusedAndRecordBecomesNonEditable)
{
    chooseFile(at("take.wav"));
    ASSERT_TRUE(MasterRig::editable(rig.leaf(M::Record)));
    // At a rate of one frame per second the frame count equals the seconds, so 75 reads as
    // 00:01:15. This puts a time on display that the refusal has to reset.
    rig.engine->rate = 1.0;
    rig.listener->recordingTimeChanged(75);
    ASSERT_EQ(text(M::RecordTime), "00:01:15");

    chooseFile(at("take.mp3"));
    // The refused name is replaced by the prompt text, while RecordName and the stored path keep
    // the last accepted file. Record is locked all the same until a valid file is chosen.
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
    // With no path to record to, the press is taken back and the engine hears nothing of it.
    record(true);
    EXPECT_FALSE(MasterRig::isOn(rig.leaf(M::Record)));
    EXPECT_TRUE(rig.log.take().empty());
}

TEST_F(RecordTest, RecordedTimeShowsHoursMinutesSecondsOfTheDay)
{
    // Part seconds are dropped, so 44099 frames at 44100 still read 0. Hours start again after a
    // day: 25 hours and 61 seconds are 90061 s, less 86400 leaves 3661 s, or 01:01:01.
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
        // The same case goes through the listener as well, which takes the rate from the engine at
        // the time of the event.
        rig.engine->rate = c.rate;
        rig.listener->recordingTimeChanged(c.frames);
        EXPECT_EQ(text(M::RecordTime), c.text);
    }
}

TEST_F(RecordTest, TwoTimeEventsInOneSecondWriteOnceAndNoRateWritesNothing)
{
    ChangeCounter writes(rig.leaf(M::RecordTime));
    rig.listener->recordingTimeChanged(44100 * 5);
    // Half a second later, at 5.5 s, the text is still 00:00:05, so the leaf must not be written
    // again.
    rig.listener->recordingTimeChanged(44100 * 5 + 22050);
    EXPECT_EQ(writes.count.load(), 1);
    EXPECT_EQ(text(M::RecordTime), "00:00:05");
    // A rate of 0 would mean dividing by zero, so the event is dropped and the old text stays. The
    // same holds below when the engine is not alive.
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
    // An empty file stands for a take that was reserved but never written to. The size is what
    // decides whether the file is removed when the recorder gives up.
    writeFile(at("take.wav"), "");
    rig.listener->recordingFileOpened(at("take.wav").toStdString());
    rig.log.take();
    rig.listener->recordingStopped();
    EXPECT_FALSE(MasterRig::isOn(rig.leaf(M::Record)));
    EXPECT_EQ(rig.log.take(), (Calls{"setRecording(0)"}));
    EXPECT_FALSE(QFileInfo::exists(at("take.wav")));

    // A take the recorder wrote to stays.
    record(true);
    writeFile(at("take.wav"), "half a set");
    rig.listener->recordingFileOpened(at("take.wav").toStdString());
    rig.listener->recordingStopped();
    EXPECT_FALSE(MasterRig::isOn(rig.leaf(M::Record)));
    EXPECT_EQ(bytesOf(at("take.wav")), "half a set");
}

TEST_F(RecordTest, FailedStartSwitchesRecordOffAndLeavesTheFolderAlone)
{
    writeFile(at("take.wav"), "earlier");
    chooseFile(at("take.wav"));
    // Makes the engine refuse the start. The log then holds the request and the attempt but no
    // setRecording(0), since nothing was running that had to be stopped.
    rig.engine->master().failStart = true;
    record(true);
    EXPECT_EQ(rig.log.take(), (Calls{takes(at("take.wav")), "setRecording(1)"}));
    EXPECT_FALSE(MasterRig::isOn(rig.leaf(M::Record)));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"take.wav"});
    EXPECT_EQ(bytesOf(at("take.wav")), "earlier");
    EXPECT_EQ(text(M::RecordName), at("take.wav"));

    rig.engine->master().failStart = false;
    // A second press sends the full request again, so the failed start has left nothing behind
    // that blocks a new one.
    record(true);
    EXPECT_EQ(rig.log.take(), (Calls{takes(at("take.wav")), "setRecording(1)"}));
}

// Presses from a MIDI thread run against time events from this thread. Whatever the interleaving,
// each press must reach the engine exactly once.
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
    // Steps of 4410 frames are a tenth of a second at 44100, so most events fall within a second
    // already shown and some cause a new text.
    while (!done.load())
        rig.listener->recordingTimeChanged(frames += 4410);
    // The log is read only after the join, when no further press can add to it.
    midi.join();
    const std::vector<std::string> calls = rig.log.take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setRecording(1)"), Takes);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setRecording(0)"), Takes);
    // The recorder makes the takes' files; the presses made none.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}
