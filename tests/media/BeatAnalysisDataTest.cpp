/*
 * Checks how an analysis is written to the XML file beside its track and read back, from the exact
 * bytes to files that must be refused. Several tests save the object sampleData() fills, then load
 * the file, whole or edited, into an object from makeData() and compare its getters. The replaced
 * operator new records the largest request while g_trackAllocations is set, which the test of
 * hostile files does around its call to load(). That test also compares snapshot() before and
 * after, so a refused file must leave the object as it was.
 */
#include "media/BeatAnalysisData.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstdlib>
#include <new>

// The hostile-file tests measure the largest single allocation made through
// operator new while a file loads: the containers sized by counts read from
// the file. Replacing the global operator new is program-wide, so it only
// records while a test asks it to.
namespace {
std::atomic<bool> g_trackAllocations{false};
std::atomic<size_t> g_largestAllocation{0};
} // namespace

// Serves the whole test program, so it keeps the usual contract: a request for 0 bytes still gets
// a block, because malloc(0) may return null and would look like a failure, and a failed malloc
// throws. Memory taken straight from malloc does not pass here and is not recorded.
void* operator new(std::size_t size)
{
    if (g_trackAllocations.load(std::memory_order_relaxed)) {
        size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
        // Raises the maximum without a lock. When another thread changes the value first, the
        // failed exchange reloads seen, and the loop ends once size is stored or is no longer the
        // larger. With 100 stored, a request for 64 changes nothing and one for 300 replaces it.
        while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
        }
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Blocks from the operator new above come from malloc, so they must go back through free.
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// At 1000 frames a second a frame position reads as milliseconds: 500 is half a second into the
// track.
constexpr int kRate = 1000;

// The default limits give a tempo table of four entries, index 0 to 3, where index 1 is 121 BPM.
vyr::ref_ptr<BeatAnalysisData> makeData(double seconds = 3.0, int minimum = 120, int maximum = 123)
{
    return vyr::ref_ptr<BeatAnalysisData>(new BeatAnalysisData(seconds, kRate, minimum, maximum));
}

// A small analysis with every kind of value in it.
vyr::ref_ptr<BeatAnalysisData> sampleData()
{
    vyr::ref_ptr<BeatAnalysisData> data = makeData();
    data->setBpm(121.5);
    // Copies the tempo set just before, so it has to come after setBpm(); the file then shows
    // 121.5 for both.
    data->rememberInitialTempo();
    data->setPhaseOffset(1e-05);
    data->setOriginalPhase(12);
    data->setBeatPhaseOffset(1);
    data->rememberBeatPhaseOffset();
    // The strength is split between the two neighbouring whole tempi: 121.25 gives three quarters
    // of 2.0, which is 1.5, to 121 and the remaining 0.5 to 122.
    data->bpmMap().addStrength(121.25, 2.0);
    data->bpmMap().setBpmTableValue(3, 9.0);  // the maximum's entry: never written
    data->getRawMap()->add(0, 9.0, 1);        // at frame 0: never written
    data->getRawMap()->add(500, 1.25, 3);
    data->getRawMap()->add(1500, 127.5, 5);
    // For these beats the second argument ends up in the file as Type and the third as Index,
    // while the raw map writes them as Energy and BeatType.
    data->getBackMap()->add(12, 1.0, 0);
    data->getBackMap()->add(506, -1.0, 1);
    // save() writes the corrected map, so the beats added to the back map need this swap to reach
    // the file.
    data->swapCorrectedMaps();
    return data;
}

// A missing file and an empty one both give an empty array, so a caller that compares two results
// must first make sure one of them is not empty.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Everything the object holds, as the file would hold it.
QByteArray snapshot(const BeatAnalysisData& data, const QString& folder)
{
    // The path is stored inside the file, so one fixed name keeps two snapshots comparable. It
    // differs from the track's name so that the file under test is not overwritten.
    const QString witness = folder + "/witness.mp3";
    if (!data.save(witness))
        return QByteArray();
    return readAll(BeatAnalysisData::analysisFilePath(witness));
}

} // namespace

class BeatAnalysisDataTest : public testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so the tests do not see one another's files.
    QTemporaryDir dir;
    // An ampersand cannot stand as it is in XML, so saving under this name also exercises the
    // escaping.
    QString track() const { return dir.path() + "/Track One & Co.mp3"; }
    QString file() const { return track() + ".xml"; }
};

TEST_F(BeatAnalysisDataTest, FileLiesBesideTheTrack)
{
    // The suffix is added after .mp3 and does not replace it, so tracks that differ only in their
    // extension get separate files.
    EXPECT_EQ(BeatAnalysisData::analysisFilePath("/music/a/Track.mp3"), QString("/music/a/Track.mp3.xml"));
}

