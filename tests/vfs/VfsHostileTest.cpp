// Damaged and hostile containers: refused whole, without a crash, and never
// serving a byte outside a file's own data.
#include "AllocationCounter.h"
#include "VfsTestSupport.h"
#include "vfs/tools/VfsbWriter.h"

#include "vfs/vyrVfs.h"
#include "vfs/vyrVfsFile.h"
#include "vfs/vyrVfsFileProxy.h"
#include "vfs/vyrVfsIndex.h"

#include <QFile>

#include <climits>
#include <functional>
#include <random>

namespace {

// A small valid container with nested folders, several files and a second
// level, so that damage can land in every kind of record.
VfsbWriter sampleWriter()
{
    // Tests below depend on this shape: two top-level folders, so that a patched count of 3 is one
    // too many, and files in both Default and Night, so that one list can be pointed at the
    // other's records.
    VfsbWriter w;
    w.addFile("Devices/KnownDevices.xml", "<KnownDevices/>");
    w.addFile("Skins/Default/main.qml", "import QtQuick 2.0\nItem {}\n");
    w.addFile("Skins/Default/Svg/knob.svg", "<svg width='10'/>");
    w.addFile("Skins/Night/main.qml", "Rectangle {}");
    w.addDir("Skins/Empty");
    return w;
}

// Tests hand over raw bytes: load() for containers that may be valid, expectRefused() for those
// that must not be. Both go through checkServes(), so whatever a container still offers is
// compared with the bytes it came from.
class VfsHostileTest : public VfsTest
{
protected:
    // Writes bytes, reads them as a container and checks everything it serves.
    vyr::ref_ptr<vyrVfsFile> load(const QByteArray& bytes)
    {
        EXPECT_TRUE(VfsbWriter::writeBytes(path("h.vfsb"), bytes));
        vyr::ref_ptr<vyrVfsFile> c(new vyrVfsFile(path("h.vfsb")));
        // For a refused container the tree should be empty, and the walk then has nothing to
        // check. A fatal failure inside leaves only the helper, so load() still returns the
        // container.
        checkServes(*c, bytes);
        return c;
    }

    // Every name is a plain segment, every file lies inside the container,
    // and a full read gives exactly the file's own (unscrambled) bytes.
    void checkServes(const vyrVfsFile& c, const QByteArray& bytes)
    {
        // A std::function, because the lambda calls itself for each sub-folder.
        std::function<void(const vyrVfsFile::vyrVfsDirEntry&, int)> walk =
            [&](const vyrVfsFile::vyrVfsDirEntry& dir, int depth) {
                // The root is depth 0, so a folder at depth maxDepth is still allowed, which
                // agrees with the limit tried in NestingIsLimited.
                ASSERT_LE(depth, vyrVfsFile::maxDepth);
                for (const auto& d : dir.dirs) {
                    checkName(d.name);
                    walk(d, depth + 1);
                }
                for (const auto& f : dir.files) {
                    checkName(f.name);
                    // An offset or size of -1 means no data and counts as 0 here, while the proxy
                    // below receives the stored values unchanged.
                    const int64_t offset = f.offset == -1 ? 0 : f.offset;
                    const int64_t size = f.size == -1 ? 0 : f.size;
                    ASSERT_GE(offset, 0);
                    ASSERT_GE(size, 0);
                    // The sum is formed in 64 bits; in 32 bits a size of INT_MAX plus an offset
                    // would turn negative and pass.
                    ASSERT_LE(offset + size, bytes.size());
                    // Built from the record itself and not by name, so a file is checked even when
                    // another one of the same name would hide it from a look-up.
                    vyrVfsFileProxy p(&c, f.offset, f.size);
                    ASSERT_TRUE(p.open());
                    QByteArray got;
                    // 13 does not divide the key length of 38, so reads cross the point where the
                    // key starts again: the third covers bytes 26 to 38, and byte 38 uses key[0].
                    char buf[13];
                    for (int64_t n; (n = p.read(buf, sizeof buf)) > 0;)
                        got.append(buf, int(n));
                    // The expected bytes are cut straight from the container and unscrambled in
                    // one call, so the proxy's handling of positions between reads is tested
                    // against a single pass.
                    QByteArray expected = bytes.mid(int(offset), int(size));
                    if (c.isScrambled())
                        vyrVfsFile::scramble(expected.data(), expected.size(), 0);
                    ASSERT_EQ(got, expected);
                }
            };
        walk(c.root(), 0);
    }

