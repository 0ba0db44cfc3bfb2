// The deck loader: the order of its reports, analysis slices and their
// pauses, the analysis file (written, read back, switched off, hostile),
// stopping a load, one-bar samples, audio CD tracks played while they are
// read, and its settings.
#include "LoaderRig.h"
#include "StreamingFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WatchedPipe.h"

#include "engine/DirectAccessSource.h"
#include "engine/TrackFolderWork.h"
#include "media/AudioCDManager.h"
#include "media/PeakFileStore.h"
#include "media/TagReader.h"
#include "state/ByteIO.h"
#include "state/UserMessages.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace streamingtest;
using namespace loadertest;

namespace {

// Tells whether the peak store's file for the track is on disk. It says nothing about what the
// file holds, so tests that care about the content read it back through the store or through a
// second load.
bool zadExists(const juce::String& track)
{
    return juce::File(PeakFileStore::peakFilePath(track)).existsAsFile();
}

// Builds the reports an analysed file makes per slice: the peaks first, then the progress. Zero
// slices give an empty list. A CD rip reports no progress, so its test spells its list out
// instead.
std::vector<std::string> sliceEvents(int slices)
{
    std::vector<std::string> out;
    for (int i = 0; i < slices; ++i) {
        out.push_back("waveformDataAdded");
        out.push_back("loadingProgress");
    }
    return out;
}

// Takes the first list by value, so it can grow and be returned while the caller's own list, such
// as the shared start of a load, stays as it was.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Frames per peak 16: a slice is 1023 x 16 = 16368 frames.
const std::vector<std::pair<std::string, std::string>> smallSlices = {
    {"/Constants/WaveformDisplaySampling", "16"}};
// Holds only for a rig built with smallSlices and the default slice divisor of 64: 65510 / 64
// gives 1023 peaks in whole numbers. A change of either setting moves every slice count worked out
// from it.
constexpr int SliceFrames = 16368;

} // namespace

TEST(DirectAccessSourceTest, AnAnalysedLoadReportsInOrderSliceBySlice)
{
    TempFolder folder;
    const juce::String path = folder.path("three slices.wav");
    // Two full slices and a short third one, so the last slice's handling of a partial length is
    // covered too.
    const int frames = 2 * SliceFrames + 7264;   // 40000
    ASSERT_TRUE(writeWav(path, frames, 2, 44100.0, 32, sinePair));
    LoaderRig rig(smallSlices);
    // Both start away from zero, so the check below proves that an empty loader writes silence
    // rather than leaving the outputs alone.
    double l = 1.0, r = 1.0;
    rig.loader->readInterpolated(10.0, false, &l, &r);
    EXPECT_EQ(l, 0.0);   // nothing loaded

    // With false as the fourth argument the load is finished when the call returns, so the reports
    // can be compared at once without waiting.
    rig.loader->load(path, false, -1.0, false, 1234);

    const std::vector<std::string> start = {"analysisStarted", "newFile", "trackLengthChanged", "quickCuesCleared"};
    EXPECT_EQ(rig.events.names, concat(concat(start, sliceEvents(3)), {"fileLoaded"}));
    // Progress is the share of frames before each slice, not after it: 0, then about 0.41, then
    // about 0.82. It never reaches 1, and fileLoaded marks the end instead.
    EXPECT_EQ(rig.events.progress, (std::vector<double>{0.0, 16368.0 / 40000.0, 32736.0 / 40000.0}));
    ASSERT_EQ(rig.events.peaks.size(), size_t((frames + 15) / 16));
    // A peak is the mean of both channels' root mean square over its 16 frames.
    double left = 0.0, right = 0.0;
    // Peak 1 covers frames 16 to 31. Each channel is squared and summed on its own, because the
    // mean of two roots differs from the root of a joint mean.
    for (int i = 16; i < 32; ++i) {
        left += double(sinePair(i, 0)) * sinePair(i, 0);
        right += double(sinePair(i, 1)) * sinePair(i, 1);
    }
    EXPECT_FLOAT_EQ(rig.events.peaks[1], float((std::sqrt(left / 16) + std::sqrt(right / 16)) / 2));

    EXPECT_EQ(rig.owner.slices.load(), 3);
    // Just the final slice carries the flag that tells the owner the analysis is complete.
    EXPECT_EQ(rig.owner.lastFlags, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(rig.owner.startFrame, 1234);
    EXPECT_EQ(rig.owner.trackRate, 44100.0);
    // The product is about 27.2 and is cut to 27, not rounded.
    EXPECT_EQ(rig.owner.beatList, int(40000.0 / 44100.0 * 30.0));
    // Three pauses per slice over three slices make nine, each of the normal quality length.
    EXPECT_EQ(rig.pauses, std::vector<int>(9, DirectAccessSource::NormalQualityPauseMs));
    EXPECT_TRUE(rig.loader->hasAnalysis());
    EXPECT_EQ(rig.loader->length(), frames);
    EXPECT_EQ(rig.changedMetaDataText(), "128/" + path);
    EXPECT_TRUE(zadExists(path));

    // The track plays through the buffer the load built.
    const LoaderRig::Frame f = rig.read(30000);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.left, sinePair(30000, 0));
    // At a whole frame position interpolation must return the stored sample itself, hence the
    // exact comparison.
    rig.loader->readInterpolated(30000.0, false, &l, &r);
    EXPECT_EQ(l, double(sinePair(30000, 0)));

    rig.loader->unload(true);
    EXPECT_TRUE(rig.loader->path().isEmpty());
    EXPECT_FALSE(rig.loader->buffer());
    EXPECT_FALSE(rig.loader->hasAnalysis());
}