TEST_F(BeatAnalysisDataTest, SavedBytesAreExactlyTheFormat)
{
    ASSERT_TRUE(sampleData()->save(track()));
    const QString escaped = QString(file()).replace("&", "&amp;");
    // Order, spelling and the lack of white space are all compared. The attribute holds the path
    // of the XML file, not of the track, and is put in at run time because the folder is a
    // temporary one.
    const QByteArray expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<BeatAnalysisData Filename=\"" + escaped.toUtf8() + "\">"
        "<BasicData><Bpm>121.5</Bpm><BpmMin>120</BpmMin><BpmMax>123</BpmMax><DefinedTempo>0</DefinedTempo>"
        "<InitialTempo>121.5</InitialTempo><CurrentFirstBeatPostition>0</CurrentFirstBeatPostition>"
        "<DefinedFirstBarPosition>-1</DefinedFirstBarPosition><PhaseOffset>1e-05</PhaseOffset>"
        "<OriginalPhase>12</OriginalPhase><BeatPhaseOffset>1</BeatPhaseOffset>"
        "<OriginalBeatPhaseOffset>1</OriginalBeatPhaseOffset></BasicData>"
        "<BpmMap>"
        "<BpmMapItem><Number>120</Number><Strength>0</Strength></BpmMapItem>"
        "<BpmMapItem><Number>121</Number><Strength>1.5</Strength></BpmMapItem>"
        "<BpmMapItem><Number>122</Number><Strength>0.5</Strength></BpmMapItem>"
        "</BpmMap>"
        "<RawBeatMap>"
        "<Beat><Position>500</Position><Energy>1.25</Energy><BeatType>3</BeatType></Beat>"
        "<Beat><Position>1500</Position><Energy>127.5</Energy><BeatType>5</BeatType></Beat>"
        "<NumOfBeats>2</NumOfBeats></RawBeatMap>"
        "<CorrectedBeatMap>"
        "<Beat><Position>12</Position><Type>1</Type><Index>0</Index></Beat>"
        "<Beat><Position>506</Position><Type>-1</Type><Index>1</Index></Beat>"
        "<NumOfBeats>2</NumOfBeats></CorrectedBeatMap>"
        "</BeatAnalysisData>";
    EXPECT_EQ(readAll(file()).toStdString(), expected.toStdString());
}

TEST_F(BeatAnalysisDataTest, RoundTripRestoresEverythingThatWasWritten)
{
    vyr::ref_ptr<BeatAnalysisData> original = sampleData();
    // sampleData() leaves these three at 0, -1 and 0, which a loader that skipped them would also
    // show.
    original->setDefinedTempo(125.25);
    original->setDefinedFirstBarPosition(345);
    original->setCurrentFirstBeatPostition(77);
    ASSERT_TRUE(original->save(track()));
    const QByteArray written = readAll(file());

    vyr::ref_ptr<BeatAnalysisData> loaded = makeData();
    ASSERT_TRUE(loaded->load(track(), false));
    EXPECT_DOUBLE_EQ(loaded->getBpm(), 121.5);
    EXPECT_DOUBLE_EQ(loaded->getDefinedTempo(), 125.25);
    EXPECT_DOUBLE_EQ(loaded->getInitialTempo(), 121.5);
    EXPECT_EQ(loaded->getCurrentFirstBeatPostition(), 77);
    EXPECT_EQ(loaded->getDefinedFirstBarPosition(), 345);
    EXPECT_DOUBLE_EQ(loaded->getPhaseOffset(), 1e-05);
    EXPECT_EQ(loaded->getOriginalPhase(), 12);
    EXPECT_EQ(loaded->getBeatPhaseOffset(), 1);
    EXPECT_EQ(loaded->getOriginalBeatPhaseOffset(), 1);
    EXPECT_EQ(loaded->getRawMap()->allPositions(), std::vector<int>({500, 1500}));
    EXPECT_EQ(loaded->getCorrectedMap()->allPositions(), std::vector<int>({12, 506}));
    EXPECT_TRUE(loaded->getCorrectedMap()->isComplete());
    EXPECT_EQ(loaded->getCorrectedMap()->indexedPosition(1), 506);
    EXPECT_TRUE(loaded->getBackMap()->allPositions().empty());
    // The maximum's strength is not in the file, and reads back as 0.
    EXPECT_EQ(loaded->bpmMap().getBpmTableValue(3), 0.0);
    EXPECT_EQ(loaded->bpmMap().getBpmTableValue(1), 1.5);

    // Saved again, the file is the same to the byte.
    ASSERT_TRUE(loaded->save(track()));
    EXPECT_EQ(readAll(file()), written);
}

