/*
 * Checks how a Snapshot reads and writes its XML file, with the built-in snap files as known
 * input. A typical test builds a SnapshotRig, gets a Snapshot from it, calls readFile or
 * writeFile, and then looks at two results: the values held by the modules and the on/off leaves
 * found through the rig. Altered copies of built-in files are written to a temporary folder first,
 * so the originals are only ever read. The Snapshot pointers come from the rig and are never
 * deleted by the tests.
 */
#include "SnapshotRig.h"
#include "tests/support/DropPrivileges.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

using mastertest::MasterRig;
using snapshottest::SnapshotRig;

namespace {

// Has to equal the rev attribute of the built-in files, because readFile turns down a file whose
// rev differs from the version passed in.
const QString Version = QStringLiteral("1.0.0");

// Returns empty bytes when the file can't be opened, so a caller can't tell a missing file from an
// empty one.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// WriteOnly truncates, so one path can be used again with shorter content. A short write counts as
// failure, and f closes on return, which lets the code under test open the complete file next.
bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The macro must expand to a string literal, since it is joined to "/snap%1" at compile time.
// builtIn(24) gives the path ending in /snap24.
QString builtIn(int n)
{
    return QStringLiteral(VESKLIN_BUILTIN_SNAPSHOTS "/snap%1").arg(n);
}

// Every stored value of the snapshot, in file order.
std::vector<float> storedOf(const Snapshot* s)
{
    std::vector<float> out;
    for (const auto& m : s->modules())
        out.insert(out.end(), m->storedValues().begin(), m->storedValues().end());
    return out;
}

// Relies on units() and storedValues() running in parallel: the value at index i belongs to the
// unit at index i. An unknown path records a failure without stopping the test and returns -1,
// which lies outside the 0 to 1 range of the values compared here.
float storedAt(const Snapshot* s, const std::string& path)
{
    for (const auto& m : s->modules())
        for (size_t i = 0; i < m->units().size(); ++i)
            if (m->units()[i]->path() == path)
                return m->storedValues()[i];
    ADD_FAILURE() << "no unit " << path;
    return -1;
}

} // namespace

TEST(SnapshotFileTest, BuiltInFileReadAndWrittenBackGivesItsBytesWithoutEnablesAndCarriageReturns)
{
    SnapshotRig r("5", 5);
    Snapshot* s = r.snapshot("S", {}, {});
    ASSERT_TRUE(s->readFile(builtIn(24), Version));
    EXPECT_FLOAT_EQ(storedAt(s, "/Engine/Deck2/Mixer/EqHigh"), 0.516667f);
    EXPECT_FLOAT_EQ(storedAt(s, "/Engine/Deck2/Mixer/EqGain"), 0.420833f);
    EXPECT_EQ(storedOf(s).size(), 163u);

    QTemporaryDir dir;
    const QString out = dir.filePath("snap25");
    ASSERT_TRUE(s->writeFile(out, Version));
    // Line ends are converted first because the two enable patterns end in a bare newline and
    // would not match text that still has carriage returns. The enables are then taken out, as
    // writeFile writes values only. What is left must match byte for byte, which also pins element
    // order, indentation and number format.
    QByteArray expected = readAll(builtIn(24));
    expected.replace("\r\n", "\n");
    expected.replace("    <enable name=\"FX\"/>\n", "");
    expected.replace("    <enable name=\"DeckC\"/>\n", "");
    const QByteArray written = readAll(out);
    EXPECT_EQ(written, expected);
    // The leading newline and four spaces make this count only elements that start their own line,
    // one for each of the 163 stored values.
    EXPECT_EQ(written.count("\n    <snap name=\""), 163);
    EXPECT_TRUE(written.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Snapshot rev=\"1.0.0\">\n"));
}

