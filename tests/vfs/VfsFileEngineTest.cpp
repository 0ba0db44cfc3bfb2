// "vfs:" names through Qt's own file classes once the handler is installed.
#include "VfsTestSupport.h"
#include "vfs/tools/VfsbWriter.h"

#include "vfs/vyrVfs.h"
#include "vfs/vyrVfsFileEngine.h"
#include "vfs/vyrVfsFileEngineHandler.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace {

const QByteArray knownDevices = "<?xml version=\"1.0\"?>\n<KnownDevices>\n"
                                "  <Device name=\"Mixer One\" vendor=\"0x1234\"/>\n"
                                "  <Device name=\"Pad Two\" vendor=\"0x5678\"/>\n</KnownDevices>\n";

// Every test runs once per container mode, so plain and scrambled containers must behave alike
// through Qt's file classes.
class VfsFileEngineTest : public VfsTest, public ::testing::WithParamInterface<VfsbWriter::Mode>
{
protected:
    void SetUp() override
    {
        VfsTest::SetUp();
        VfsbWriter a, b;
        a.addFile("Devices/KnownDevices.xml", knownDevices);
        a.addFile("Skins/Default/main.qml", "import QtQuick 2.0\nItem {}\n");
        a.addFile("Skins/Default/Svg/knob.svg", "<svg/>");
        a.addFile("Skins/Shared/readme.txt", "from a");
        b.addFile("Skins/Night/main.qml", "import QtQuick 2.0\nRectangle {}\n");
        // Differs from the readme in the first container only in case, so both land on one name in
        // the merged folder.
        b.addFile("skins/shared/README.TXT", "from b");
        ASSERT_TRUE(a.writeTo(path("a.vfsb"), GetParam()));
        ASSERT_TRUE(b.writeTo(path("b.vfsb"), GetParam()));
        vfs = new vyrVfs;
        ASSERT_TRUE(vfs->addPath(folder().toUtf8()));
        // Comes last: constructing a file engine handler registers it with Qt, and from then on
        // file names are offered to it.
        handler = std::make_unique<vyrVfsFileEngineHandler>(vfs);
    }

    // Asks the handler directly, without QFile in between. The caller owns the engine, and a null
    // result means the handler doesn't take the name.
    std::unique_ptr<vyrVfsFileEngine> engine(const QString& name)
    {
        return std::unique_ptr<vyrVfsFileEngine>(static_cast<vyrVfsFileEngine*>(handler->create(name)));
    }

    vyr::ref_ptr<vyrVfs> vfs;
    // Declared after vfs, so it is destroyed first and Qt stops asking it before the test's
    // reference to the vfs goes.
    std::unique_ptr<vyrVfsFileEngineHandler> handler;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(BothModes, VfsFileEngineTest, ::testing::Values(VfsbWriter::Plain, VfsbWriter::Scrambled),
                         [](const auto& info) { return info.param == VfsbWriter::Plain ? "Plain" : "Scrambled"; });

TEST_P(VfsFileEngineTest, QFileReadsTheStoredBytes)
{
    // A leading slash, another case and a ".." inside the tree all lead to the same file.
    for (const char* name : {"vfs:/Devices/KnownDevices.xml", "/vfs:/devices/knowndevices.XML",
                             "vfs:/Skins/../Devices/KnownDevices.xml"}) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        EXPECT_EQ(f.size(), knownDevices.size());
        EXPECT_EQ(f.readAll(), knownDevices) << name;
        EXPECT_TRUE(f.atEnd());
    }
    QFile lines("vfs:/Devices/KnownDevices.xml");
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_EQ(lines.readLine(), "<?xml version=\"1.0\"?>\n");
}

