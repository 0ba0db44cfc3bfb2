/*
 * Kills the library tool in the middle of an "add", examines the database file it leaves, then
 * runs the same "add" again and expects the complete tree. The scan runs in a child process so
 * that it can die without any cleanup, while this process watches the file through queries of its
 * own. The checks on the interrupted state must come before the second run, which fills the gaps
 * they look for.
 */
#include "LibraryTestSupport.h"
#include "ScanFixtures.h"

#include <QProcess>

#include <chrono>
#include <thread>

namespace {

constexpr int kFolders = 30;
constexpr int kPerFolder = 100;

// An invalid result becomes -1, so it is never taken for an empty table: the polling loop keeps
// waiting and the checks on folder counts fail.
qint64 count(const QString& file, const QString& sql)
{
    const QVariant value = rawValue(file, sql);
    return value.isValid() ? value.toLongLong() : -1;
}

// Runs the library tool's "add" on base into the library in folder.
void startAdding(QProcess& tool, const QString& folder, const QString& base)
{
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.start(QStringLiteral(VESKLIN_LIBRARY_TOOL), {"--db", folder, "add", base});
    ASSERT_TRUE(tool.waitForStarted());
}

// A scan killed at any moment leaves a sound file in which every folder is
// whole or empty; scanning again completes it without duplicates. The kill
// comes once another connection sees committed songs; where exactly it lands
// does not matter for any of the checks.
TEST(DataSpiderCrashTest, KilledScanLeavesFoldersWholeOrEmpty)
{
    QTemporaryDir library;
    QTemporaryDir music;
    ASSERT_TRUE(library.isValid() && music.isValid());
    const QString base = QDir::cleanPath(music.path());
    ASSERT_TRUE(scanfixtures::makeTree(base, kFolders, kPerFolder));
    const QString file = library.path() + "/Zorlet.db";

    QProcess tool;
    startAdding(tool, library.path(), base);
    bool sawSongs = false;
    for (int i = 0; i < 120000 && !sawSongs && tool.state() != QProcess::NotRunning; ++i) {
        // Testing for the file first keeps the query from running before the tool has created it.
        sawSongs = QFileInfo::exists(file) && count(file, "select count(*) from Songs") > 0;
        if (!sawSongs)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    tool.kill(); // SIGKILL
    ASSERT_TRUE(tool.waitForFinished(60000));
    const qint64 atKill = count(file, "select count(*) from Songs");
    std::printf("killed with %lld of %d songs stored\n", static_cast<long long>(atKill), kFolders * kPerFolder);

    EXPECT_EQ(rawValue(file, "pragma integrity_check").toString(), "ok");
    EXPECT_FALSE(rawValue(file, "pragma foreign_key_check").isValid());
    qint64 inFolders = 0;
    for (int f = 0; f < kFolders; ++f) {
        // The number is padded to two digits: f = 7 gives a path ending in "/f07".
        const QString folder = QStringLiteral("/Database/%1/f%2").arg(base).arg(f, 2, 10, QLatin1Char('0'));
        const qint64 songs = count(file, "select count(*) from Relations r join Folders f on r.idFolder = f.idFolder "
                                         "where f.path = '" + folder + "'");
        EXPECT_TRUE(songs == 0 || songs == kPerFolder) << qPrintable(folder) << " holds " << songs;
        inFolders += songs;
    }
    // A song stored without a link to one of these folders would make the total exceed the sum.
    EXPECT_EQ(count(file, "select count(*) from Songs"), inFolders);

    QProcess again;
    startAdding(again, library.path(), base);
    ASSERT_TRUE(again.waitForFinished(600000));
    EXPECT_EQ(again.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_EQ(count(file, "select count(*) from Songs"), kFolders * kPerFolder);
    EXPECT_EQ(count(file, "select count(*) from Relations r join Folders f on r.idFolder = f.idFolder "
                          "where f.path = '/Database/'"),
              kFolders * kPerFolder);
    // 31 rows: the 30 folders and "/Database/" itself.
    EXPECT_EQ(count(file, "select count(*) from Folders"), kFolders + 1);
    EXPECT_EQ(rawValue(file, "pragma integrity_check").toString(), "ok");
}

} // namespace