TEST(SnapshotFileTest, BuiltInFileSwitchesOnItsEnablesOnly)
{
    SnapshotRig r("5", 5);
    // The two files differ in their deck: snap1 enables DeckB and snap2 enables DeckC, while both
    // enable FX. Reading them into two snapshots of one rig also shows that the enables of one
    // don't turn up in the other.
    for (int n : {1, 2}) {
        Snapshot* s = r.snapshot(n == 1 ? "A" : "B", {}, {});
        ASSERT_TRUE(s->readFile(builtIn(n), Version));
        EXPECT_TRUE(MasterRig::isOn(r.leafOf(s, "FX")));
        EXPECT_EQ(MasterRig::isOn(r.leafOf(s, "DeckB")), n == 1);
        EXPECT_EQ(MasterRig::isOn(r.leafOf(s, "DeckC")), n == 2);
        for (const char* off : {"Key", "EqKills", "EqKnobs", "Gain", "Volume", "Crossfader", "DeckA", "DeckD"})
            EXPECT_FALSE(MasterRig::isOn(r.leafOf(s, off))) << off;
    }
}

TEST(SnapshotFileTest, RoundTripKeepsSixSignificantDigits)
{
    SnapshotRig r("5", 5);
    Snapshot* a = r.snapshot("A", {}, {});
    Snapshot* b = r.snapshot("B", {}, {});
    // A fixed seed repeats the same values on each run of a build, so a failing index can be
    // looked at again.
    std::mt19937 rng(60);
    std::uniform_real_distribution<float> any(0.0f, 1.0f);
    for (const auto& m : a->modules())
        for (size_t i = 0; i < m->storedValues().size(); ++i)
            m->setStoredValue(i, i % 7 == 0 ? 1e-7f * float(i) : any(rng));
    QTemporaryDir dir;
    ASSERT_TRUE(a->writeFile(dir.filePath("a"), Version));
    ASSERT_TRUE(b->readFile(dir.filePath("a"), Version));
    const std::vector<float> va = storedOf(a), vb = storedOf(b);
    // Pins the count first, so that the loop below can't pass by comparing nothing.
    ASSERT_EQ(va.size(), 163u);
    ASSERT_EQ(va.size(), vb.size());
    // The tolerance is relative. Rounding to six significant digits shifts a value by at most 5e-6
    // of its size, which fits within 1e-5. For a stored 0 the tolerance is 0 too, so zero has to
    // come back exactly.
    for (size_t i = 0; i < va.size(); ++i)
        EXPECT_NEAR(vb[i], va[i], std::fabs(va[i]) * 1e-5) << i;
}

TEST(SnapshotFileTest, ShuffledOrderOtherTagsAndCrLfReadAlike)
{
    SnapshotRig r("5", 5);
    Snapshot* a = r.snapshot("A", {}, {});
    ASSERT_TRUE(a->readFile(builtIn(9), Version));
    const std::vector<float> want = storedOf(a);
    QByteArray plain = readAll(builtIn(9));
    plain.replace("\r\n", "\n");
    // The final newline gives split an empty last item. The four items dropped below are therefore
    // the XML declaration, the root's opening tag, its closing tag and that empty item: a file
    // with ten elements splits into 14 items and leaves a body of ten.
    QList<QByteArray> lines = plain.split('\n');
    // Lines 2.. up to the closing root are the elements.
    QList<QByteArray> body = lines.mid(2, lines.size() - 4);
    std::mt19937 rng(9);
    std::shuffle(body.begin(), body.end(), rng);
    QByteArray shuffled = lines[0] + "\n" + lines[1] + "\n" + body.join("\n") + "\n</Snapshot>\n";
    // Only the element name changes here, so the values must be found by their attributes and not
    // by the tag.
    QByteArray otherTag = plain;
    otherTag.replace("<snap ", "<value ");
    QByteArray oneLine = plain;
    oneLine.replace("\n", "");
    // The first variant is the untouched file, carriage returns included. The others start from
    // the copy with plain newlines.
    const QByteArray variants[] = {readAll(builtIn(9)), plain, shuffled, otherTag, oneLine};
    QTemporaryDir dir;
    int n = 0;
    for (const QByteArray& bytes : variants) {
        Snapshot* b = r.snapshot(QByteArray("B" + QByteArray::number(n)).constData(), {}, {});
        // The counter moves on here, after the snapshot has been named. B0 therefore reads file
        // "0", but the messages below call it variant 1.
        const QString path = dir.filePath(QString::number(n++));
        ASSERT_TRUE(writeAll(path, bytes));
        ASSERT_TRUE(b->readFile(path, Version)) << n;
        // Exact float comparison is right here, because every variant carries the same number text
        // and must parse to the same bits.
        EXPECT_EQ(storedOf(b), want) << "variant " << n;
        EXPECT_TRUE(MasterRig::isOn(r.leafOf(b, "DeckB"))) << n;
    }
}

