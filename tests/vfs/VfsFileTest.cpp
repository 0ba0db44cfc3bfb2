// Container layout, scrambling and the container's own look-ups.
#include "VfsTestSupport.h"
#include "vfs/tools/VfsbWriter.h"

#include "vfs/vyrVfsFile.h"
#include "vfs/vyrVfsFileProxy.h"

#include <QFile>

#include <memory>

namespace {

// As 7 shares no factor with 256, 256 consecutive indexes give every byte value once: 3, 10, 17
// and so on, with index 37 wrapping to 6. Neighbouring bytes differ, so data read from a shifted
// offset do not compare equal.
QByteArray allByteValues(int length)
{
    QByteArray b(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        b[i] = char((i * 7 + 3) & 0xff);
    return b;
}

// Reads from the current position until read() returns 0 or less. An error therefore ends the loop
// just as the end of the file does, and shows up as a short result in the caller's comparison. The
// proxy must already be open.
QByteArray readAll(vyrVfsFileProxy& p, int chunk)
{
    QByteArray out;
    QByteArray buf(chunk, '\0');
    for (;;) {
        const int64_t n = p.read(buf.data(), chunk);
        if (n <= 0)
            break;
        out.append(buf.constData(), int(n));
    }
    return out;
}

class VfsFileTest : public VfsTest
{
protected:
    // A failed write is only recorded and the reader is built all the same, so callers check
    // isValid() themselves. With the default name, a second call in one test writes to the same
    // path as the first.
    vyr::ref_ptr<vyrVfsFile> open(const VfsbWriter& w, VfsbWriter::Mode mode, const QString& name = "c.vfsb",
                                  VfsbWriter::Layout* layout = nullptr)
    {
        EXPECT_TRUE(w.writeTo(path(name), mode, layout));
        return vyr::ref_ptr<vyrVfsFile>(new vyrVfsFile(path(name)));
    }
};

} // namespace

TEST_F(VfsFileTest, EveryStoredByteComesBackInBothModes)
{
    VfsbWriter w;
    const QByteArray xml = "<KnownDevices><Device name=\"x\"/></KnownDevices>";
    const QByteArray binary = allByteValues(1000);
    w.addFile("Devices/KnownDevices.xml", xml);
    w.addFile("Skins/Default/Svg/knob.bin", binary);
    for (auto mode : {VfsbWriter::Plain, VfsbWriter::Scrambled}) {
        SCOPED_TRACE(mode);
        auto c = open(w, mode);
        ASSERT_TRUE(c->isValid());
        EXPECT_EQ(c->isScrambled(), mode == VfsbWriter::Scrambled);
        for (const auto& entry : {qMakePair(QString("Devices/KnownDevices.xml"), xml),
                                  qMakePair(QString("Skins/Default/Svg/knob.bin"), binary)}) {
            std::unique_ptr<vyrVfsFileProxy> p = c->createFileProxy(entry.first);
            ASSERT_TRUE(p);
            ASSERT_TRUE(p->open());
            EXPECT_EQ(p->size(), entry.second.size());
            EXPECT_EQ(readAll(*p, 4096), entry.second);
        }
    }
}

TEST_F(VfsFileTest, ScrambledDataAreThePlainBytesCombinedWithTheKeyByFilePosition)
{
    const QByteArray& key = vyrVfsFile::key();
    // The literal 38 below relies on this length; with another key size the comparisons would
    // mislead, so the test stops here.
    ASSERT_EQ(key.size(), 38);
    VfsbWriter w;
    // 120 bytes use the key three times over (114 bytes) and six bytes more, so the wrap-around is
    // covered.
    const QByteArray one = allByteValues(120);
    const QByteArray two = QByteArray(50, 'A');
    w.addFile("Data/one.bin", one);
    w.addFile("Data/two.bin", two);
    VfsbWriter::Layout layout;
    const QByteArray stored = w.build(VfsbWriter::Scrambled, &layout);

    // Written independently of the reader's helper: stored = plain ^ key[k % 38].
    const int64_t at1 = layout.data.value("Data/one.bin");
    for (int k = 0; k < one.size(); ++k)
        ASSERT_EQ(char(stored[int(at1 + k)]), char(one[k] ^ key[k % 38])) << k;
    EXPECT_EQ(char(stored[int(at1 + 38)]), char(one[38] ^ key[0]));
    // The key starts again with every file, wherever its data lie.
    const int64_t at2 = layout.data.value("Data/two.bin");
    EXPECT_NE(at1, at2);
    EXPECT_EQ(char(stored[int(at2)]), char('A' ^ key[0]));

    ASSERT_TRUE(VfsbWriter::writeBytes(path("c.vfsb"), stored));
    vyr::ref_ptr<vyrVfsFile> c(new vyrVfsFile(path("c.vfsb")));
    auto p = c->createFileProxy("Data/one.bin");
    ASSERT_TRUE(p && p->open());
    // 100 % 38 is 24, so the reader has to take the key position from the file position. Counting
    // from the first byte read after the seek would start at key[0] and give wrong bytes.
    ASSERT_TRUE(p->seek(100));
    char b[4];
    ASSERT_EQ(p->read(b, 4), 4);
    EXPECT_EQ(QByteArray(b, 4), one.mid(100, 4)); // first byte combined with key letter 24
    EXPECT_EQ(char(stored[int(at1 + 100)] ^ key[24]), one[100]);
}

TEST_F(VfsFileTest, ChunkedReadsOfAScrambledFileEqualOneWholeRead)
{
    VfsbWriter w;
    const QByteArray data = allByteValues(777);
    w.addFile("Skins/Default/main.qml", data);
    auto c = open(w, VfsbWriter::Scrambled);
    // Each size meets the key differently. With 38 every read starts at key[0], so restarting the
    // key per read would go unnoticed; with 39 the second read starts at key[1], with 7 at key[7],
    // which exposes it. 4096 takes all 777 bytes at once.
    for (int chunk : {1, 7, 38, 39, 4096}) {
        auto p = c->createFileProxy("Skins/Default/main.qml");
        ASSERT_TRUE(p && p->open());
        EXPECT_EQ(readAll(*p, chunk), data) << chunk;
    }
}

TEST_F(VfsFileTest, HeaderFieldsAndTagKindLeaveTheTreeUnchanged)
{
    VfsbWriter w;
    w.addFile("Skins/Default/main.qml", "import QtQuick 2.0");
    w.addDir("Skins/Empty");
    QByteArray plain = w.build(VfsbWriter::Plain);
    // Bytes 4 to 19 lie between the container tag and the index tag at 20. Filling them with
    // non-zero values shows that the reader draws nothing from them.
    for (int i = 4; i < 20; ++i)
        plain[i] = char(0xA5 ^ i);
    ASSERT_TRUE(VfsbWriter::writeBytes(path("p.vfsb"), plain));
    ASSERT_TRUE(w.writeTo(path("x.vfsb"), VfsbWriter::Scrambled));
    vyr::ref_ptr<vyrVfsFile> p(new vyrVfsFile(path("p.vfsb")));
    vyr::ref_ptr<vyrVfsFile> x(new vyrVfsFile(path("x.vfsb")));
    ASSERT_TRUE(p->isValid());
    ASSERT_TRUE(x->isValid());
    ASSERT_EQ(p->root().dirs.size(), 1u);
    ASSERT_EQ(x->root().dirs.size(), 1u);
    const auto& ps = p->root().dirs[0];
    const auto& xs = x->root().dirs[0];
    EXPECT_EQ(ps.name, "Skins");
    EXPECT_EQ(xs.name, ps.name);
    ASSERT_EQ(ps.dirs.size(), 2u);
    ASSERT_EQ(xs.dirs.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(xs.dirs[i].name, ps.dirs[i].name);
        EXPECT_EQ(xs.dirs[i].files.size(), ps.dirs[i].files.size());
    }
    EXPECT_EQ(ps.dirs[0].files.at(0).name, "main.qml");
}

TEST_F(VfsFileTest, ANameEndsAtItsFirstZeroByte)
{
    VfsbWriter w;
    // The length is passed because a plain C string would stop at the zero: 8 name bytes, the zero
    // and 4 more make 13.
    w.addRawFile("Skins", QByteArray("main.qml\0junk", 13), "x");
    auto c = open(w, VfsbWriter::Plain);
    ASSERT_TRUE(c->isValid());
    EXPECT_EQ(c->root().dirs.at(0).files.at(0).name, "main.qml");
}

TEST_F(VfsFileTest, OffsetAndSizeOfMinusOneDescribeAnEmptyFile)
{
    VfsbWriter w;
    w.addFile("Data/empty.txt", "abc");
    VfsbWriter::Layout layout;
    QByteArray bytes = w.build(VfsbWriter::Plain, &layout);
    const int64_t record = layout.record.value("Data/empty.txt");
    // A file record is a 4-byte name length, the name (9 bytes for "empty.txt"), the data offset
    // and the data size, so the offset lies at record + 13 and the size at record + 17.
    VfsbWriter::patchInt32(bytes, record + 4 + 9, -1);
    VfsbWriter::patchInt32(bytes, record + 4 + 9 + 4, -1);
    ASSERT_TRUE(VfsbWriter::writeBytes(path("c.vfsb"), bytes));
    vyr::ref_ptr<vyrVfsFile> c(new vyrVfsFile(path("c.vfsb")));
    ASSERT_TRUE(c->isValid());
    auto p = c->createFileProxy("Data/empty.txt");
    ASSERT_TRUE(p && p->open());
    // The stored -1 must not reach the caller: the size is reported as 0, and reading gives 0 as
    // at any end of file.
    EXPECT_EQ(p->size(), 0);
    char b[8];
    EXPECT_EQ(p->read(b, 8), 0);
}

TEST_F(VfsFileTest, OwnLookupsAreCaseSensitiveAndNeedAFolder)
{
    VfsbWriter w;
    w.addFile("Devices/KnownDevices.xml", "<x/>");
    auto c = open(w, VfsbWriter::Plain);
    LogCapture log;
    struct Case { const char* path; bool found; };
    // Only the exact path from the top folder matches. A bare file name is not searched for in
    // sub-folders, a leading slash is not stripped, and a folder is not returned as a file.
    for (const Case& k : {Case{"Devices/KnownDevices.xml", true}, Case{"KnownDevices.xml", false},
                          Case{"devices/KnownDevices.xml", false}, Case{"Devices/knowndevices.xml", false},
                          Case{"/Devices/KnownDevices.xml", false}, Case{"Devices", false}})
        EXPECT_EQ(bool(c->createFileProxy(k.path)), k.found) << k.path;
    EXPECT_TRUE(c->dirEntry("Devices"));
    EXPECT_FALSE(c->dirEntry("devices"));
    EXPECT_TRUE(log.has(QtDebugMsg, "vyrVfsFile::createFileProxy"));
}

TEST_F(VfsFileTest, WrongIndexTagWarnsAndLeavesTheTreeEmpty)
{
    VfsbWriter w;
    w.addFile("Devices/KnownDevices.xml", "<x/>");
    QByteArray bytes = w.build(VfsbWriter::Plain);
    // The replacement is as long as the tag, so all offsets stay right and the tag is the only
    // thing wrong.
    bytes.replace(20, 4, "vfsq");
    ASSERT_TRUE(VfsbWriter::writeBytes(path("c.vfsb"), bytes));
    LogCapture log;
    vyr::ref_ptr<vyrVfsFile> c(new vyrVfsFile(path("c.vfsb")));
    EXPECT_FALSE(c->isValid());
    EXPECT_TRUE(c->root().dirs.empty());
    const QString expected = QString("vyrVfsFile::buildIndex Found corrupt vfsb, index hdr was not vfsi! File \"%1\" will not be used")
                                 .arg(path("c.vfsb"));
    EXPECT_TRUE(log.has(QtWarningMsg, expected)) << log.lines().join("\n").toStdString();
}

TEST_F(VfsFileTest, SeeksStayWithinTheFileAndReadsStopAtItsEnd)
{
    VfsbWriter w;
    w.addFile("Data/a.txt", "0123456789");
    w.addFile("Data/b.txt", "NEIGHBOUR!");
    auto c = open(w, VfsbWriter::Plain);
    auto p = c->createFileProxy("Data/a.txt");
    ASSERT_TRUE(p && p->open());
    EXPECT_EQ(p->pos(), 0);
    char b[32];
    ASSERT_TRUE(p->seek(10)); // the end itself is a valid position
    EXPECT_EQ(p->read(b, 32), 0);
    // A refused seek must leave the position alone, which is why pos() is still 10 after both
    // attempts.
    EXPECT_FALSE(p->seek(11));
    EXPECT_FALSE(p->seek(-1));
    EXPECT_EQ(p->pos(), 10);
    ASSERT_TRUE(p->seek(6));
    ASSERT_EQ(p->read(b, 32), 4); // never the neighbour's data
    EXPECT_EQ(QByteArray(b, 4), "6789");
    EXPECT_EQ(p->pos(), 10);
}