TEST_F(BeatAnalysisDataTest, NeverAnalysedTrackSavesButDoesNotLoad)
{
    vyr::ref_ptr<BeatAnalysisData> data = makeData();
    ASSERT_TRUE(data->save(track()));
    // A tempo of -1 means there is none yet. save() writes it, but load() refuses a file that
    // holds it.
    EXPECT_TRUE(readAll(file()).contains("<Bpm>-1</Bpm>"));
    vyr::ref_ptr<BeatAnalysisData> again = makeData();
    LogCapture log;
    EXPECT_FALSE(again->load(track(), false));
    EXPECT_DOUBLE_EQ(again->getBpm(), -1.0);
}

TEST_F(BeatAnalysisDataTest, InitialTempoIsFilledInUnlessKept)
{
    // No initial tempo in the file.
    vyr::ref_ptr<BeatAnalysisData> source = makeData();
    source->setBpm(130.0);
    ASSERT_TRUE(source->save(track()));
    vyr::ref_ptr<BeatAnalysisData> filled = makeData();
    ASSERT_TRUE(filled->load(track(), false));
    EXPECT_DOUBLE_EQ(filled->getInitialTempo(), 130.0);
    vyr::ref_ptr<BeatAnalysisData> kept = makeData();
    // With true the 0 from the file is left alone; with false, as above, the file's tempo of 130
    // takes its place.
    ASSERT_TRUE(kept->load(track(), true));
    EXPECT_DOUBLE_EQ(kept->getInitialTempo(), 0.0);
}

TEST_F(BeatAnalysisDataTest, LoadingWithTheSameLimitsAddsToTheTable)
{
    ASSERT_TRUE(sampleData()->save(track()));
    vyr::ref_ptr<BeatAnalysisData> data = makeData();
    data->bpmMap().addStrength(121.0, 1.0);
    ASSERT_TRUE(data->load(track(), false));
    // The 1.0 given above and the 1.5 from the file add up, because both tables run from 120 to
    // 123.
    EXPECT_DOUBLE_EQ(data->bpmMap().getBpmTableValue(1), 2.5);

    // Other limits replace the table.
    vyr::ref_ptr<BeatAnalysisData> other = makeData(3.0, 60, 250);
    other->bpmMap().addStrength(200.0, 1.0);
    ASSERT_TRUE(other->load(track(), false));
    EXPECT_EQ(other->bpmMap().getMinBpm(), 120);
    // The new table spans 123 - 120 + 1 = 4 entries, and the strength put at 200 is gone with the
    // old one.
    EXPECT_EQ(other->bpmMap().tableSize(), 4);
    EXPECT_DOUBLE_EQ(other->bpmMap().getBpmTableValue(1), 1.5);
}

TEST_F(BeatAnalysisDataTest, FileOfAMovedTrackIsRefused)
{
    ASSERT_TRUE(sampleData()->save(track()));
    const QString moved = dir.path() + "/moved.mp3";
    // The copy still names the first track's path in its Filename attribute, and this mismatch
    // makes load() refuse it.
    ASSERT_TRUE(QFile::copy(file(), moved + ".xml"));
    vyr::ref_ptr<BeatAnalysisData> data = makeData();
    LogCapture log;
    EXPECT_FALSE(data->load(moved, false));
    EXPECT_DOUBLE_EQ(data->getBpm(), -1.0);
    EXPECT_FALSE(data->load(dir.path() + "/missing.mp3", false));
}

TEST_F(BeatAnalysisDataTest, SavingReplacesTheWholeOldFile)
{
    // The old file is far longer than the new one, so bytes left over from it would show in both
    // the ending and the size.
    ASSERT_TRUE(writeAll(file(), QByteArray(100000, 'x')));
    ASSERT_TRUE(sampleData()->save(track()));
    const QByteArray bytes = readAll(file());
    EXPECT_TRUE(bytes.endsWith("</BeatAnalysisData>"));
    EXPECT_LT(bytes.size(), 2000);
    EXPECT_FALSE(makeData()->save(dir.path() + "/no/such/folder/track.mp3"));
}