TEST(DirectAccessSourceTest, EconomyQualityPausesLongerBetweenSteps)
{
    TempFolder folder;
    const juce::String path = folder.path("short.wav");
    // 1000 frames fit in one default slice of 1023 x 256 frames, so the load makes a single round
    // of three pauses.
    ASSERT_TRUE(writeWav(path, 1000, 1, 44100.0, 16, sinePair));
    LoaderRig rig;
    rig.mixer.device->setNormalQuality(false);
    rig.loader->load(path, false, -1.0, false, 0);
    EXPECT_EQ(rig.pauses, std::vector<int>(3, DirectAccessSource::EconomyPauseMs));
    EXPECT_EQ(rig.owner.lastFlags, std::vector<bool>{true});
}

TEST(DirectAccessSourceTest, ATrackTheLibraryAnalysedLoadsWithoutSlices)
{
    TempFolder folder;
    const juce::String path = folder.path("analysed.wav");
    ASSERT_TRUE(writeWav(path, 3 * 44100, 2, 44100.0, 16, sinePair));
    LoaderRig rig;
    {
        // Analyses the track outside the loader and leaves the result on disk. The block ends
        // before the load, so the reader is gone by the time the loader looks for the analysis.
        TagReader analysis(rig.mixer.map);
        ASSERT_TRUE(analysis.open(QString::fromUtf8(path.toRawUTF8()), true, false));
        ASSERT_TRUE(analysis.buildZad(nullptr));
    }
    // A tempo no analysis would give. If it is still there after the load, the restore did not
    // hand the owner a tempo.
    rig.owner.bpm = -5.0;
    rig.loader->load(path, false, -1.0, false, 0);
    // A restored track delivers its whole overview in one report, with no progress, and does not
    // clear the quick cues as a fresh analysis does.
    EXPECT_EQ(rig.events.names,
              (std::vector<std::string>{"analysisStarted", "newFile", "trackLengthChanged", "waveformDataAdded",
                                        "fileLoaded"}));
    EXPECT_EQ(rig.owner.slices.load(), 0);
    EXPECT_EQ(rig.owner.restores, 1);
    EXPECT_EQ(rig.owner.loopOut, 3 * 44100);
    EXPECT_NE(rig.owner.bpm, -5.0);
    // 132300 frames at 256 per peak are 516 full peaks and a partial one, so 517.
    EXPECT_EQ(rig.events.peaks.size(), size_t(3 * 44100 / 256 + 1));
    EXPECT_TRUE(rig.pauses.empty());
    EXPECT_TRUE(rig.loader->hasAnalysis());
}

TEST(DirectAccessSourceTest, TheAnalysisFileSwitchesDecideWhatIsReadAndWritten)
{
    struct Case
    {
        bool read, write;
        bool secondLoadRestores;
    };
    // A restore needs both switches: without writing there is no file to read, and without reading
    // the existing file is ignored and the track is analysed again.
    const Case cases[] = {{true, true, true}, {false, true, false}, {true, false, false}, {false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "read " << c.read << " write " << c.write);
        TempFolder folder;
        const juce::String path = folder.path("switches.wav");
        ASSERT_TRUE(writeWav(path, 20000, 2, 44100.0, 16, sinePair));
        LoaderRig rig(smallSlices);
        rig.setSwitch(rig.readMetaData, c.read);
        rig.setSwitch(rig.writeMetaData, c.write);

        rig.loader->load(path, false, -1.0, false, 0);
        // 20000 frames are one full slice of 16368 and a remainder, so each analysis adds two to
        // the count.
        EXPECT_EQ(rig.owner.slices.load(), 2);
        EXPECT_EQ(zadExists(path), c.write);

        rig.owner.cue = 777;   // changed while the first load is kept
        rig.loader->saveAnalysis();
        // The owner's mark is wiped after saving, so a 777 seen after the second load can have
        // come only from the analysis file.
        rig.owner.cue = 0;
        rig.loader->load(path, false, -1.0, false, 0);
        // The counter runs over both loads: it stays at 2 when the second restores and reaches 4
        // when it analyses again.
        EXPECT_EQ(rig.owner.slices.load(), c.secondLoadRestores ? 2 : 4);
        EXPECT_EQ(rig.owner.cue, c.secondLoadRestores ? 777 : 0);
    }
}

