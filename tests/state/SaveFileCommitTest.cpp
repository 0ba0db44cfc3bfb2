// Saving through QSaveFile on a full disk: the old file stays byte for byte,
// the temporary file goes, and the failure comes back with its reason.

#include "tests/support/FileBytes.h"
#include "tests/support/FullFilesystem.h"

#include "state/SaveFileCommit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

namespace {

// Everything in folder except the filler and the kept file.
QStringList strayFiles(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(QStringLiteral("filler"));
    names.removeAll(QStringLiteral("kept.xml"));
    return names;
}

} // namespace

TEST(SaveFileCommitTest, CommitsWhatWasWritten)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("kept.xml");
    ASSERT_TRUE(testsupport::writeBytes(path, "old"));
    QSaveFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("new content");
    QString reason;
    EXPECT_TRUE(vyr::commitSaveFile(file, &reason)) << reason.toStdString();
    EXPECT_EQ(testsupport::readBytes(path), QByteArray("new content"));
}

TEST(SaveFileCommitTest, CancelledWriteKeepsTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("kept.xml");
    ASSERT_TRUE(testsupport::writeBytes(path, "old"));
    QSaveFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("half");
    file.cancelWriting();
    QString reason;
    EXPECT_FALSE(vyr::commitSaveFile(file, &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(testsupport::readBytes(path), QByteArray("old"));
}

// A small file is written only by the last flush; a large one by write()
// itself. Both must fail on a full disk and leave the old file as it was.
TEST(SaveFileCommitTest, FullDiskKeepsTheOldFileAndSaysWhy)
{
    struct Case
    {
        const char* name;
        int size;
    };
    const Case cases[] = {{"945 bytes, written by the last flush", 945}, {"100 KB, written by write()", 100 * 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString folder = dir.path();
        const QString path = folder + "/kept.xml";
        const QByteArray old(945, 'o');
        const std::string failed = testsupport::runOnFullFilesystem(
            folder.toStdString(), [&] { testsupport::writeBytes(path, old); },
            [&]() -> std::string {
                QSaveFile file(path);
                if (!file.open(QIODevice::WriteOnly))
                    return "the temporary file could not be created on the full disk";
                file.write(QByteArray(c.size, 'n'));
                QString reason;
                if (vyr::commitSaveFile(file, &reason))
                    return "the save reported success";
                std::string out;
                if (!reason.contains(QString::fromStdString(testsupport::fullDiskError())))
                    out += "reason \"" + reason.toStdString() + "\" does not name the full disk; ";
                if (testsupport::readBytes(path) != old)
                    out += "the old file changed to " + std::to_string(testsupport::readBytes(path).size()) + " bytes; ";
                if (!strayFiles(folder).isEmpty())
                    out += "left behind: " + strayFiles(folder).join(',').toStdString();
                return out;
            });
        EXPECT_EQ(failed, "");
    }
}
