// The analysis run of the tag reader: tempo, overview and grid written to
// the track's analysis files, progress, cancelling, and what survives a
// re-analysis; and the song helpers beside it.
#include "AudioFixtures.h"
#include "MediaTestSupport.h"
#include "tests/support/LogCapture.h"
#include "TaggedFixtures.h"

#include "media/BeatAnalysisData.h"
#include "media/BeatDetector.h"
#include "media/FModAudioFormat.h"
#include "media/PeakFileStore.h"
#include "media/TagReader.h"
#include "state/ByteIO.h"
#include "state/StateTypes.h"
#include "state/ZorletStateMap.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// The fixture helpers hand out paths as std::string, while TagReader and Song take QString.
// fromStdString reads the bytes as UTF-8, so a name outside ASCII comes through unchanged.
QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Goes through UTF-8 on both sides, so texts such as "Tïtle" keep their letters. The byte array is
// a temporary that lives until the end of the full expression, which is long enough for fromUTF8
// to read it.
juce::String j(const QString& s)
{
    return juce::String::fromUTF8(s.toUtf8().constData());
}

struct Call
{
    char kind; // 'b' begin, 'u' update, 'e' end
    // The total for 'b', the amount done so far for 'u', and a plain 0 for 'e', which has nothing
    // to report.
    float value;
};

class RecordingWatcher : public IProgressWatcher
{
public:
    void begin(float total) override { calls.push_back({'b', total}); }
    void update(float done) override
    {
        // Recorded before the hook runs, so a hook that cancels the analysis still leaves this
        // update in the list.
        calls.push_back({'u', done});
        if (onUpdate)
            onUpdate();
    }
    void end() override { calls.push_back({'e', 0.0f}); }

    std::vector<Call> calls;
    // Runs inside update, that is, in the middle of buildZad. The cancel tests use it to make a
    // cancel land at a known point; left empty, updates are only recorded.
    std::function<void()> onUpdate;
};

// What an analysis block holds, read back with the bounds-checked helpers.
struct Block
{
    double tempo = 0.0;
    int32_t loopStart = 0, loopEnd = 0, cue = 0;
    // Starts at 0, while a fresh analysis stores -1 in each slot, so a slot that was never read
    // shows up as a wrong value in the tests.
    int32_t quickCues[5] = {};
    std::vector<float> overview;
};

// The block is little-endian: the tempo as a double at 0, loop start, loop end and cue at 8, 12
// and 16, five quick cues from 20, the overview's size in bytes at 40 and its floats from 44.
// Failed checks are recorded without stopping, so the caller still gets a Block, with zeros where
// nothing was read.
Block parse(const juce::MemoryBlock& data)
{
    Block b;
    const char* p = static_cast<const char*>(data.getData());
    const int64_t n = int64_t(data.getSize());
    EXPECT_TRUE(vyr::readLE(p, n, 0, b.tempo));
    vyr::readLE(p, n, 8, b.loopStart);
    vyr::readLE(p, n, 12, b.loopEnd);
    vyr::readLE(p, n, 16, b.cue);
    for (int i = 0; i < 5; ++i)
        vyr::readLE(p, n, 20 + 4 * i, b.quickCues[i]);
    int32_t bytes = 0;
    EXPECT_TRUE(vyr::readLE(p, n, 40, bytes));
    EXPECT_EQ(bytes % 4, 0);
    // The size has to match exactly, so both a cut-off overview and stray bytes at the end fail.
    // Four overview values give 16 + 44 = 60 bytes. This also covers the cue fields above, whose
    // reads are not checked one by one: they all lie below offset 44.
    EXPECT_EQ(int64_t(bytes) + 44, n);
    for (int i = 0; i < bytes / 4; ++i) {
        float v = 0.0f;
        vyr::readLE(p, n, 44 + 4 * i, v);
        b.overview.push_back(v);
    }
    return b;
}

// Gives each test a sound system and the peak file store. TearDown drops the store while the sound
// system still exists, since the fixture's members are destroyed only after it; the store pointer
// must not be used past that point.
class TagReaderAnalysisTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        system = std::make_unique<FModSystem>();
        store = &PeakFileStore::makeInstance();
    }
    void TearDown() override { PeakFileStore::deleteInstance(); }

    // The ending is added to the whole file name, not put in place of the old one: loop.flac gives
    // loop.flac.xml.
    static QString beatFile(const QString& track) { return track + ".xml"; }

    std::unique_ptr<FModSystem> system;
    PeakFileStore* store = nullptr;
};

} // namespace

