// A container copied into a watched content folder while the program runs:
// the folder's event comes when the copy begins, the rest of the bytes
// follow without one. The container is read once it is whole.
#include "tests/support/LogCapture.h"
#include "VfsTestSupport.h"
#include "vfs/tools/VfsbWriter.h"

#include "vfs/vyrVfsFileProxy.h"
#include "vfs/vyrVfsPrivate.h"

#include <QFile>

namespace {

class VfsCopyInTest : public VfsTest
{
};

bool writePart(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode)
{
    QFile f(path);
    return f.open(mode) && f.write(bytes) == bytes.size();
}

} // namespace

TEST_F(VfsCopyInTest, AContainerStillBeingCopiedIsReadOnceWhole)
{
    VfsbWriter w;
    w.addFile("Devices/KnownDevices.xml", "<KnownDevices/>\n");
    w.addFile("Skins/Late/main.qml", QByteArray("import QtQuick 2.0\nItem {}\n").repeated(200));
    const QByteArray whole = w.build(VfsbWriter::Plain);
    struct Case
    {
        const char* name;
        int firstPart;
    };
    // Too short to tell what it is; long enough to read as a damaged index.
    const Case cases[] = {{"two bytes", 2}, {"half", whole.size() / 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        LogCapture log;
        vyrVfsPrivate vfs;
        ASSERT_TRUE(vfs.addPath(dir.path().toUtf8()));
        const QString file = dir.filePath("late.vfsb");
        ASSERT_TRUE(writePart(file, whole.left(c.firstPart), QIODevice::WriteOnly));
        vfs.scanPath(dir.path()); // what the folder's event does
        EXPECT_EQ(vfs.lookup("Devices/KnownDevices.xml"), nullptr);
        ASSERT_TRUE(writePart(file, whole.mid(c.firstPart), QIODevice::Append));
        EXPECT_TRUE(waitFor([&] { return vfs.lookup("Devices/KnownDevices.xml") != nullptr; }, 10000));
        EXPECT_EQ(vfs.entryType("Skins/Late"), 1);
    }
}