    static void checkName(const QString& name)
    {
        EXPECT_FALSE(name.isEmpty());
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
        EXPECT_FALSE(name.contains('/')) << name.toStdString();
    }

    void expectRefused(const QByteArray& bytes, const char* what)
    {
        // The capture must exist before load(), since the warnings come while the container is
        // being constructed.
        LogCapture log;
        auto c = load(bytes);
        EXPECT_FALSE(c->isValid()) << what;
        EXPECT_TRUE(c->root().dirs.empty()) << what;
        EXPECT_TRUE(log.has(QtWarningMsg, "Found corrupt vfsb")) << what;
        EXPECT_TRUE(log.has(QtWarningMsg, path("h.vfsb"))) << what;
    }
};

int64_t nameLength(const QString& path)
{
    // Without a slash lastIndexOf() gives -1, and the + 1 makes that the whole path. UTF-8 bytes
    // are counted, not characters, because the result is used to step over the stored name:
    // "Skins/Default" gives 7.
    return path.mid(path.lastIndexOf('/') + 1).toUtf8().size();
}

// A chain of folders nested as deep as allowed, each counting as many
// sub-folders as the rest of the file could hold, in a file padded to size:
// only the first sub-folder of each exists, so the container is refused, but
// a reader that sizes each list from its count before reading it allocates
// the counts of every level at once.
QByteArray amplifyingContainer(int32_t size)
{
    QByteArray bytes("vfsb", 4);
    bytes.append(QByteArray(16, '\0'));
    bytes.append("vfsi", 4);
    bytes.append(QByteArray(4, '\0'));
    // The count follows the 4-byte tag, 16 header bytes and the 4-byte index tag, so it lies at 24
    // and the first record at 28.
    VfsbWriter::patchInt32(bytes, 24, 1); // one top-level folder
    // A folder record with a one-letter name: name length, name and four int32 fields, 21 bytes in
    // all.
    constexpr int32_t record = 4 + 1 + 16;
    for (int level = 0; level < vyrVfsFile::maxDepth; ++level) {
        const int32_t at = int32_t(bytes.size());
        const bool last = level + 1 == vyrVfsFile::maxDepth;
        // Each folder's list starts right behind its own record, so the chain runs forward without
        // gaps: 28, 49, 70 and so on.
        const int32_t children = at + record;
        QByteArray r(record, '\0');
        VfsbWriter::patchInt32(r, 0, 1);
        r[4] = 'd';
        VfsbWriter::patchInt32(r, 5, last ? -1 : children);
        // The largest count that still fits between the list and the end of the file, so a range
        // check on one list alone accepts it. For 1 MiB the first level claims (1048576 - 49) / 21
        // = 49929 sub-folders.
        VfsbWriter::patchInt32(r, 9, last ? 0 : (size - children) / record);
        VfsbWriter::patchInt32(r, 13, -1);
        VfsbWriter::patchInt32(r, 17, 0);
        bytes.append(r);
    }
    // The size has to exceed the 28 bytes before the first record plus 21 for each level, or
    // nothing is left to pad.
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

} // namespace

TEST_F(VfsHostileTest, TheSampleContainerIsValid)
{
    VfsbWriter::Layout layout;
    // The refusals in the other tests mean something only if the undamaged sample is accepted.
    auto c = load(sampleWriter().build(VfsbWriter::Scrambled, &layout));
    EXPECT_TRUE(c->isValid());
    EXPECT_EQ(c->root().dirs.size(), 2u);
}

TEST_F(VfsHostileTest, EveryTruncationIsRefused)
{
    const QByteArray full = sampleWriter().build(VfsbWriter::Plain);
    LogCapture quiet;
    // Runs from the empty file to one byte short; the full length is left out because it is valid.
    for (int length = 0; length < full.size(); ++length) {
        auto c = load(full.left(length));
        EXPECT_FALSE(c->isValid()) << length;
        EXPECT_TRUE(c->root().dirs.empty()) << length;
    }
}

TEST_F(VfsHostileTest, BadCountsOffsetsAndSizesAreRefused)
{
    VfsbWriter::Layout layout;
    const QByteArray good = sampleWriter().build(VfsbWriter::Plain, &layout);
    const int64_t skins = layout.record.value("Skins");
    // The fields start behind the name length and the name. In a folder record they lie at + 0, +
    // 4, + 8 and + 12 in the order given here; a file record has only the first two.
    const int64_t skinsFields = skins + 4 + nameLength("Skins"); // sub offset, sub count, file offset, file count
    const int64_t defaults = layout.record.value("Skins/Default");
    const int64_t defaultFields = defaults + 4 + nameLength("Default");
    const int64_t mainQml = layout.record.value("Skins/Default/main.qml");
    const int64_t mainFields = mainQml + 4 + nameLength("main.qml"); // data offset, data size
    const int64_t night = layout.record.value("Skins/Night");
    const int64_t nightFields = night + 4 + nameLength("Night");

    struct Case { const char* what; int64_t at; int32_t value; };
    // Each case changes one int32 of a valid container. Offset 24 is the top-level count and 28
    // the first record. Pointing a list at 28 or at its own folder would have a reader that merely
    // checks ranges descend again and again. The shared run of file records has no cycle and is in
    // range, yet is refused too.
    const Case cases[] = {
        {"top-level count far beyond the file", 24, INT_MAX},
        {"negative top-level count", 24, -1},
        {"top-level count one too many", 24, 3},
        {"sub-folder count far beyond the file", skinsFields + 4, 0x10000000},
        {"negative sub-folder count", skinsFields + 4, -5},
        {"file count far beyond the file", defaultFields + 12, INT_MAX},
        {"sub-folder offset into the header", skinsFields, 4},
        {"sub-folder offset past the end", skinsFields, good.size() + 100},
        {"negative sub-folder offset", skinsFields, -2},
        {"sub-folders counted without an offset", skinsFields, -1},
        {"cycle: a folder's sub-folders are its own record", skinsFields, int32_t(skins)},
        {"cycle: a deeper folder points back to the top level", defaultFields, 28},
        {"two folders share one run of file records", nightFields + 8,
         int32_t(layout.record.value("Skins/Default/main.qml"))},
        {"data offset past the end", mainFields, good.size()},
        {"data size past the end", mainFields + 4, good.size()},
        {"data offset and size overflow together", mainFields + 4, INT_MAX},
        {"negative data offset", mainFields, -7},
        {"negative data size", mainFields + 4, -2},
        {"name length beyond the file", mainQml, INT_MAX},
        {"negative name length", mainQml, -3},
        {"name length of zero", skins, 0},
        {"name length covering the next record", skins, 40},
    };
    for (const Case& k : cases) {
        // A fresh copy for each case keeps the damage from adding up, so a refusal belongs to the
        // one value named.
        QByteArray bytes = good;
        VfsbWriter::patchInt32(bytes, k.at, k.value);
        expectRefused(bytes, k.what);
    }

    QByteArray minusOne = good; // offset -1 holds nothing, so a size is a lie
    VfsbWriter::patchInt32(minusOne, mainFields, -1);
    // The size field keeps the real data length. With -1 there as well, the record would describe
    // an empty file and be accepted.
    expectRefused(minusOne, "offset -1 with a size");
}

TEST_F(VfsHostileTest, NamesThatAreNotPlainSegmentsAreRefused)
{
    // Lengths are given where a zero byte is inside. As a name ends at its first zero, the third
    // becomes empty and the fourth becomes "..", so the check has to look at the shortened name.
    const QByteArray names[] = {"..", ".", QByteArray("\0..", 3), QByteArray("..\0x", 4), "a/b", "../../etc",
                                "/abs"};
    for (const QByteArray& name : names) {
        for (bool asFolder : {false, true}) {
            VfsbWriter w = sampleWriter();
            if (asFolder)
                w.addRawDir("Skins", name);
            else
                w.addRawFile("Skins/Default", name, "payload");
            expectRefused(w.build(VfsbWriter::Plain), name.constData());
        }
    }
    VfsbWriter top;
    top.addRawDir("", "..");
    expectRefused(top.build(VfsbWriter::Plain), "top-level ..");
}

TEST_F(VfsHostileTest, NestingIsLimited)
{
    // Builds a chain d0/d1/... of the given number of folders with one file in the last. The file
    // itself does not count as a level, so maxDepth folders are accepted and one more is not.
    auto nested = [](int levels) {
        QStringList parts;
        for (int i = 0; i < levels; ++i)
            parts << QString("d%1").arg(i);
        VfsbWriter w;
        w.addFile(parts.join('/') + "/leaf.txt", "deep");
        return w.build(VfsbWriter::Plain);
    };
    auto ok = load(nested(vyrVfsFile::maxDepth));
    EXPECT_TRUE(ok->isValid());
    expectRefused(nested(vyrVfsFile::maxDepth + 1), "one level too deep");
}

TEST_F(VfsHostileTest, ABadContainerIsSkippedAndTheOthersStillLoad)
{
    VfsbWriter a, c;
    a.addFile("Devices/KnownDevices.xml", "from a");
    c.addFile("Skins/Default/main.qml", "from c");
    ASSERT_TRUE(a.writeTo(path("a.vfsb"), VfsbWriter::Plain));
    ASSERT_TRUE(c.writeTo(path("c.vfsb"), VfsbWriter::Scrambled));
    QByteArray bad = sampleWriter().build(VfsbWriter::Plain);
    VfsbWriter::patchInt32(bad, 24, INT_MAX);
    // By name the bad container comes between the two good ones, so the scan has to go on past it
    // to reach c.vfsb.
    ASSERT_TRUE(VfsbWriter::writeBytes(path("b.vfsb"), bad));

    LogCapture log;
    vyr::ref_ptr<vyrVfs> vfs(new vyrVfs);
    ASSERT_TRUE(vfs->addPath(folder().toUtf8()));
    EXPECT_TRUE(log.has(QtWarningMsg, path("b.vfsb")));
    // Just one warning: the good containers add none, and the bad one is reported once.
    EXPECT_EQ(log.count(QtWarningMsg), 1);
    EXPECT_EQ(vfs->entryType("Devices/KnownDevices.xml"), vyrVfs::FileEntry);
    EXPECT_EQ(vfs->entryType("Skins/Default/main.qml"), vyrVfs::FileEntry);
    EXPECT_EQ(vfs->entryType("Skins/Night"), vyrVfs::NoEntry); // nothing of b
}

TEST_F(VfsHostileTest, RandomMutationsNeverCrashOrServeForeignBytes)
{
    VfsbWriter::Layout layout;
    const QByteArray plain = sampleWriter().build(VfsbWriter::Plain, &layout);
    const QByteArray scrambled = sampleWriter().build(VfsbWriter::Scrambled);
    // The fixed seed repeats the same edits on every run with the same standard library, so the
    // traced round number is enough to find a failure again.
    std::mt19937 rng(12345);
    // Gives 0 to n - 1. For n below 1 the distribution's upper bound would be under its lower one,
    // which is not allowed, so 0 is returned without drawing.
    auto pick = [&](int n) { return n <= 1 ? 0 : int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    // Values at the edges of the format: -1 for nothing, 4 behind the container tag, 20 the index
    // tag, 28 the first record, and the int32 limits. Adding 16 to 0x7ffffff0 already overflows 32
    // bits.
    const int32_t interesting[] = {-1, 0, 1, 4, 20, 28, INT_MAX, INT_MIN, -2, 0x7ffffff0};

    LogCapture quiet;
    int valid = 0;
    for (int round = 0; round < 1500; ++round) {
        QByteArray bytes = (round & 1) ? scrambled : plain;
        const int edits = 1 + pick(4);
        for (int e = 0; e < edits; ++e) {
            switch (pick(5)) {
            case 0: // flip a byte
                bytes[pick(bytes.size())] = char(pick(256));
                break;
            case 1: // an interesting int32 anywhere in the index
                // The - 4 keeps the whole int32 in front of the first file's data.
                VfsbWriter::patchInt32(bytes, pick(int(layout.data.first()) - 4),
                                       interesting[pick(int(sizeof interesting / sizeof *interesting))]);
                break;
            case 2: // a random offset-like value
                // Gives -32 to size + 31, so values just outside either end of the container occur
                // along with plausible offsets.
                VfsbWriter::patchInt32(bytes, pick(int(layout.data.first()) - 4), pick(bytes.size() + 64) - 32);
                break;
            case 3: // truncate
                bytes.truncate(pick(bytes.size() + 1));
                break;
            default: // insert junk
                // One to eight equal bytes move everything behind them, so stored offsets beyond
                // that point are off by as much.
                bytes.insert(pick(bytes.size() + 1), QByteArray(1 + pick(8), char(pick(256))));
                break;
            }
            // Outside the switch, so this ends the edits of the round; the shortened bytes are
            // still loaded below.
            if (bytes.size() < 8)
                break;
        }
        SCOPED_TRACE(round);
        auto c = load(bytes);
        valid += c->isValid();
        // A fatal failure inside load() does not leave this function, so it is asked for here to
        // stop at the first bad round.
        if (::testing::Test::HasFatalFailure())
            return;
        // Merged look-ups on whatever survived stay inside the tree.
        auto index = std::make_shared<vyrVfsIndex>();
        vyrVfsIndex::merge(index->root, c->root(), c.get(), QString());
        EXPECT_EQ(index->findDir(index->root, ".."), nullptr);
    }
    EXPECT_GT(valid, 0); // some mutations leave a usable container
}

TEST_F(VfsHostileTest, ContainersNeverAllocateMoreThanASmallMultipleOfTheirSize)
{
    VfsbWriter dense; // many small records: the most a valid container can make of its bytes
    // 4000 files in seven folders with one data byte each, so nearly the whole container is
    // records and the index is as large as possible for its bytes.
    for (int i = 0; i < 4000; ++i)
        dense.addFile(QString("d%1/f%2").arg(i % 7).arg(i), "x");
    struct Case
    {
        const char* what;
        QByteArray bytes;
        bool valid;
    };
    const Case cases[] = {
        {"nested counts of a 1 MiB file", amplifyingContainer(1 << 20), false},
        {"nested counts of a 64 KiB file", amplifyingContainer(1 << 16), false},
        {"thousands of small files", dense.build(VfsbWriter::Plain), true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(VfsbWriter::writeBytes(path("h.vfsb"), c.bytes));
        LogCapture log;
        int64_t peak = 0;
        {
            // The bytes are written and the log is set up before the scope opens, so the peak
            // covers the reading alone. It is taken while the container is still alive.
            AllocationCounter::Scope scope;
            vyr::ref_ptr<vyrVfsFile> container(new vyrVfsFile(path("h.vfsb")));
            EXPECT_EQ(container->isValid(), c.valid) << c.what;
            peak = scope.peakBytes();
        }
        // The fixed 65536 leaves room for costs that do not grow with the file: 1114112 bytes for
        // the 64 KiB container. Reserving the claimed counts of every level would grow with the
        // depth as well.
        EXPECT_LT(peak, 16 * int64_t(c.bytes.size()) + 65536) << c.what << ": " << peak << " bytes for a file of "
                                                              << c.bytes.size();
        if (!c.valid) {
            EXPECT_TRUE(log.has(QtWarningMsg, "Found corrupt vfsb")) << c.what;
        }
    }
}