TEST_F(TagReaderAnalysisTest, AnalysisOfA128BpmMp3WritesZadAndBeatFile)
{
    // 320 kbit/s: at 192 the codec's smearing of the hi-hats moves the
    // detector's estimate by up to 0.1 BPM.
    const QString path = q(tagged::loopCopy("MP3", 128.0, 20.0, "loop128.mp3", 320000));
    TagReader reader{vyr::ref_ptr<StateMap>(nullptr)};
    ASSERT_TRUE(reader.open(path, true, false));
    RecordingWatcher progress;
    ASSERT_TRUE(reader.buildZad(&progress));

    EXPECT_NEAR(reader.bpm(), 128.0, 0.05);
    // Field 4 is the tempo as text with one decimal. An estimate of 128.03 passes the check above
    // and still has to read "128.0" here.
    EXPECT_EQ(reader.getField(4), "128.0");

    TrackMetaData tags;
    // The result is the version of the analysis file, the same 11 that readAnalysis reports below,
    // and not a count of tags.
    EXPECT_EQ(store->readTags(j(path), tags), 11);
    EXPECT_EQ(tags[TrackMetaData::Bpm], "128.0");
    EXPECT_EQ(tags[TrackMetaData::Type], "MP3");
    EXPECT_EQ(tags[TrackMetaData::Artist], "loop128"); // no tags: the file name

    int version = 0;
    const Block block = parse(store->readAnalysis(j(path), version));
    EXPECT_EQ(version, 11);
    EXPECT_NEAR(block.tempo, 128.0, 0.05);
    EXPECT_EQ(block.loopStart, 0);
    EXPECT_EQ(block.loopEnd, reader.lengthSamples());
    EXPECT_EQ(block.cue, 0);
    for (int32_t cue : block.quickCues)
        EXPECT_EQ(cue, -1);
    // 20 s are 882000 frames. An MP3 encoder pads the start and the end, so the decoded length may
    // be off by some frames; this is why the other checks use lengthSamples and not the nominal
    // length.
    EXPECT_NEAR(reader.lengthSamples(), 20 * 44100, 2000);
    // Rounded up, because a last chunk of fewer than 256 frames still gets a value: 882000 frames
    // are 3445 whole chunks and a rest, so 3446 values.
    EXPECT_EQ(int(block.overview.size()), (reader.lengthSamples() + 255) / 256);
    float loudest = 0.0f;
    for (float v : block.overview)
        loudest = std::max(loudest, v);
    // An overview of the right size but filled with zeros would pass the check above; this one
    // catches it.
    EXPECT_GT(loudest, 0.05f);

    // The beat analysis loads again into a fresh detector.
    ASSERT_TRUE(QFileInfo::exists(beatFile(path)));
    vyr::ref_ptr<BeatAnalysisData> data(new BeatAnalysisData(20.0, 44100, 60, 250));
    // This detector has been fed no audio, so the tempo it reports afterwards can come only from
    // the file that load reads.
    vyr::ref_ptr<BeatDetector> detector(new BeatDetector(44100, reader.lengthSamples(), 5.0, data));
    ASSERT_TRUE(detector->load(path, false));
    EXPECT_NEAR(detector->getCurrentBpm(), 128.0, 0.05);
}

TEST_F(TagReaderAnalysisTest, ProgressArrivesBeginUpdatesEndAndRises)
{
    const QString path = q(tagged::loopCopy("FLAC16", 124.0, 8.0, "progress.flac"));
    TagReader reader{vyr::ref_ptr<StateMap>(nullptr)};
    ASSERT_TRUE(reader.open(path, true, false));
    RecordingWatcher progress;
    ASSERT_TRUE(reader.buildZad(&progress));

    const auto& calls = progress.calls;
    ASSERT_GE(calls.size(), 4u); // begin, two updates at least (8 s is more than one block), end
    EXPECT_EQ(calls.front().kind, 'b');
    EXPECT_EQ(calls.back().kind, 'e');
    const float total = calls.front().value;
    // Progress counts bytes of PCM, four to a frame as 16-bit stereo takes: 8 × 44100 × 4 =
    // 1411200. That is small enough for a float to hold exactly.
    EXPECT_FLOAT_EQ(total, float(8 * 44100 * 4));
    float last = 0.0f;
    // Leaves out the first and the last call, which are begin and end. Equal neighbours are
    // allowed, but the value must not fall, and the last update must reach the total, so a
    // progress bar ends up full.
    for (size_t i = 1; i + 1 < calls.size(); ++i) {
        EXPECT_EQ(calls[i].kind, 'u');
        EXPECT_GE(calls[i].value, last);
        last = calls[i].value;
    }
    EXPECT_FLOAT_EQ(last, total);
}