TEST(SnapshotFileTest, FourSlotSnapshotReadsAFiveSlotFile)
{
    // With "4" the snapshot holds 139 values against 163 with "5", so 24 entries of the file have
    // no unit to go to. They must be passed over without failing the read or shifting the values
    // after them.
    SnapshotRig r("4", 5);
    Snapshot* s = r.snapshot("S", {}, {});
    ASSERT_TRUE(s->readFile(builtIn(24), Version));
    EXPECT_EQ(storedOf(s).size(), 139u);
    EXPECT_FLOAT_EQ(storedAt(s, "/Engine/Deck3/Mixer/FXRack/FX4/Effect"), 0.384615f);
    EXPECT_FLOAT_EQ(storedAt(s, "/Engine/Deck3/Mixer/FXRack/FX2/ParamKnob"), 0.608f);
    EXPECT_FLOAT_EQ(storedAt(s, "/Engine/Master/CrossfaderCurve"), 0.5f);
}

TEST(SnapshotFileTest, HostileFilesAreRefusedOrReadSafely)
{
    QByteArray good = readAll(builtIn(1));
    good.replace("\r\n", "\n");
    QByteArray otherRev = good;
    otherRev.replace("rev=\"1.0.0\"", "rev=\"2.0\"");
    QByteArray otherRoot = good;
    otherRoot.replace("<Snapshot rev", "<Settings rev").replace("</Snapshot>", "</Settings>");
    // The 5,242,880 filler bytes sit in an XML comment inside the root, so the document stays well
    // formed and its size is the only reason to refuse it.
    QByteArray huge = good;
    huge.replace("</Snapshot>", "<!--" + QByteArray(5 << 20, 'x') + "--></Snapshot>");
    // Covers text that is no number, a NaN, a negative infinity and a missing value attribute. All
    // four must end as 0, not as the 0.5 of the built-in file.
    QByteArray oddValues = good;
    oddValues.replace("\"/Engine/Deck1/Deck/Key\" value=\"0.5\"", "\"/Engine/Deck1/Deck/Key\" value=\"abc\"")
        .replace("\"/Engine/Deck1/Mixer/EqHigh\" value=\"0.5\"", "\"/Engine/Deck1/Mixer/EqHigh\" value=\"nan\"")
        .replace("\"/Engine/Deck1/Mixer/EqMid\" value=\"0.5\"", "\"/Engine/Deck1/Mixer/EqMid\" value=\"-inf\"")
        .replace("\"/Engine/Deck1/Mixer/EqLow\" value=\"0.5\"", "\"/Engine/Deck1/Mixer/EqLow\"");
    // Takes the FX enable away and puts in names that a file may not switch on, a DeckD enable
    // nested one level down, and an enable with no name. DeckD must still be found, while
    // ActiveState, Learn and Latch stay off.
    QByteArray enables = good;
    enables.replace("<enable name=\"FX\"/>",
                    "<enable name=\"ActiveState\"/><enable name=\"Learn\"/><enable name=\"Latch\"/>"
                    "<x><enable name=\"DeckD\"/></x><enable/>");

    // Denied is a parsed file with the wrong rev or root: it sets FileMissing and locks Active.
    // Refused is one that can't be parsed or is too big: it only logs a warning. Both make
    // readFile return false and leave the stored values alone.
    enum Expect { Denied, Refused, Read };
    struct Case
    {
        const char* what;
        QByteArray bytes;
        Expect expect;
    };
    // The binary case passes its length because the leading zero byte would otherwise end the
    // string at once. The 13 bytes are three control bytes, the nine characters of "<Snapshot" and
    // the literal's closing zero.
    const Case cases[] = {
        {"other rev", otherRev, Denied},   {"other root", otherRoot, Denied},
        {"truncated", good.left(good.size() / 2), Refused},
        {"empty", QByteArray(), Refused},  {"5 MiB", huge, Refused},
        {"binary", QByteArray("\0\1\2<Snapshot", 13), Refused},
        {"odd values", oddValues, Read},   {"enables", enables, Read},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        // A new rig for each case keeps FileMissing or Active from carrying over from the case
        // before.
        SnapshotRig r("5", 5);
        Snapshot* s = r.snapshot("S", {}, {});
        const std::vector<float> before = storedOf(s);
        const QString path = dir.filePath(c.what);
        ASSERT_TRUE(writeAll(path, c.bytes));
        // Created right before the read, so the warnings counted below come from this case alone.
        LogCapture warnings;
        EXPECT_EQ(s->readFile(path, Version), c.expect == Read) << c.what;
        EXPECT_EQ(MasterRig::isOn(r.leafOf(s, "FileMissing")), c.expect == Denied) << c.what;
        EXPECT_EQ(MasterRig::editable(r.leafOf(s, "Active")), c.expect != Denied) << c.what;
        if (c.expect != Read) {
            EXPECT_EQ(storedOf(s), before) << c.what;
        }
        if (c.expect == Denied) {
            // Has to stop the test on a wrong count, as the next lines index entries 0 to 2.
            ASSERT_EQ(warnings.of(QtWarningMsg).size(), 3) << c.what;
            EXPECT_EQ(warnings.of(QtWarningMsg)[0], "Snapshot denied the File due to version mismatch. FileName: " + path);
            EXPECT_TRUE(warnings.of(QtWarningMsg)[1].startsWith("File Version: ")) << c.what;
            EXPECT_EQ(warnings.of(QtWarningMsg)[2], "Application Version: 1.0.0");
        } else if (c.expect == Refused) {
            EXPECT_TRUE(!warnings.of(QtWarningMsg).isEmpty() && warnings.of(QtWarningMsg)[0].contains(path)) << c.what;
        }
        if (c.bytes == oddValues) {
            for (const char* leaf : {"Deck/Key", "Mixer/EqHigh", "Mixer/EqMid", "Mixer/EqLow"})
                EXPECT_EQ(storedAt(s, std::string("/Engine/Deck1/") + leaf), 0.0f) << leaf;
        }
        if (c.bytes == enables) {
            EXPECT_FALSE(MasterRig::isOn(r.leafOf(s, "ActiveState")));
            EXPECT_FALSE(MasterRig::isOn(r.leafOf(s, "Learn")));
            EXPECT_FALSE(MasterRig::isOn(r.leafOf(s, "Latch")));
            EXPECT_TRUE(MasterRig::isOn(r.leafOf(s, "DeckB")));
            EXPECT_TRUE(MasterRig::isOn(r.leafOf(s, "DeckD")));
            EXPECT_FALSE(MasterRig::isOn(r.leafOf(s, "FX")));
        }
    }
}