// A deck's edit reaches the files (written for a load of the track on
// another deck) before an analysis of the track taken earlier is written
// whole: that analysis goes in, its overview and the marks nobody edited,
// but the edited mark stays the edit, and so does its stamp against a
// deck's older edit written afterwards.
TEST(DirectAccessSourceTest, AnAnalysisWrittenWholeAfterAnEditReachedTheFilesKeepsTheEdit)
{
    TempFolder folder;
    const juce::String path = folder.path("edited.wav");
    ASSERT_TRUE(writeWav(path, 20000, 2, 44100.0, 16, sinePair));
    // Reads the stored analysis back: the tempo is a double at byte 0 and the cue an integer at
    // byte 16. A block under 40 bytes lacks the full set of fixed fields, so it returns false and
    // leaves the outputs untouched.
    const auto filesHold = [&](double& tempo, int& cue, juce::int64& bytes) {
        int version = PeakFileStore::currentVersion;
        const juce::MemoryBlock block = PeakFileStore::instance()->readAnalysis(path, version);
        if (block.getSize() < 40)
            return false;
        vyr::readLE(static_cast<const char*>(block.getData()), juce::int64(block.getSize()), 0, tempo);
        vyr::readLE(static_cast<const char*>(block.getData()), juce::int64(block.getSize()), 16, cue);
        bytes = juce::int64(block.getSize());
        return true;
    };
    // The deck that edits: its track analysed and written, then its grid's
    // tempo edited and written as a deck's edits are.
    LoaderRig edited(smallSlices);
    edited.loader->load(path, false, -1.0, false, 0);
    edited.owner.bpm = 126.0;
    // The stamp of the grid edit. Only its order against other stamps matters: 1000 here must win
    // over the 999 used at the end.
    edited.owner.edits.grid = 1000;
    edited.loader->saveEdits();
    // Edits reach the files through the folder's queued work, so reading before that work is done
    // could show the state before the edit.
    ASSERT_TRUE(TrackFolderWork::waitFor(path, 20000));
    double tempo = 0.0;
    int cue = -1;
    juce::int64 bytes = 0;
    ASSERT_TRUE(filesHold(tempo, cue, bytes));
    ASSERT_EQ(tempo, 126.0);

    // The analysis taken before the edit, written whole afterwards.
    LoaderRig analysing(smallSlices);
    // With reading on, this loader would restore the file that already holds the edit, and there
    // would be no separate analysis to write over it.
    analysing.setSwitch(analysing.readMetaData, false);
    // The tempo and the cue differ from what the files hold, so the result shows which side won
    // for each: 126 must stay, while 777, which nobody edited, must go in.
    analysing.owner.bpm = 128.0;
    analysing.owner.cue = 777;
    analysing.loader->load(path, false, -1.0, false, 0);
    ASSERT_EQ(analysing.owner.slices.load(), 2) << "the track was not analysed";
    ASSERT_TRUE(TrackFolderWork::waitFor(path, 20000));
    ASSERT_TRUE(filesHold(tempo, cue, bytes));
    EXPECT_EQ(tempo, 126.0) << "the analysis replaced the later edit";
    EXPECT_EQ(cue, 777) << "the analysis's own marks did not go in";
    // The fixed fields take 40 bytes and the peak count 4 more, so a longer block shows that
    // overview data was written as well.
    EXPECT_GT(bytes, 40 + 4);

    // A deck whose edit of the grid is older than that one writes nothing over it.
    analysing.owner.bpm = 140.0;
    // One below the stored stamp. This also proves that the whole write in between kept the stamp,
    // since without it this edit would count as new and put 140 in the file.
    analysing.owner.edits.grid = 999;
    analysing.loader->saveEdits();
    ASSERT_TRUE(TrackFolderWork::waitFor(path, 20000));
    ASSERT_TRUE(filesHold(tempo, cue, bytes));
    EXPECT_EQ(tempo, 126.0) << "an older edit replaced the later one";
}