TEST_F(TagReaderAnalysisTest, CancelFromAnotherThreadWritesNothing)
{
    const QString path = q(tagged::loopCopy("FLAC16", 124.0, 8.0, "cancel.flac"));
    TagReader reader{vyr::ref_ptr<StateMap>(nullptr)};
    ASSERT_TRUE(reader.open(path, true, false));
    RecordingWatcher progress;
    progress.onUpdate = [&reader]() {
        // The thread is joined before update returns, so the cancel has been made by the time the
        // analysis goes on. That makes the outcome certain here, unlike in the racing test that
        // follows.
        std::thread other([&reader]() { EXPECT_TRUE(reader.cancelAnalysis()); });
        other.join();
    };
    EXPECT_FALSE(reader.buildZad(&progress));
    EXPECT_FALSE(QFileInfo::exists(songZadPath(path)));
    EXPECT_FALSE(QFileInfo::exists(beatFile(path)));
    EXPECT_EQ(reader.bpm(), 0.0);
    ASSERT_FALSE(progress.calls.empty());
    // A cancelled run does not call end, so a watcher cannot count on an end for every begin.
    EXPECT_NE(progress.calls.back().kind, 'e');
    ASSERT_TRUE(reader.beatDetector());
    EXPECT_TRUE(reader.beatDetector()->stopRequested.load());

    // The flag does not outlive the run: the next one completes.
    progress.onUpdate = nullptr;
    EXPECT_TRUE(reader.buildZad(&progress));
    EXPECT_TRUE(QFileInfo::exists(songZadPath(path)));
}

TEST_F(TagReaderAnalysisTest, CancelFromAnotherThreadWhileTheDetectorRunsStopsTheRun)
{
    const QString path = q(tagged::loopCopy("FLAC16", 124.0, 8.0, "cancel-race.flac"));
    TagReader reader{vyr::ref_ptr<StateMap>(nullptr)};
    ASSERT_TRUE(reader.open(path, true, false));
    // Cancels race with the run on another thread; whenever one lands, the
    // run either finished before it or wrote nothing.
    std::atomic<bool> running{true};
    // Calls cancelAnalysis over and over, from before the run starts until after it returns, so it
    // may hit any stage. Its result is not checked, since a cancel may well find nothing to stop.
    // The thread must be joined before the reader goes out of scope.
    std::thread canceller([&]() {
        while (running.load())
            reader.cancelAnalysis();
    });
    const bool finished = reader.buildZad(nullptr);
    running.store(false);
    canceller.join();
    // Either outcome is fine as long as the two agree: true with an analysis file, or false
    // without one.
    EXPECT_EQ(QFileInfo::exists(songZadPath(path)), finished);
}