TEST_F(BeatAnalysisDataTest, HostileFilesAreRefusedWithoutLargeAllocations)
{
    ASSERT_TRUE(sampleData()->save(track()));
    const QByteArray good = readAll(file());
    // Replaces every occurrence in a copy of the good file. If a pattern were no longer part of
    // the format, the bytes would stay valid, load() would succeed and the case would fail, so a
    // stale edit is noticed.
    auto edit = [&good](const char* from, const QByteArray& to) {
        QByteArray b = good;
        return b.replace(from, to);
    };
    // The 41 beats go in front of the two already there. Their positions, 1 to 41, lie inside the
    // track, which leaves their number as the reason to refuse.
    QByteArray manyBeats = "<RawBeatMap>";
    for (int i = 0; i < 41; ++i)  // a 3-second track holds 40
        manyBeats += "<Beat><Position>" + QByteArray::number(1 + i) + "</Position><Energy>1</Energy><BeatType>1</BeatType></Beat>";
    QByteArray manyItems = "<BpmMap>";
    for (int i = 0; i < 5; ++i)  // the range 120 to 123 has 4 entries
        manyItems += "<BpmMapItem><Number>121</Number><Strength>1</Strength></BpmMapItem>";
    // Each entity from b to g repeats the one before it ten times, so g stands for a million
    // copies of a. The text is short; its size appears when a parser expands it.
    const QByteArray bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]>";

    struct Case { const char* name; QByteArray bytes; };
    // The good file has 11 basic values, so one fewer and one more are both tried. The oversized
    // case pads a readable number with 2 MiB of spaces.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"not xml", "BeatAnalysisData 128"},
        {"truncated", good.left(good.size() / 2)},
        {"truncated at the end", good.left(good.size() - 3)},
        {"wrong file name", edit("Track One", "Track Two")},
        {"huge range", edit("<BpmMax>123</BpmMax>", "<BpmMax>2000000000</BpmMax>")},
        {"huge range as double", edit("<BpmMax>123</BpmMax>", "<BpmMax>1e300</BpmMax>")},
        {"negative range", edit("<BpmMin>120</BpmMin>", "<BpmMin>-2000000000</BpmMin>")},
        {"empty range", edit("<BpmMax>123</BpmMax>", "<BpmMax>120</BpmMax>")},
        {"tempo not a number", edit("<Bpm>121.5</Bpm>", "<Bpm>nan</Bpm>")},
        {"tempo infinite", edit("<Bpm>121.5</Bpm>", "<Bpm>inf</Bpm>")},
        {"tempo zero", edit("<Bpm>121.5</Bpm>", "<Bpm>0</Bpm>")},
        {"tempo text", edit("<Bpm>121.5</Bpm>", "<Bpm>fast</Bpm>")},
        {"integer with a fraction", edit("<BeatPhaseOffset>1</BeatPhaseOffset>", "<BeatPhaseOffset>1.5</BeatPhaseOffset>")},
        {"position beyond int", edit("<Position>500</Position>", "<Position>99999999999</Position>")},
        {"ten basic values", edit("<PhaseOffset>1e-05</PhaseOffset>", "")},
        {"twelve basic values", edit("<PhaseOffset>", "<Extra>1</Extra><PhaseOffset>")},
        {"more beats than the track holds", edit("<RawBeatMap>", manyBeats)},
        {"more BPM items than the range", edit("<BpmMap>", manyItems)},
        {"foreign element in the BPM map", edit("<BpmMap>", "<BpmMap><Beat/>")},
        {"element after the beat maps", edit("</CorrectedBeatMap>", "</CorrectedBeatMap><More/>")},
        {"second root", good + "<BeatAnalysisData/>"},
        {"oversized", edit("<Bpm>121.5</Bpm>", "<Bpm>121.5" + QByteArray(1 << 21, ' ') + "</Bpm>")},
        {"entity expansion", bomb + "<r Filename=\"&g;\">&g;</r>"},
    };

    vyr::ref_ptr<BeatAnalysisData> data = makeData();
    // Gives the object contents of its own, so that a load which stored some values before
    // refusing the file would change the snapshot.
    data->setBpm(99.0);
    data->getRawMap()->add(700, 2.0, 1);
    const QByteArray before = snapshot(*data, dir.path());
    ASSERT_FALSE(before.isEmpty());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeAll(file(), c.bytes));
        bool loaded = true;
        {
            LogCapture log;
            // The maximum is reset before recording starts, and recording stops before the checks,
            // since they allocate too and would blur the result.
            g_largestAllocation.store(0);
            g_trackAllocations.store(true);
            loaded = data->load(track(), false);
            g_trackAllocations.store(false);
        }
        EXPECT_FALSE(loaded);
        // The limit is 1 MiB. A table sized from a BpmMax of 2000000000 would be far above it.
        EXPECT_LT(g_largestAllocation.load(), size_t(1) << 20);
        EXPECT_EQ(snapshot(*data, dir.path()), before);
    }

    // The unedited file still loads into the same object.
    ASSERT_TRUE(writeAll(file(), good));
    EXPECT_TRUE(data->load(track(), false));
    EXPECT_DOUBLE_EQ(data->getBpm(), 121.5);
}
