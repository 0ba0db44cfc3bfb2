// The packing tool: a folder packed into a container reads back under "vfs:"
// names byte for byte, the same folder always gives the same bytes, and what
// the reader could not serve faithfully is refused.
#include "VfsTestSupport.h"
#include "tests/support/RawNameFiles.h"
#include "vfs/tools/VfsPacker.h"

#include "vfs/vyrVfs.h"
#include "vfs/vyrVfsFile.h"
#include "vfs/vyrVfsFileEngineHandler.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace {

// Builds small folder trees on disk, packs them and checks the result either by mounting the
// container and reading it through Qt's file classes or by comparing the packed bytes themselves.
// The trees go through write() into the test's own temporary folder. pack() expects success and
// returns the bytes, while refusal() expects failure and returns the reason text. These helpers
// use EXPECT, so a failed step is recorded and the test runs on with whatever bytes it got.
class VfsPackTest : public VfsTest
{
protected:
    // Writes a file below the test folder, making its folders.
    QString write(const QString& relative, const QByteArray& data)
    {
        const QString file = path(relative);
        // QFile::open() does not create missing folders, so they have to exist first.
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        // Comparing the written count also catches a short write; an empty array gives 0 == 0 and
        // still leaves an empty file.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(data) == data.size());
        return file;
    }

    // A fixed seed gives the same bytes on each call, which lets two separately written folders
    // hold equal content.
    static QByteArray noise(int size, quint32 seed)
    {
        QRandomGenerator random(seed);
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& c : bytes)
            c = char(random.bounded(256));
        return bytes;
    }

    // The container's bytes, or a test failure with the reason.
    QByteArray pack(const QString& folder, VfsbWriter::Mode mode = VfsbWriter::Scrambled)
    {
        QByteArray bytes;
        QString error;
        EXPECT_TRUE(VfsPacker::pack(folder, "Skins", mode, bytes, &error)) << error.toStdString();
        return bytes;
    }

    QString refusal(const QString& folder)
    {
        QByteArray bytes;
        QString error;
        EXPECT_FALSE(VfsPacker::pack(folder, "Skins", VfsbWriter::Scrambled, bytes, &error)) << folder.toStdString();
        return error;
    }
};

TEST_F(VfsPackTest, PackedFolderReadsBackByteForByteThroughVfs)
{
    // The names and sizes cover an empty file, one of 200000 bytes, nested folders and a folder
    // name outside ASCII.
    QMap<QString, QByteArray> files = {
        {"Default/main.qml", "import QtQuick 2.0\nItem {}\n"},
        {"Default/Svg/knob.svg", "<svg/>"},
        {"Default/empty.txt", QByteArray()},
        {"Default/Deep/er/noise.bin", noise(200000, 7)},
        {QString::fromUtf8("Nacht \xC3\xBC\xC3\xA9/main.qml"), noise(77, 3)},
    };
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        write("tree/" + it.key(), it.value());
    // No file name mentions this empty folder, so only the listing check below can show that it
    // was packed.
    QDir().mkpath(path("tree/Default/Nothing"));
    // A link inside the folder is packed as what it leads to.
    ASSERT_EQ(::symlink("main.qml", QFile::encodeName(path("tree/Default/alias.qml")).constData()), 0);
    // The link target is relative to the link's own folder, so the alias must read like
    // Default/main.qml.
    files.insert("Default/alias.qml", files.value("Default/main.qml"));

    QString error;
    // Nothing in the test makes the content folder, so this counts on VfsPacker::write() doing it.
    ASSERT_TRUE(VfsPacker::write(path("content/Skins.vfsb"), pack(path("tree")), &error)) << error.toStdString();
    vyr::ref_ptr<vyrVfs> vfs(new vyrVfs);
    ASSERT_TRUE(vfs->addPath(QFile::encodeName(path("content"))));
    // Qt file engine handlers work for as long as they exist, so this local must outlive the reads
    // and the listing below.
    vyrVfsFileEngineHandler handler(vfs);

    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile f("vfs:/Skins/" + it.key());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << it.key().toStdString();
        EXPECT_EQ(f.readAll(), it.value()) << it.key().toStdString();
    }
    QStringList listed;
    QDirIterator all("/vfs:/Skins", QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    // Cutting off the mount prefix leaves names relative to the packed folder, in the same form as
    // the map's keys.
    while (all.hasNext())
        listed << all.next().mid(QStringLiteral("/vfs:/Skins/").size());
    listed.sort();
    // Folders are listed as entries too: six files and six folders make twelve names.
    QStringList expected = files.keys() + QStringList{"Default", "Default/Deep", "Default/Deep/er", "Default/Nothing",
                                                      "Default/Svg", QString::fromUtf8("Nacht \xC3\xBC\xC3\xA9")};
    // Directory order is not fixed, so both lists are sorted before they are compared.
    expected.sort();
    EXPECT_EQ(listed, expected);
}