TEST_F(TagReaderAnalysisTest, UserTextsSurviveReanalysis)
{
    const QString path = q(tagged::taggedCopy("MP3", "custom-keep.mp3", tagged::sampleTags()));
    SongPtr song(new Song("/FileSystem/", path));
    song->setArtist("Edited Artist");
    song->setTitle(QString::fromUtf8("Edited – Tïtle"));
    song->setCustom1("one");
    song->setCustom2("");
    song->setCustom3(QString::fromUtf8("drei ü"));
    song->setLength("2:30");
    // Puts the edited texts into the analysis file before any analysis has run, so buildZad meets
    // a file that already holds the user's values.
    writeSongToPeakFile(song);

    TagReader reader{vyr::ref_ptr<StateMap>(nullptr)};
    // The first run has to keep what writeSongToPeakFile stored, the second what the first run
    // wrote itself. A text that is lost or joined twice on rewriting shows up only in the second.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(reader.open(path, true, false));
        ASSERT_TRUE(reader.buildZad(nullptr));
        reader.close();
        ASSERT_TRUE(reader.open(path, false, false));
        EXPECT_EQ(reader.getField(0), "Edited Artist");
        EXPECT_EQ(reader.getField(1), QString::fromUtf8("Edited – Tïtle"));
        // No album was set on the song above, yet the field is filled: an empty stored text does
        // not hide the one from the track.
        EXPECT_EQ(reader.getField(2), QString::fromUtf8("Ünïcødé Sessions"));
        // The edited length "2:30" is 150 s, kept as 150000 ms, and is not replaced by the
        // measured length of the track.
        EXPECT_EQ(reader.getField(7), "150000");
        EXPECT_EQ(reader.getField(8), "one");
        EXPECT_EQ(reader.getField(9), "");
        // The empty text has to hold its place between the other two; if it were dropped, the
        // third text would move up into field 9.
        EXPECT_EQ(reader.getField(10), QString::fromUtf8("drei ü"));
        EXPECT_FALSE(reader.getField(4).isEmpty());
        reader.close();
    }
    // Without any stored texts the tag's comment is kept.
    const QString plain = q(tagged::taggedCopy("MP3", "comment-keep.mp3", tagged::sampleTags()));
    ASSERT_TRUE(reader.open(plain, true, false));
    ASSERT_TRUE(reader.buildZad(nullptr));
    TrackMetaData tags;
    store->readTags(j(plain), tags);
    EXPECT_EQ(tags[TrackMetaData::Comment], juce::String::fromUTF8("Ça va très bien"));
    EXPECT_EQ(tags[TrackMetaData::Year], "2011");
}

TEST_F(TagReaderAnalysisTest, OverviewIsTheChunkRmsOfEachChannel)
{
    // 1000 frames: three whole chunks and a last one of 232 frames.
    std::vector<int> left(1000), right(1000);
    // The left sign flips on every frame while the size stays fixed within a chunk, so its RMS is
    // 1000, 1010, 1020 and 1030 over 32768. The right channel sounds only in the last chunk, where
    // the stereo value is (1030 + 3000) / 2 = 2015 over 32768. Mixing the channels before taking
    // the RMS would give about 1586 instead.
    for (int i = 0; i < 1000; ++i) {
        left[size_t(i)] = (i % 2 ? 1 : -1) * (1000 + 10 * (i / 256));
        right[size_t(i)] = i < 768 ? 0 : 3000;
    }
    const QString stereo = q(tagged::pcmWav("overview-stereo.wav", {left, right}));
    const QString mono = q(tagged::pcmWav("overview-mono.wav", {left}));
    for (const QString& path : {stereo, mono}) {
        SCOPED_TRACE(path.toStdString());
        const bool isStereo = path == stereo;
        TagReader reader{vyr::ref_ptr<StateMap>(nullptr)};
        ASSERT_TRUE(reader.open(path, true, false));
        ASSERT_TRUE(reader.buildZad(nullptr));
        int version = 0;
        const Block block = parse(store->readAnalysis(j(path), version));
        ASSERT_EQ(block.overview.size(), 4u);
        for (int c = 0; c < 4; ++c) {
            // The last chunk runs from 768 to 999 and is divided by its own 232 frames. Dividing
            // by 256 would make it about 5 % too low.
            const int from = c * 256, n = std::min(256, 1000 - from);
            double l = 0.0, r = 0.0;
            for (int i = from; i < from + n; ++i) {
                const double a = left[size_t(i)] / 32768.0, b = right[size_t(i)] / 32768.0;
                l += a * a;
                r += b * b;
            }
            const double expected = isStereo ? (std::sqrt(l / n) + std::sqrt(r / n)) / 2 : std::sqrt(l / n);
            EXPECT_NEAR(block.overview[size_t(c)], expected, 1e-6) << c;
        }
    }
}