TEST(DirectAccessSourceTest, ASecondLoadStopsTheFirstBetweenTwoSteps)
{
    TempFolder folder;
    const juce::String first = folder.path("first.wav"), second = folder.path("second.wav");
    ASSERT_TRUE(writeWav(first, 5 * SliceFrames, 2, 44100.0, 16, sinePair));
    ASSERT_TRUE(writeWav(second, 100, 2, 44100.0, 16, sinePair));
    LoaderRig rig(smallSlices);
    std::promise<void> firstPause;
    std::atomic<bool> waiting{true};
    DirectAccessSource* loader = rig.loader.get();
    // The first pause of the first load holds it until a stop is asked for.
    rig.loader->setSlicePause([&](int) {
        // The exchange lets only the first pause in. Later pauses, including those of the second
        // load, pass straight through, and the promise is set just once, as a second set_value
        // would throw.
        if (waiting.exchange(false)) {
            firstPause.set_value();
            while (!loader->ZorletThread::stopRequested())
                std::this_thread::yield();
        }
    });

    // True makes the call return while the load goes on. A load that waited here would never end,
    // as its first pause holds until another call asks for a stop.
    rig.loader->load(first, false, -1.0, true, 0);
    // Makes sure the first load has named its track and is held in a pause before the second load
    // comes. Otherwise the stop could land earlier and the list of reports would vary between
    // runs.
    firstPause.get_future().wait();
    rig.loader->load(second, false, -1.0, false, 0);

    // The first load gets as far as its four opening reports and delivers no slice. The second
    // then reports a full load of its own.
    EXPECT_EQ(rig.events.names,
              (std::vector<std::string>{"analysisStarted", "newFile", "trackLengthChanged", "quickCuesCleared",
                                        "analysisStarted", "newFile", "trackLengthChanged", "quickCuesCleared",
                                        "waveformDataAdded", "loadingProgress", "fileLoaded"}));
    EXPECT_EQ(rig.events.paths, (std::vector<juce::String>{first, second}));
    EXPECT_EQ(rig.owner.slices.load(), 1);   // the second track's one slice
    // A stopped analysis must leave no file, or the next load of the track would restore an
    // incomplete overview.
    EXPECT_FALSE(zadExists(first));
    EXPECT_TRUE(zadExists(second));
    EXPECT_EQ(rig.loader->path(), second);
}

TEST(DirectAccessSourceTest, AOneBarSampleTakesItsTempoFromItsLength)
{
    struct Case
    {
        double bpm;
        double expected;
    };
    // Minus one asks for the tempo from the length: 88200 frames last 2 seconds, and four beats in
    // 2 seconds are 120 BPM. A positive tempo is taken as given, and zero leaves the sample
    // without one.
    const Case cases[] = {{-1.0, 120.0}, {96.5, 96.5}, {0.0, -1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpm);
        TempFolder folder;
        const juce::String path = folder.path("bar.wav");
        ASSERT_TRUE(writeWav(path, 88200, 2, 44100.0, 16, sinePair));
        LoaderRig rig;
        rig.loader->load(path, true, c.bpm, false, 0);
        EXPECT_EQ(rig.owner.keptGrid, c.expected);
        EXPECT_EQ(rig.owner.touched, c.expected);
        EXPECT_EQ(rig.owner.downbeat, c.expected > 0 ? 0 : -2);
        EXPECT_EQ(rig.events.count("fileLoaded"), 0);   // a sample is no deck's track
    }
}

TEST(DirectAccessSourceTest, RefusedAndUnreadableFilesAreReportedAsAborted)
{
    TempFolder folder;
    LoaderRig rig;
    JuceLogCapture log;
    rig.loader->load(folder.path("notes.txt"), false, -1.0, false, 0);
    // A file type the loader refuses is turned away before the analysis is announced, while the
    // missing file below gets one step further. Taking the reports empties the list, so each check
    // sees only its own load.
    EXPECT_EQ(rig.events.take(), std::vector<std::string>{"fileLoadingAborted"});
    rig.loader->load(folder.path("missing.wav"), false, -1.0, false, 0);
    EXPECT_EQ(rig.events.take(), (std::vector<std::string>{"analysisStarted", "fileLoadingAborted"}));
    EXPECT_FALSE(rig.loader->hasAnalysis());
}