TEST_F(VfsPackTest, SameFolderGivesTheSameBytesWithZeroHeaderFields)
{
    // The same content written in two different orders.
    write("one/b/z.txt", "z");
    write("one/a.txt", "a");
    write("one/b/y.txt", noise(5000, 1));
    write("two/a.txt", "a");
    write("two/b/y.txt", noise(5000, 1));
    write("two/b/z.txt", "z");

    const QByteArray first = pack(path("one"));
    EXPECT_EQ(first, pack(path("one")));
    // Equal bytes here mean that neither the order of creation nor the folder's own name reaches
    // the container.
    EXPECT_EQ(first, pack(path("two")));
    EXPECT_EQ(first.left(4), "vfsx");
    // The 4-byte tag is followed by 16 zero bytes at offsets 4 to 19, and the next tag starts at
    // 20.
    EXPECT_EQ(first.mid(4, 16), QByteArray(16, '\0'));
    EXPECT_EQ(first.mid(20, 4), "vfsi");
    EXPECT_EQ(pack(path("one"), VfsbWriter::Plain).left(4), "vfsb");
}

TEST_F(VfsPackTest, RefusesWhatTheReaderCouldNotServe)
{
    // The Latin-1 name below is one Qt cannot remove.
    rawnamefiles::RemoveOnExit cleanup(folder());
    // Each case gets a folder of its own with one fault in it.
    write("outside/secret.txt", "x");
    write("leaving/main.qml", "x");
    // The target exists, so this link can only be refused for where it leads, unlike the dangling
    // one below.
    ASSERT_EQ(::symlink(QFile::encodeName(path("outside/secret.txt")).constData(),
                        QFile::encodeName(path("leaving/secret.txt")).constData()),
              0);
    write("dangling/main.qml", "x");
    ASSERT_EQ(::symlink("nowhere.txt", QFile::encodeName(path("dangling/gone.txt")).constData()), 0);
    write("latin1/main.qml", "x");
    // Byte E9 opens a three-byte UTF-8 sequence, but a dot follows, so the name is invalid.
    const QByteArray badName = QFile::encodeName(path("latin1")) + "/caf\xe9.qml";
    const int fd = ::open(badName.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    write("cases/Main.qml", "x");
    // This needs a file system that keeps case apart; elsewhere both writes would land in one
    // file.
    write("cases/main.qml", "y");
    write("fifo/main.qml", "x");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo/pipe")).constData(), 0644), 0);
    QString deep = "deep";
    // The outer folder is level 1, so 64 more make 65 levels, one too many.
    for (int i = 0; i < 64; ++i)
        deep += "/d";
    write(deep + "/main.qml", "x");

    struct Case
    {
        const char* folder;
        const char* reason;
    } cases[] = {
        {"leaving", "leads out of the folder"},
        {"dangling", "link to nothing"},
        {"latin1", "not UTF-8"},
        {"cases", "differs only in letter case"},
        {"fifo", "neither a file nor a folder"},
        {"deep", "nested deeper than 64"},
        {"absent", "is not a folder"},
    };
    // refusal() already fails the test if packing succeeds; its second call runs only to build the
    // failure message.
    for (const Case& c : cases)
        EXPECT_TRUE(refusal(path(c.folder)).contains(c.reason)) << c.folder << ": " << refusal(path(c.folder)).toStdString();
}

TEST_F(VfsPackTest, DeepestFolderTheReaderTakesIsPacked)
{
    // The top-level folder is the first level; 63 more below it still read.
    QString deep = "deep";
    // One level fewer than the refused tree: 1 + 63 = 64.
    for (int i = 0; i < 63; ++i)
        deep += "/d";
    write(deep + "/main.qml", "x");
    QString error;
    ASSERT_TRUE(VfsPacker::write(path("content/deep.vfsb"), pack(path("deep")), &error)) << error.toStdString();
    vyr::ref_ptr<vyrVfsFile> container(new vyrVfsFile(path("content/deep.vfsb")));
    EXPECT_TRUE(container->isValid());
}

} // namespace