TEST_F(TagReaderAnalysisTest, FlacOfTwelveAndTwentyBitsIsAnalysedFrameByFrame)
{
    // A second of silence, then a second of a half-scale sine: the overview
    // shows where each frame landed.
    constexpr int kRate = 44100;
    constexpr int kFrames = 2 * kRate;
    for (int bits : {12, 20}) {
        SCOPED_TRACE(bits);
        std::vector<int32_t> channel(kFrames, 0);
        // The largest sample at this depth, 2047 for 12 bits and 524287 for 20. The sine is scaled
        // from it, so both depths must give the same overview once the decoded samples are scaled
        // rightly.
        const double full = std::ldexp(1.0, bits - 1) - 1.0;
        for (int i = kRate; i < kFrames; ++i)
            channel[size_t(i)] = int32_t(std::lround(0.5 * full * std::sin(2.0 * M_PI * 441.0 * i / kRate)));
        const QString path = q(fixtures::flacOfDepth("depth" + std::to_string(bits) + ".flac", bits, {channel, channel}));
        TagReader reader{vyr::ref_ptr<StateMap>(nullptr)};
        ASSERT_TRUE(reader.open(path, true, false));
        ASSERT_TRUE(reader.buildZad(nullptr));
        EXPECT_EQ(reader.lengthSamples(), kFrames);
        ASSERT_TRUE(reader.beatDetector());
        EXPECT_LE(reader.beatDetector()->framesProcessed(), kFrames);

        int version = 0;
        const Block block = parse(store->readAnalysis(j(path), version));
        ASSERT_EQ(int(block.overview.size()), (kFrames + 255) / 256);
        for (int c = 0; c < int(block.overview.size()); ++c) {
            // The chunk that holds both silence and sine is left unchecked: 44100 / 256 is 172.3,
            // so chunk 172 spans the change. The sine has a period of 100 frames, so a chunk does
            // not hold whole periods and its RMS strays a little from 0.354, hence the wide
            // tolerance.
            if (256 * (c + 1) <= kRate) {
                EXPECT_LT(block.overview[size_t(c)], 1e-4f) << "chunk " << c;
            } else if (256 * c >= kRate) {
                EXPECT_NEAR(block.overview[size_t(c)], 0.5 / std::sqrt(2.0), 0.05) << "chunk " << c;
            }
        }
    }
}

TEST_F(TagReaderAnalysisTest, ACancelledRunLeavesNoTempoOfTheTrackBefore)
{
    const QString first = q(tagged::loopCopy("FLAC16", 128.0, 8.0, "stale-first.flac"));
    const QString second = q(tagged::loopCopy("FLAC16", 124.0, 8.0, "stale-second.flac"));
    // The second track was seen before: its analysis file holds its texts.
    TrackMetaData tags;
    tags[TrackMetaData::Artist] = "Second";
    // Differs from the tempo of both loops, so the checks below can tell a stored value from one
    // that was analysed or left over from the first track.
    tags[TrackMetaData::Bpm] = "97.0";
    store->writeTags(j(second), tags);

    TagReader reader{vyr::ref_ptr<StateMap>(nullptr)};
    ASSERT_TRUE(reader.open(first, true, false));
    ASSERT_TRUE(reader.buildZad(nullptr));
    EXPECT_EQ(reader.getField(4), "128.0");

    ASSERT_TRUE(reader.open(second, true, false));
    EXPECT_EQ(reader.getField(4), "97.0");
    RecordingWatcher progress;
    progress.onUpdate = [&reader]() { reader.cancelAnalysis(); };
    EXPECT_FALSE(reader.buildZad(&progress));
    EXPECT_EQ(reader.getField(4), "97.0");
    // bpm() holds only what a finished run found, while field 4 goes on showing the stored text.
    // After a cancel the two differ, and neither may still say 128.
    EXPECT_EQ(reader.bpm(), 0.0);
    TrackMetaData stored;
    EXPECT_EQ(store->readTags(j(second), stored), 11);
    EXPECT_EQ(stored[TrackMetaData::Bpm], "97.0");
}

TEST_F(TagReaderAnalysisTest, ATrackWithoutAnyBeatIsStoredWithoutTempoOrGrid)
{
    const std::vector<int> silence(3 * 44100, 0);
    const QString path = q(tagged::pcmWav("no-beat.wav", {silence, silence}));
    TagReader reader{vyr::ref_ptr<StateMap>(nullptr)};
    ASSERT_TRUE(reader.open(path, true, false));
    // Finding no beat is not a failure: the run returns true and writes its files with an empty
    // tempo. songNeedsAnalysis relies on that to tell such a track from one never analysed.
    ASSERT_TRUE(reader.buildZad(nullptr));
    EXPECT_EQ(reader.bpm(), 0.0);
    EXPECT_EQ(reader.getField(4), "");

    TrackMetaData tags;
    EXPECT_EQ(store->readTags(j(path), tags), 11);
    EXPECT_EQ(tags[TrackMetaData::Bpm], "");
    int version = 0;
    EXPECT_EQ(parse(store->readAnalysis(j(path), version)).tempo, 0.0);

    // The beat file holds no tempo and no grid, so a deck gets none from it.
    ASSERT_TRUE(QFileInfo::exists(beatFile(path)));
    vyr::ref_ptr<BeatAnalysisData> data(new BeatAnalysisData(3.0, 44100, 60, 250));
    vyr::ref_ptr<BeatDetector> detector(new BeatDetector(44100, 3 * 44100, 5.0, data));
    LogCapture quiet;
    detector->load(path, false);
    // Zero and negative both count as no tempo. The result of load is left unchecked, since only
    // the state it leaves in the detector matters here.
    EXPECT_LE(detector->getCurrentBpm(), 0.0);
    EXPECT_TRUE(data->getCorrectedMap()->allPositions().empty());
}