TEST_P(VfsFileEngineTest, QDirListsTheMergedFoldersOfBothContainers)
{
    QDir skins("/vfs:/Skins/");
    EXPECT_TRUE(skins.exists());
    // Default and Shared come from the first container, Night from the second. The filter doesn't
    // exclude "." and "..", so this also shows that the folder doesn't list them.
    EXPECT_EQ(skins.entryList(QDir::Dirs), (QStringList{"Default", "Night", "Shared"}));
    // The path may be in any case, but the entries come back as they were stored.
    EXPECT_EQ(QDir("vfs:/skins/default").entryList(QDir::Files), QStringList{"main.qml"});
    EXPECT_EQ(QDir("vfs:/SKINS/Default").entryList(QDir::AllEntries, QDir::DirsFirst),
              (QStringList{"Svg", "main.qml"}));
    EXPECT_EQ(QDir("vfs:/Skins/Default").entryList(QStringList{"*.qml"}, QDir::Files), QStringList{"main.qml"});
    EXPECT_TRUE(QDir("/vfs:/Skins/Missing").entryList().isEmpty());

    // A file that both containers hold is listed once per container, and
    // opening it gives the first container's copy.
    EXPECT_EQ(QDir("vfs:/Skins/Shared").entryList(QDir::Files, QDir::Unsorted),
              (QStringList{"readme.txt", "README.TXT"}));
    // This spelling matches neither stored name exactly, so the order of the containers decides,
    // not the closer match.
    QFile shared("vfs:/Skins/Shared/README.txt");
    ASSERT_TRUE(shared.open(QIODevice::ReadOnly));
    EXPECT_EQ(shared.readAll(), "from a");

    QStringList walked;
    QDirIterator it("vfs:/Skins", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        walked << it.next();
    // Sorted because the walk promises no order. The sort is case-sensitive, which puts "Svg"
    // before "main.qml" and "README.TXT" before "readme.txt".
    walked.sort();
    EXPECT_EQ(walked, (QStringList{"vfs:/Skins/Default/Svg/knob.svg", "vfs:/Skins/Default/main.qml",
                                   "vfs:/Skins/Night/main.qml", "vfs:/Skins/Shared/README.TXT",
                                   "vfs:/Skins/Shared/readme.txt"}));
}

TEST_P(VfsFileEngineTest, QFileInfoClassifiesAndNamesEntries)
{
    QFileInfo file("vfs:/Devices/KnownDevices.xml");
    EXPECT_TRUE(file.exists());
    EXPECT_TRUE(file.isFile());
    EXPECT_FALSE(file.isDir());
    EXPECT_EQ(file.fileName(), "KnownDevices.xml");
    // The name already counts as absolute, so no working directory is put in front of it.
    EXPECT_EQ(file.absoluteFilePath(), "vfs:/Devices/KnownDevices.xml");

    QFileInfo dir("/vfs:/Skins/");
    EXPECT_TRUE(dir.exists());
    EXPECT_TRUE(dir.isDir());
    EXPECT_FALSE(QFileInfo("vfs:/Devices/Missing.xml").exists());
    EXPECT_FALSE(QFile::exists("vfs:/Nowhere/x"));
}

TEST_P(VfsFileEngineTest, EngineNamesFollowTheVfsPrefix)
{
    auto known = engine("vfs:/Devices/KnownDevices.xml");
    ASSERT_TRUE(known);
    EXPECT_EQ(known->fileName(QAbstractFileEngine::BaseName), "KnownDevices.xml");
    // The path part keeps its closing slash, while the full name of a folder, further down, has
    // none.
    EXPECT_EQ(known->fileName(QAbstractFileEngine::PathName), "vfs:/Devices/");
    EXPECT_EQ(known->fileName(QAbstractFileEngine::DefaultName), "vfs:/Devices/KnownDevices.xml");
    EXPECT_EQ(known->fileName(QAbstractFileEngine::LinkName), "");

    auto skins = engine("/vfs:/Skins/");
    // Both the leading and the trailing slash are gone: names are given back in one form, whatever
    // form was asked for.
    EXPECT_EQ(skins->fileName(QAbstractFileEngine::DefaultName), "vfs:/Skins");
    // An exact comparison, so a folder reports no permission flags at all; the mask below confirms
    // it.
    EXPECT_EQ(skins->fileFlags(QAbstractFileEngine::FileInfoAll),
              QAbstractFileEngine::DirectoryType | QAbstractFileEngine::ExistsFlag);
    EXPECT_EQ(skins->fileFlags(QAbstractFileEngine::PermsMask), QAbstractFileEngine::FileFlags());

    // Three spellings of the root. It is an existing folder with an empty base name, and its path
    // is always written "vfs:/".
    for (const char* rootName : {"vfs:", "/vfs:", "vfs:/"}) {
        auto root = engine(rootName);
        EXPECT_EQ(root->fileFlags(QAbstractFileEngine::FileInfoAll),
                  QAbstractFileEngine::DirectoryType | QAbstractFileEngine::ExistsFlag)
            << rootName;
        EXPECT_EQ(root->fileName(QAbstractFileEngine::BaseName), "");
        EXPECT_EQ(root->fileName(QAbstractFileEngine::PathName), "vfs:/");
    }
    EXPECT_EQ(engine("vfs:/Missing")->fileFlags(QAbstractFileEngine::FileInfoAll), QAbstractFileEngine::FileFlags());
    // Without a slash after the prefix, path() is simply what follows it.
    EXPECT_EQ(engine("vfs:Devices")->path(), "Devices");
}

TEST_P(VfsFileEngineTest, OnlyTheExactLowerCasePrefixIsTaken)
{
    EXPECT_TRUE(engine("vfs:/Devices/KnownDevices.xml"));
    EXPECT_TRUE(engine("/vfs:/Skins"));
    // The prefix is compared exactly, unlike the path after it, where case doesn't matter.
    EXPECT_FALSE(engine("VFS:/Devices/KnownDevices.xml"));
    EXPECT_FALSE(engine("/VFS:/Skins"));
    EXPECT_FALSE(engine(path("a.vfsb")));
    // With no engine from the handler, Qt looks for an ordinary file of that name and finds none.
    EXPECT_FALSE(QFile("VFS:/Devices/KnownDevices.xml").open(QIODevice::ReadOnly));
}

TEST_P(VfsFileEngineTest, EverythingIsReadOnly)
{
    QFile f("vfs:/Devices/KnownDevices.xml");
    for (auto mode : {QIODevice::ReadWrite, QIODevice::WriteOnly, QIODevice::Append})
        EXPECT_FALSE(f.open(mode)) << mode;
    EXPECT_FALSE(f.remove());
    EXPECT_FALSE(f.rename("vfs:/Devices/Other.xml"));
    EXPECT_FALSE(f.resize(3));
    EXPECT_FALSE(QDir("vfs:/Skins").mkdir("New"));
    // The refused opens and changes above leave the QFile usable for reading.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // QFile refuses this itself with -1, since it was opened for reading only. The engine's own
    // write, called directly below, returns 0.
    EXPECT_EQ(f.write("x"), -1);

    auto e = engine("vfs:/Devices/KnownDevices.xml");
    EXPECT_FALSE(e->open(QIODevice::ReadWrite));
    EXPECT_EQ(e->write("x", 1), 0);
    EXPECT_FALSE(e->setPermissions(0777));
    EXPECT_FALSE(e->copy(path("copy.xml")));
    // The refused copy must not leave an empty target behind.
    EXPECT_FALSE(QFile::exists(path("copy.xml")));
}

TEST_P(VfsFileEngineTest, PositionIsZeroUntilTheFirstOpenAndTheSizeIsKnownBefore)
{
    auto e = engine("vfs:/Devices/KnownDevices.xml");
    EXPECT_EQ(e->size(), knownDevices.size());
    EXPECT_EQ(QFileInfo("/vfs:/devices/knowndevices.xml").size(), knownDevices.size());
    // A folder and a missing file both report 0, so the size alone doesn't tell whether a file
    // exists.
    EXPECT_EQ(engine("vfs:/Devices")->size(), 0);
    EXPECT_EQ(engine("vfs:/Devices/Missing.xml")->size(), 0);
    EXPECT_EQ(e->pos(), 0);
    // Before the first open there is nothing to seek in or to close, so both fail, even a seek to
    // 0.
    EXPECT_FALSE(e->seek(0));
    EXPECT_FALSE(e->close());
    ASSERT_TRUE(e->open(QIODevice::ReadOnly));
    EXPECT_EQ(e->size(), knownDevices.size());
    EXPECT_TRUE(e->close());
    ASSERT_TRUE(e->open(QIODevice::ReadOnly)); // the found file serves later opens
    // The second open starts from the beginning again.
    EXPECT_EQ(e->pos(), 0);

    // The name is that of an existing folder: it can be listed, but opening it fails like a file
    // that isn't there, with a debug message.
    auto missing = engine("vfs:/Skins");
    LogCapture log;
    EXPECT_FALSE(missing->open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.has(QtDebugMsg, "Couldn't find file!"));
}

TEST_P(VfsFileEngineTest, SeeksAndPartialReadsWork)
{
    QFile f("vfs:/Devices/KnownDevices.xml");
    // Unbuffered, so that the reads and seeks below reach the engine instead of being served from
    // QFile's buffer.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    ASSERT_TRUE(f.seek(f.size()));
    char b[64];
    // The end itself is a valid position, where a read gives 0 and not an error. One byte further
    // is refused.
    EXPECT_EQ(f.read(b, 64), 0);
    EXPECT_FALSE(f.seek(f.size() + 1));

    // Seven bytes at a time, through the engine, gives the whole file.
    ASSERT_TRUE(f.seek(0));
    QByteArray chunked;
    // Ends on the 0 at the end of the file. The last piece may be shorter than seven bytes, so n
    // is appended, not 7.
    for (qint64 n; (n = f.read(b, 7)) > 0;)
        chunked.append(b, int(n));
    EXPECT_EQ(chunked, knownDevices);

    ASSERT_TRUE(f.seek(40));
    ASSERT_EQ(f.read(b, 10), 10);
    EXPECT_EQ(QByteArray(b, 10), knownDevices.mid(40, 10));
    // 40 plus the 10 bytes read.
    EXPECT_EQ(f.pos(), 50);
}

TEST_P(VfsFileEngineTest, TwoFilesOnOneNameReadIndependently)
{
    QFile one("vfs:/Devices/KnownDevices.xml");
    QFile two("vfs:/Devices/KnownDevices.xml");
    ASSERT_TRUE(one.open(QIODevice::ReadOnly));
    ASSERT_TRUE(two.open(QIODevice::ReadOnly));
    EXPECT_EQ(one.read(5), knownDevices.left(5));
    EXPECT_EQ(two.read(10), knownDevices.left(10));
    // Goes on at byte 5, although the other file has read up to byte 10 in between: each open file
    // has its own position.
    EXPECT_EQ(one.read(5), knownDevices.mid(5, 5));
}

TEST_P(VfsFileEngineTest, AnOpenFileKeepsTheVfsAliveAndRemovingTheHandlerEndsTheService)
{
    QFile f("vfs:/Skins/Night/main.qml");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // A plain pointer that holds no reference. It stays valid after the two resets only because
    // the open file still keeps the vfs alive.
    vyrVfs* raw = vfs.get();
    vfs.reset();
    handler.reset();
    EXPECT_GE(raw->refCount(), 1);
    EXPECT_EQ(f.readAll(), "import QtQuick 2.0\nRectangle {}\n");
    f.close();
    // With the handler gone Qt no longer recognises the prefix and treats this as a name on disk.
    EXPECT_FALSE(QFile::exists("vfs:/Skins/Night/main.qml"));
    EXPECT_FALSE(QFile("vfs:/Skins/Night/main.qml").open(QIODevice::ReadOnly));
}

TEST_P(VfsFileEngineTest, NamesThatClimbAboveTheRootFindNothing)
{
    // The climbing names must reach neither files of the system nor the container file itself,
    // which lies on disk and not inside the tree.
    for (const char* name : {"vfs:/../../../../etc/passwd", "vfs:/Skins/../../etc/hostname", "/vfs:/..",
                             "vfs:/../a.vfsb"}) {
        QFile f(name);
        EXPECT_FALSE(f.open(QIODevice::ReadOnly)) << name;
        EXPECT_FALSE(QFileInfo(name).isFile()) << name;
    }
}