TEST(SnapshotFileTest, RandomInputLeavesOnlyFiniteValues)
{
    QByteArray good = readAll(builtIn(17));
    SnapshotRig r("5", 5);
    // One snapshot takes all 400 rounds, so a bad value left by one read would also show in later
    // ones.
    Snapshot* s = r.snapshot("S", {}, {});
    QTemporaryDir dir;
    const QString path = dir.filePath("fuzz");
    std::mt19937 rng(6060);
    const char alphabet[] = "<>/=\" \r\n\t&;!?-abnfxvalueSnapshot0123456789.eE+";
    for (int round = 0; round < 400; ++round) {
        QByteArray bytes = good;
        const int edits = 1 + int(rng() % 40);
        // Stops once the removals have emptied the data, because the modulo by size below would
        // then divide by zero.
        for (int e = 0; e < edits && !bytes.isEmpty(); ++e) {
            const int at = int(rng() % unsigned(bytes.size()));
            switch (rng() % 4) {
            case 0: bytes[at] = char(rng() % 256); break;
            // The minus 1 leaves out the literal's closing zero byte.
            case 1: bytes[at] = alphabet[rng() % (sizeof(alphabet) - 1)]; break;
            // Removes up to 63 bytes. QByteArray cuts the length at the end of the data, so no
            // bounds check is needed.
            case 2: bytes.remove(at, int(rng() % 64)); break;
            default: bytes.insert(at, bytes.mid(int(rng() % unsigned(bytes.size())), int(rng() % 64))); break;
            }
        }
        ASSERT_TRUE(writeAll(path, bytes));
        // The result is ignored on purpose: some edits leave a readable file and others don't, and
        // the stored values must be finite either way.
        s->readFile(path, Version);
        for (float v : storedOf(s))
            ASSERT_TRUE(std::isfinite(v)) << "round " << round;
    }
}