TEST_F(TagReaderAnalysisTest, ATrackWithoutAnyBeatIsAnalysedAgainOnlyWhenItChangesOrIsAskedTo)
{
    const std::vector<int> silence(3 * 44100, 0);
    const QString path = q(tagged::pcmWav("no-beat-again.wav", {silence, silence}));
    SongPtr song(new Song("/FileSystem/", path));
    EXPECT_TRUE(songNeedsAnalysis(song, false));
    {
        TagReader reader{vyr::ref_ptr<StateMap>(nullptr)};
        ASSERT_TRUE(reader.open(path, true, false));
        ASSERT_TRUE(reader.buildZad(nullptr));
        EXPECT_EQ(reader.getField(4), "");
    }
    // Analysed, no beat found: the next scan or load leaves it.
    EXPECT_EQ(song->bpm(), "");
    EXPECT_FALSE(songNeedsAnalysis(song, false));
    EXPECT_TRUE(songNeedsAnalysis(song, true));

    // The track changed after its analysis: analysed again.
    QFile track(path);
    ASSERT_TRUE(track.open(QIODevice::ReadWrite));
    // Sets the track's time five seconds past that of its analysis file instead of waiting, which
    // is also more than a file system with coarse time stamps would round away.
    ASSERT_TRUE(track.setFileTime(QFileInfo(songZadPath(path)).lastModified().addSecs(5),
                                  QFileDevice::FileModificationTime));
    track.close();
    EXPECT_TRUE(songNeedsAnalysis(song, false));
}

TEST_F(TagReaderAnalysisTest, TracksThatCannotBeAnalysedWriteNothing)
{
    // Three channels.
    std::vector<int> ch(4000, 1000);
    const QString three = q(tagged::pcmWav("three.wav", {ch, ch, ch}));
    TagReader reader{vyr::ref_ptr<StateMap>(nullptr)};
    ASSERT_TRUE(reader.open(three, true, false));
    // The track opens, so it is buildZad that has to turn down the channel count, and it must do
    // so before writing anything.
    EXPECT_FALSE(reader.buildZad(nullptr));
    EXPECT_FALSE(QFileInfo::exists(songZadPath(three)));

    // Nothing open, and a track no decoder takes.
    TagReader idle{vyr::ref_ptr<StateMap>(nullptr)};
    EXPECT_FALSE(idle.buildZad(nullptr));
    const QString aiff = q(fixtures::copyOf("AIFF16", "no-pcm.aiff"));
    ASSERT_TRUE(idle.open(aiff, false, false));
    EXPECT_FALSE(idle.buildZad(nullptr));
    EXPECT_FALSE(QFileInfo::exists(songZadPath(aiff)));
}

TEST_F(TagReaderAnalysisTest, TagsOnlyReaderOpensForPcmBeforeAnalysing)
{
    const QString path = q(tagged::loopCopy("FLAC16", 128.0, 20.0, "reopen.flac"));
    TagReader reader{vyr::ref_ptr<StateMap>(nullptr)};
    // Opened for its tags only, so no PCM is at hand yet and buildZad has to open the audio
    // itself.
    ASSERT_TRUE(reader.open(path, false, false));
    EXPECT_EQ(reader.getField(7), "20000"); // TagLib
    ASSERT_TRUE(reader.buildZad(nullptr));
    EXPECT_NEAR(reader.bpm(), 128.0, 0.05);
    EXPECT_EQ(reader.getField(4), "128.0");
}

TEST_F(TagReaderAnalysisTest, WritingDisabledLeavesNoAnalysisFile)
{
    const QString path = q(tagged::loopCopy("FLAC16", 124.0, 8.0, "disabled.flac"));
    store->setWriteEnabled(false);
    TagReader reader{vyr::ref_ptr<StateMap>(nullptr)};
    ASSERT_TRUE(reader.open(path, true, false));
    // The result tells whether the analysis went through, not whether a file was written.
    EXPECT_TRUE(reader.buildZad(nullptr));
    EXPECT_FALSE(QFileInfo::exists(songZadPath(path)));
}