TEST(DirectAccessSourceTest, AFileADeckCannotLoadIsNamedToTheUserWithTheReason)
{
    TempFolder folder;
    LoaderRig rig;
    LogCapture log;
    LogCapture qtLog;
    {
        std::ofstream(folder.path("empty.mp3").toStdString(), std::ios::binary);
        std::ofstream(folder.path("text.mp3").toStdString(), std::ios::binary) << "not music at all, only words\n";
        std::ofstream(folder.path("notes.txt").toStdString(), std::ios::binary) << "notes";
        const juce::String wav = folder.path("cut.wav");
        ASSERT_TRUE(writeWav(wav, 4410, 2, 44100.0, 16, sinePair));
        // The first 20 bytes of a WAV are the 12 byte RIFF header and one 8 byte chunk header, so
        // the file looks like a WAV at the start but holds no chunk's content.
        std::ofstream(folder.path("header.wav").toStdString(), std::ios::binary)
            << mediatest::bytesOf(juce::File(wav)).substr(0, 20);
    }
    // Opening a named pipe would hold the loader until a writer came; the
    // watcher lets such a reader go, so the test fails instead of hanging.
    testsupport::WatchedPipe pipe(folder.path("pipe.mp3").toStdString());
    ASSERT_TRUE(pipe.valid());
    // The name passes as a music file, so the loader has to look at what the link leads to before
    // it opens it.
    ASSERT_EQ(::symlink("/dev/null", folder.path("device.wav").toRawUTF8()), 0);
    struct Case
    {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"empty.mp3", "the file is empty"},
        {"text.mp3", "the file is damaged or holds no audio that can be played"},
        {"header.wav", "the file is damaged or holds no audio that can be played"},
        {"missing.flac", "the file is not there"},
        {"notes.txt", "files of this type cannot be played"},
        {"pipe.mp3", "it is a pipe or a device, not a music file"},
        {"device.wav", "it is a pipe or a device, not a music file"},
    };
    // Drops messages left by earlier tests, as each case below expects exactly one.
    vyr::takeUserMessages();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const juce::String path = folder.path(c.file);
        rig.loader->load(path, false, -1.0, false, 0);
        EXPECT_EQ(rig.events.count("fileLoadingAborted"), 1);
        rig.events.take();
        const QStringList told = vyr::takeUserMessages();
        ASSERT_EQ(told.size(), 1) << told.join('|').toStdString();
        // Deck 0 is shown as A. The path and the reason are filled in by one call, so a percent
        // sign in the path is not taken for a placeholder. Only the start is compared, leaving
        // room for further text.
        EXPECT_TRUE(told[0].startsWith(QStringLiteral("Deck %1 cannot load %2: %3")
                                           .arg(QChar('A' + rig.owner.deck))
                                           .arg(QString::fromUtf8(path.toRawUTF8()), QString::fromLatin1(c.reason))))
            << told[0].toStdString();
        EXPECT_TRUE(qtLog.lines().contains(told[0])) << "the message goes into the log too";
    }
    EXPECT_EQ(pipe.readersLetGo(), 0) << "the loader opened the pipe and waited for a writer";
}

TEST(DirectAccessSourceTest, SliceSettingsOutsideTheirRangeKeepTheDefaults)
{
    struct Case
    {
        const char* framesPerPeak;
        const char* divisor;
        int expectedFramesPerPeak, expectedDivisor;
    };
    // The divisor's upper limit follows from the slice size: 65510 still leaves one peak per
    // slice, but 65511 would leave none. Each setting falls back on its own, so a valid 8 survives
    // next to a refused divisor.
    const Case cases[] = {
        {"16", "64", 16, 64},   {"0", "0", 256, 64},     {"-3", "-1", 256, 64},
        {"8", "65510", 8, 65510}, {"8", "65511", 8, 64}, {"x", "70000", 256, 64},
    };
    TempFolder folder;
    const juce::String path = folder.path("settings.wav");
    ASSERT_TRUE(writeWav(path, 3000, 2, 44100.0, 16, sinePair));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.framesPerPeak << " / " << c.divisor);
        LoaderRig rig({{"/Constants/WaveformDisplaySampling", c.framesPerPeak},
                       {"/Constants/SliceLoadingDivisor", c.divisor}});
        // The cases share one track, and the first load writes its analysis file. With reading on,
        // later cases would restore it and count no slices.
        rig.setSwitch(rig.readMetaData, false);
        EXPECT_EQ(rig.loader->framesPerPeak(), c.expectedFramesPerPeak);
        EXPECT_EQ(rig.loader->sliceDivisor(), c.expectedDivisor);
        rig.loader->load(path, false, -1.0, false, 0);
        EXPECT_EQ(rig.events.count("fileLoaded"), 1);
        // The same whole number arithmetic as the loader's. With 8 frames per peak and divisor
        // 65510 a slice is just 8 frames, so 3000 frames take 375 slices; with 16 and 64 one slice
        // is enough.
        const int slice = (65510 / c.expectedDivisor) * c.expectedFramesPerPeak;
        EXPECT_EQ(rig.owner.slices.load(), (3000 + slice - 1) / slice);
    }
    // A setting changed later is taken too.
    LoaderRig rig;
    setPropertyFromText(rig.mixer.map.get(), "/Constants/SliceLoadingDivisor", "32");
    EXPECT_EQ(rig.loader->sliceDivisor(), 32);
}