TEST(SnapshotFileTest, FailedWriteLeavesNoFileAndAnOldFileWhole)
{
    SnapshotRig r("5", 5);
    Snapshot* s = r.snapshot("S", {}, {});
    QTemporaryDir dir;
    const QString existing = dir.filePath("old");
    ASSERT_TRUE(writeAll(existing, "keep"));
    const std::string folder = dir.path().toStdString();
    // Without write permission on the folder, no entry can be created or replaced in it. Root is
    // not bound by these bits, which is why the writes run through runUnprivileged.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    // The body returns the first broken expectation as text, or an empty string when all hold, and
    // the result is checked after the permissions are restored.
    const std::string failed = testsupport::runUnprivileged({folder}, [&]() -> std::string {
        if (s->writeFile(QString::fromStdString(folder + "/new"), Version))
            return "written into a read-only folder";
        if (s->writeFile(QString::fromStdString(folder + "/old"), Version))
            return "replaced a file in a read-only folder";
        if (QFile::exists(QString::fromStdString(folder + "/new")))
            return "left a file";
        return "";
    });
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(failed, "");
    EXPECT_EQ(readAll(existing), "keep");
    // Listing the folder, and not just testing for "new", also shows a stray file under some other
    // name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"old"});
    EXPECT_FALSE(s->writeFile(dir.filePath("no/such/folder/x"), Version));
}

TEST(SnapshotFileTest, SnapshotFileTestAcceptsOnlyWellFormedFilesOfTheVersion)
{
    QByteArray good = readAll(builtIn(3));
    QByteArray otherRev = good;
    otherRev.replace("rev=\"1.0.0\"", "rev=\"1.0.1\"");
    QByteArray otherRoot = good;
    otherRoot.replace("<Snapshot rev", "<Snap rev").replace("</Snapshot>", "</Snap>");
    struct Case
    {
        const char* name;
        QByteArray bytes;
        bool snapshot;
    };
    // The spaces added in "too large" come after the root, where XML allows white space, so only
    // the size limit can turn that file down.
    const Case cases[] = {
        {"good", good, true},
        {"other rev", otherRev, false},
        {"other root", otherRoot, false},
        {"truncated", good.left(100), false},
        {"text", "not xml at all", false},
        {"too large", good + QByteArray(Snapshot::MaxFileSize, ' '), false},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(writeAll(path, c.bytes));
        EXPECT_EQ(Snapshot::isSnapshotFile(path, Version), c.snapshot) << c.name;
    }
    EXPECT_FALSE(Snapshot::isSnapshotFile(dir.filePath("absent"), Version));
    // A folder is an existing path that can't be read as a file, and the answer must be a plain
    // false.
    EXPECT_FALSE(Snapshot::isSnapshotFile(dir.path(), Version));
}