TEST_F(TagReaderAnalysisTest, LimitsComeFromTheStateMapOrTheDefaults)
{
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory());
    // The map gets the factory as a plain pointer. The factory is declared first, so it is
    // destroyed after the map.
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory.get(), nullptr));
    // The preferences as the preferences node makes them: 60 to 250 BPM in steps of 1.
    auto setBpm = [&map](const char* path, float bpm) {
        vyr::ref_ptr<Property> p;
        // The state holds a position from 0 to 1 across the 190 BPM between the ends: 100 BPM is
        // 40 / 190, about 0.21. Setting the same path again replaces the value, which the later
        // steps rely on.
        const float position = (bpm - 60.0f) / 190.0f;
        map->createProperty(p, path, makeNormalizedFloatState(position, position, 60.0f, 250.0f, 1.0f, "%.1f", 0), true);
    };
    auto setText = [&map](const char* path, const char* text) {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, path, makeStringState(text), true);
    };

    EXPECT_EQ(TagReader::readAnalysisLimits(nullptr).bpmLow, 60);
    TagReader::AnalysisLimits limits = TagReader::readAnalysisLimits(map.get());
    EXPECT_EQ(limits.bpmLow, 60); // no values yet
    EXPECT_EQ(limits.bpmHigh, 250);
    EXPECT_EQ(limits.variance, 5.0);

    setBpm("/Engine/Preferences/BPMLowLimit", 100.0f);
    setBpm("/Engine/Preferences/BPMHighLimit", 150.0f);
    // The text carries a C-style "f" at its end, which the reading must accept and still give 3.5.
    setText("/Constants/BpmDetectionVariance", "3.5f");
    limits = TagReader::readAnalysisLimits(map.get());
    EXPECT_EQ(limits.bpmLow, 100);
    EXPECT_EQ(limits.bpmHigh, 150);
    EXPECT_DOUBLE_EQ(limits.variance, 3.5);

    // A range the detector cannot use keeps the defaults.
    LogCapture log;
    // The upper limit is still 150, so the range is now upside down. Both limits fall back
    // together, not just the one that was changed. The range and the variance are each reported
    // once, which makes the two log lines counted below.
    setBpm("/Engine/Preferences/BPMLowLimit", 180.0f);
    setText("/Constants/BpmDetectionVariance", "none");
    limits = TagReader::readAnalysisLimits(map.get());
    EXPECT_EQ(limits.bpmLow, 60);
    EXPECT_EQ(limits.bpmHigh, 250);
    EXPECT_EQ(limits.variance, 5.0);
    EXPECT_EQ(log.count("unusable"), 2);

    // The analysis uses them: a 128 BPM loop read with the range 140 to 200 doubles.
    setBpm("/Engine/Preferences/BPMLowLimit", 140.0f);
    setBpm("/Engine/Preferences/BPMHighLimit", 200.0f);
    const QString path = q(tagged::loopCopy("FLAC16", 128.0, 20.0, "limits.flac"));
    TagReader reader(map);
    ASSERT_TRUE(reader.open(path, true, false));
    ASSERT_TRUE(reader.buildZad(nullptr));
    // 128 lies below the range, so the answer found with the default limits would fail here.
    EXPECT_GE(reader.bpm(), 140.0);
    EXPECT_LT(reader.bpm(), 200.0);
}