TEST(DirectAccessSourceTest, HostileAnalysisBlocksNeverCrashOrOverAllocate)
{
    LoaderRig rig;
    // A fixed seed gives the same bytes on each run, so the round number in a failure is enough to
    // reproduce it.
    std::mt19937 random(2024);
    int accepted = 0, refusedClaims = 0;
    LogCapture log;
    for (int round = 0; round < 3000; ++round) {
        std::vector<char> bytes(size_t(random() % 64));
        for (char& b : bytes)
            b = char(random());
        // Random bytes rarely form a claim near the limit, so every third round plants one. The
        // last two sit at the edge: exactly the bytes that follow the count, and one fewer.
        if (round % 3 == 0 && bytes.size() >= 4) {
            // Counts a file could claim: huge, negative, not a multiple of 4.
            const int32_t claims[] = {0x7fffffff, -4, 0x40000000, int32_t(bytes.size() - 4),
                                      int32_t(bytes.size() - 5)};
            vyr::writeLE(bytes.data(), int64_t(bytes.size()), 0, claims[random() % 5]);
        }
        juce::MemoryInputStream in(bytes.data(), bytes.size(), false);
        const juce::int64 available = juce::int64(bytes.size()) - 4;
        int32_t claimed = 0;
        vyr::readLE(bytes.data(), int64_t(bytes.size()), 0, claimed);
        const bool ok = rig.loader->readPeaks(in);
        // A claim is good when it is not negative and no larger than what follows the count. The
        // size is tested first, because a stream under 4 bytes has no count at all.
        const bool fits = bytes.size() >= 4 && claimed >= 0 && claimed <= available;
        ASSERT_EQ(ok, fits) << round;
        // Streams too short for a count are refused as well but are left out here, since the log
        // line counted below is expected only for a count that was read and did not fit.
        refusedClaims += bytes.size() >= 4 && !fits;
        if (ok) {
            ++accepted;
            // Only whole 4 byte peaks are kept: in a 60 byte stream a claim of 56 keeps 56 bytes,
            // and a claim of 55 keeps 52.
            ASSERT_EQ(rig.loader->peaks().getSize(), size_t(claimed / 4 * 4));
        }
    }
    // Guards the test itself: a reader that refused everything would pass the checks on refusals.
    EXPECT_GT(accepted, 100);
    EXPECT_EQ(log.count("peak bytes, holds"), refusedClaims);

    // Whole analysis files: random bytes, and blocks claiming more peaks
    // than they hold. The track is analysed instead; nothing breaks.
    TempFolder folder;
    const juce::String path = folder.path("hostile.wav");
    ASSERT_TRUE(writeWav(path, 2000, 2, 44100.0, 16, sinePair));
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const juce::File zad(PeakFileStore::peakFilePath(path));
        // Even rounds put raw junk where the analysis file belongs. Odd rounds go through the
        // store with a well formed head of 40 bytes, a count, and a single peak that seldom
        // matches that count.
        if (round % 2 == 0) {
            std::string junk(size_t(random() % 300), '\0');
            for (char& b : junk)
                b = char(random());
            zad.replaceWithData(junk.data(), junk.size());
        } else {
            juce::MemoryOutputStream block;
            block.writeDouble(120.0);
            for (int i = 0; i < 8; ++i)
                block.writeInt(int(random()));
            block.writeInt(round == 1 ? 0x7ffffff0 : int(random()));
            block.writeFloat(0.5f);
            zad.deleteFile();
            PeakFileStore::instance()->writeAnalysis(path, block.getMemoryBlock(), 120.0);
            // What the store keeps still reaches the loader as it is.
        }
        rig.setSwitch(rig.writeMetaData, false);
        rig.events.take();
        rig.loader->load(path, false, -1.0, false, 0);
        EXPECT_EQ(rig.events.count("fileLoaded"), 1);
        // The track's own length sets the limit: 2000 frames at 256 per peak are 8 peaks, or 32
        // bytes, whatever the file claimed.
        EXPECT_LE(rig.loader->peaks().getSize(), size_t(2000 / 256 + 1) * 4);
    }
}

namespace {

constexpr int DiscTrackSectors = 150;   // 88200 frames

// A ramp from -15000 to 14999 that repeats only after 30000 frames, with the right channel shifted
// by 7000. Swapped channels or a slice put in the wrong place therefore give other values.
int16_t discSample(int frame, int channel)
{
    return int16_t((frame * 13 + channel * 7000) % 30000 - 15000);
}

// The value expected from the loader: the 16 bit sample is moved to the top half of a 32 bit
// integer and scaled to about one, so -15000 becomes about -0.458.
float discFloat(int frame, int channel)
{
    return float(int32_t(discSample(frame, channel)) * 65536) * (1.0f / float(0x7fffffff));
}

// A one-track disc image the CD layer reads like a drive.
std::string writeDisc(const TempFolder& folder)
{
    const juce::String bin = folder.path("disc.bin");
    std::vector<char> bytes;
    for (int i = 0; i < DiscTrackSectors * 588; ++i)
        for (int c = 0; c < 2; ++c) {
            // Raw disc audio is interleaved left and right, with the low byte of each sample
            // first.
            const int16_t v = discSample(i, c);
            bytes.push_back(char(v & 0xff));
            bytes.push_back(char((v >> 8) & 0xff));
        }
    // The temporary stream is closed at the end of the statement, so the data is on disk before
    // anything reads the image. The cue sheet names it without a folder, so both files must stay
    // side by side.
    std::ofstream(bin.toStdString(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    const juce::String cue = folder.path("disc.cue");
    std::ofstream(cue.toStdString()) << "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    return cue.toStdString();
}

} // namespace

TEST(DirectAccessSourceTest, ACdTrackPlaysAfterItsFirstSliceWhileTheRestIsRead)
{
    TempFolder folder;
    const juce::String cue(writeDisc(folder));
    // The manager becomes the shared instance as it is built, and has to exist before the loader
    // is asked for a track inside the cue sheet.
    AudioCDManager manager(juce::StringArray{cue});
    ASSERT_EQ(AudioCDManager::instance(), &manager);
    LoaderRig rig(smallSlices);   // a CD slice is 2047 x 16 = 32752 frames
    const int slice = 2047 * 16;
    const juce::String track = cue + "/Track01.cda";

    std::vector<LoaderRig::Frame> duringRip;
    // Reads from within the rip: the first slice near its start and at its last frame, then a
    // frame of the second slice. The results are kept and checked after the load has returned.
    rig.owner.onAnalyse = [&](int n) {
        if (n != 2)
            return;
        // Called while the second slice is being read: the first plays.
        duringRip.push_back(rig.read(100));
        duringRip.push_back(rig.read(slice - 1));
        duringRip.push_back(rig.read(slice + 100));
    };
    rig.loader->load(track, false, -1.0, false, 0);

    ASSERT_EQ(duringRip.size(), 3u);
    EXPECT_NEAR(duringRip[0].left, discFloat(100, 0), 1e-6);
    EXPECT_NEAR(duringRip[0].right, discFloat(100, 1), 1e-6);
    EXPECT_NEAR(duringRip[1].left, discFloat(slice - 1, 0), 1e-6);
    // The disc's sample at this frame is not zero, so a zero here really means silence for a part
    // not yet read.
    EXPECT_EQ(duringRip[2].left, 0.0f);   // not read yet

    EXPECT_EQ(rig.events.names, concat({"analysisStarted", "newFile", "trackLengthChanged"},
                                       {"waveformDataAdded", "waveformDataAdded", "waveformDataAdded", "fileLoaded"}));
    EXPECT_EQ(rig.loader->length(), DiscTrackSectors * 588);
    EXPECT_TRUE(rig.loader->isCdTrack());
    // Every frame plays once the rip is over, the block the first slice cut included.
    for (int frame : {slice + 100, 40000, 88199})
        EXPECT_NEAR(rig.read(frame).left, discFloat(frame, 0), 1e-6) << frame;

    const juce::String cache = rig.loader->cachePath();
    EXPECT_TRUE(cache.endsWith(".raw"));
    // Each frame takes 8 bytes, 4 per channel, so the 88200 frames make 705600 bytes.
    EXPECT_EQ(juce::File(cache).getSize(), juce::int64(DiscTrackSectors) * 588 * 8);
    EXPECT_FALSE(zadExists(track));

    // A cache file goes with the buffer that played it.
    rig.owner.onAnalyse = nullptr;
    // Loading the same track again rips it into a new cache file. The old one must be gone by the
    // time the load returns, or each load would leave a file behind.
    rig.loader->load(track, false, -1.0, false, 0);
    const juce::String second = rig.loader->cachePath();
    EXPECT_NE(second, cache);
    EXPECT_FALSE(juce::File(cache).exists());
    rig.loader->unload(true);
    EXPECT_FALSE(juce::File(second).exists());
    EXPECT_TRUE(rig.loader->cachePath().isEmpty());
}

namespace {

// Holds the loader's thread inside one of its reports (the nth of that name)
// until the loader is asked to stop, as a deck observer still busy with a
// report holds it when the next track comes.
struct HeldReport : EngineObserver
{
    // The loader is only borrowed. The observer has to be removed from the listener before it goes
    // out of scope.
    HeldReport(std::string name, int nth, DirectAccessSource* loader) : name(std::move(name)), nth(nth), loader(loader) {}

    void analysisStarted(int) override { hold("analysisStarted"); }
    void newFile(int, const char*, bool) override { hold("newFile"); }
    void waveformDataAdded(int, const float*, int) override { hold("waveformDataAdded"); }
    void loadingProgress(double) override { hold("loadingProgress"); }

    void hold(const char* event)
    {
        // The count rises only for the chosen name, as the second test is skipped for other
        // reports. Reports after the nth pass through, so the next load is not held.
        if (name != event || ++seen != nth)
            return;
        held.set_value();
        // Only a stop request ends this wait, so a test that uses the observer must start another
        // load once the promise is set.
        while (!loader->ZorletThread::stopRequested())
            std::this_thread::yield();
    }

    const std::string name;
    const int nth;
    DirectAccessSource* const loader;
    int seen = 0;
    std::promise<void> held;
};

} // namespace

// A load that the next load stops has not failed, wherever it was stopped:
// neither the deck nor the user hears of a failure, it reports nothing of its
// track from then on, and the next track loads whole.
TEST(DirectAccessSourceTest, ALoadTheNextLoadStopsIsNoFailureAndTheNextTrackLoads)
{
    TempFolder folder;
    const juce::String cue(writeDisc(folder));
    AudioCDManager manager(juce::StringArray{cue});
    const juce::String cd = cue + "/Track01.cda";   // three slices of rip
    const juce::String file = folder.path("first.wav"), analysed = folder.path("analysed.wav"),
                       second = folder.path("second.wav");
    ASSERT_TRUE(writeWav(file, 3 * SliceFrames, 2, 44100.0, 16, sinePair));
    ASSERT_TRUE(writeWav(analysed, 3 * SliceFrames, 2, 44100.0, 16, sinePair));
    ASSERT_TRUE(writeWav(second, 100, 2, 44100.0, 16, sinePair));
    {
        // Leaves a complete analysis file for this track, so the case below that uses it stops a
        // restore rather than an analysis.
        LoaderRig rig(smallSlices);
        rig.loader->load(analysed, false, -1.0, false, 0);
        ASSERT_TRUE(zadExists(analysed));
    }

    struct Case
    {
        const char* name;
        juce::String first;
        const char* heldIn;   // the first load's report it is stopped in
        int nth;
        bool firstNamed;      // it had told the deck its track before
        juce::String next;
    };
    // The first track is named only if the stop comes at or after newFile, which is why the case
    // held in analysisStarted expects the next track alone. The disc rips in three slices, so its
    // third peaks report belongs to the last one.
    const Case cases[] = {
        {"a CD track between two slices of its rip", cd, "waveformDataAdded", 1, true, second},
        {"a CD track in the last slice of its rip", cd, "waveformDataAdded", 3, true, second},
        {"a file while it opens", file, "analysisStarted", 1, false, second},
        {"a file between two analysis slices", file, "loadingProgress", 1, true, second},
        {"a file restored from its analysis file", analysed, "newFile", 1, true, second},
        {"a file, a CD track next", file, "loadingProgress", 2, true, cd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig per case, but the files are shared: second.wav is analysed in the first case
        // and can be restored later. The checks below therefore rely only on reports that both
        // ways of loading make.
        LoaderRig rig(smallSlices);
        HeldReport held(c.heldIn, c.nth, rig.loader.get());
        rig.mixer.listener->addObserver(&held);
        vyr::takeUserMessages();

        rig.loader->load(c.first, false, -1.0, true, 0);
        // The time limit turns a report that never comes into a failure instead of a hang.
        ASSERT_EQ(held.held.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        // This call asks the held load to stop, which frees it, and returns once the next track is
        // loaded.
        rig.loader->load(c.next, false, -1.0, false, 0);
        rig.mixer.listener->removeObserver(&held);

        EXPECT_EQ(rig.events.count("fileLoadingAborted"), 0);
        EXPECT_EQ(rig.events.count("fileLoaded"), 1);
        ASSERT_FALSE(rig.events.names.empty());
        EXPECT_EQ(rig.events.names.back(), "fileLoaded");
        const std::vector<juce::String> named =
            c.firstNamed ? std::vector<juce::String>{c.first, c.next} : std::vector<juce::String>{c.next};
        EXPECT_EQ(rig.events.paths, named);
        EXPECT_TRUE(vyr::takeUserMessages().isEmpty());
        EXPECT_EQ(rig.loader->path(), c.next);
        EXPECT_TRUE(rig.loader->hasAnalysis());
        // Whether the track is from a CD must follow the new track in both directions, with
        // nothing left over from the stopped load.
        EXPECT_EQ(rig.loader->isCdTrack(), c.next == cd);
        EXPECT_TRUE(rig.read(50).ok);
    }
}