TEST_F(TagReaderAnalysisTest, SongTagsAreStoredInTheAnalysisFile)
{
    const QString path = q(fixtures::copyOf("WAV16", "song.wav"));
    struct Case
    {
        const char* length;
        const char* ms;
        const char* c1;
        const char* c2;
        const char* c3;
        const char* comment;
    };
    // Lengths become milliseconds: "1:02:03" is 3723 s, minutes may pass 59, and text that is no
    // time gives an empty field. The three custom texts are joined with "&/%": empty ones at the
    // end are dropped, earlier ones keep their place, and a line break turns into one space. Each
    // case overwrites the same file, so a value left over from the case before would show.
    const Case cases[] = {
        {"3:45", "225000", "a", "b", "c", "a&/%b&/%c"}, {"1:02:03", "3723000", "a", "", "c", "a&/%&/%c"},
        {"75:00", "4500000", "a", "b", "", "a&/%b"},   {"0:07", "7000", "a", "", "", "a"},
        {"", "", "", "", "c", "&/%&/%c"},              {"soon", "", "x\r\ny", "", "", "x y"},
        {"123:45", "7425000", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        SongPtr song(new Song("/Crates/", path));
        song->setArtist("Ar");
        song->setTitle(QString::fromUtf8("Tï"));
        song->setAlbum("Al");
        song->setTrack("4");
        song->setBpm("127.5");
        song->setKey("Gm");
        song->setGenre("Techno");
        song->setLength(c.length);
        song->setCustom1(c.c1);
        song->setCustom2(c.c2);
        song->setCustom3(c.c3);
        song->setType("WAV");
        song->setBitrate("1411");
        song->setYear("1999");
        song->setLabel("Lab");
        writeSongToPeakFile(song);
        TrackMetaData t;
        ASSERT_EQ(store->readTags(j(path), t), 11);
        const char* expected[13] = {"Ar", "Tï", "Al", "4", "127.5", "Gm", "Techno", c.ms, c.comment,
                                    "WAV", "1411", "1999", "Lab"};
        for (int i = 0; i < 13; ++i)
            EXPECT_EQ(t[i], juce::String::fromUTF8(expected[i])) << i;
    }
    // No song, or no path: nothing is written.
    const QString other = path + ".other.wav";
    writeSongToPeakFile(SongPtr());
    writeSongToPeakFile(SongPtr(new Song("/Crates/", "")));
    EXPECT_FALSE(QFileInfo::exists(songZadPath(other)));
}

TEST_F(TagReaderAnalysisTest, SongNeedsAnalysisWithoutFileOrTempo)
{
    const QString path = q(fixtures::copyOf("WAV16", "needs.wav"));
    SongPtr song(new Song("/FileSystem/", path));
    EXPECT_TRUE(songNeedsAnalysis(song, false)); // no analysis file
    song->setBpm("120.0");
    // A tempo on the song is not enough while the analysis file is missing.
    EXPECT_TRUE(songNeedsAnalysis(song, false));
    EXPECT_EQ(songZadPath(path), path + ".zad");
    // One byte is no real analysis, but for a song that has a tempo the file only needs to exist.
    mediatest::writeBytes(juce::File(j(songZadPath(path))), "x");
    EXPECT_FALSE(songNeedsAnalysis(song, false));
    EXPECT_TRUE(songNeedsAnalysis(song, true));
    song->setBpm("");
    // Without a tempo the file has to hold a finished analysis. This one does not, unlike the file
    // of the beatless track tested above, which is left alone.
    EXPECT_TRUE(songNeedsAnalysis(song, false)); // file but no tempo
    // A null song also answers true, so a caller must check the pointer itself before using the
    // song.
    EXPECT_TRUE(songNeedsAnalysis(SongPtr(), false));
}

TEST_F(TagReaderAnalysisTest, PlaylistIsWrittenAsUtf8)
{
    SongPtr a(new Song("/Crates/", QString::fromUtf8("/music/Ümlaut/東京.mp3")));
    a->setLength("3:45");
    a->setArtist(QString::fromUtf8("Björk"));
    a->setTitle(QString::fromUtf8("Jóga"));
    SongPtr b(new Song("/Crates/", "/music/b.flac"));
    b->setLength("1:02:03");
    b->setArtist("B");
    b->setTitle("Bee");
    mediatest::TempFolder folder;
    const QString path = QString::fromUtf8(folder.path("list.m3u").toRawUTF8());
    TagReader reader{vyr::ref_ptr<StateMap>(nullptr)};
    // The null entry stands between two songs to show that it is skipped and does not end the
    // list.
    ASSERT_TRUE(reader.writeM3UPlaylist(path, {a, SongPtr(), b}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The length is written as the song's own text, not turned into seconds, and names outside
    // ASCII stay as UTF-8.
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              QString::fromUtf8("#EXTM3U\n\n#EXTINF:3:45,Björk - Jóga\n/music/Ümlaut/東京.mp3\n"
                                "#EXTINF:1:02:03,B - Bee\n/music/b.flac\n"));
    // The path runs through the playlist just written, which is a file and not a folder, so it
    // cannot be opened and the call must return false.
    EXPECT_FALSE(reader.writeM3UPlaylist(path + "/no/such/folder/x.m3u", {a}));
}
