#include "gui/MixerDebugWindow.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QListWidget>
#include <QSettings>
#include <QTemporaryDir>

#include <thread>

namespace {

QStringList listed(const MixerDebugWindow& window)
{
    QStringList lines;
    for (int i = 0; i < window.list()->count(); ++i)
        lines << window.list()->item(i)->text();
    return lines;
}

QStringList fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class MixerDebugWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QSettings().remove(QStringLiteral("PanelDebugWindowFilters"));
    }
    void TearDown() override { QSettings().remove(QStringLiteral("PanelDebugWindowFilters")); }

    QTemporaryDir folder;
};

TEST_F(MixerDebugWindowTest, NumbersPrefixesAndWritesEveryLine)
{
    const QString logPath = folder.filePath(QStringLiteral("PanelLog.log"));
    {
        MixerDebugWindow window(logPath);
        qDebug().noquote() << "first";
        qWarning().noquote() << "disk slow";
        qCritical().noquote() << "gone";
        window.handleMessage(QtMsgType(7), QStringLiteral("odd"));
        const QStringList expected = {QStringLiteral("[1] Debug: first"), QStringLiteral("[2] Warning: disk slow"),
                                      QStringLiteral("[3] Critical: gone"), QStringLiteral("[4] odd")};
        EXPECT_EQ(listed(window), expected);
        EXPECT_EQ(fileLines(logPath), expected);
        EXPECT_EQ(window.list()->item(1)->background().color(), QColor(255, 225, 74));
        EXPECT_EQ(window.list()->item(3)->background().color(), QColor(255, 255, 255));
    }
    // The window gave Qt's output back: this line is not in the file.
    qDebug().noquote() << "after";
    EXPECT_EQ(fileLines(logPath).size(), 4);
}

TEST_F(MixerDebugWindowTest, FilteredMessagesAreDroppedWithoutANumber)
{
    QSettings().setValue(QStringLiteral("PanelDebugWindowFilters"), QStringLiteral("Midi,engine"));
    MixerDebugWindow window{QString()};
    qDebug().noquote() << "Engine started";
    qDebug().noquote() << "deck loaded";
    EXPECT_EQ(listed(window), QStringList{QStringLiteral("[1] Debug: deck loaded")});
}

TEST_F(MixerDebugWindowTest, ListKeepsTheLast201WhileTheFileKeepsAll)
{
    const QString logPath = folder.filePath(QStringLiteral("PanelLog.log"));
    MixerDebugWindow window(logPath);
    for (int i = 1; i <= 250; ++i)
        qDebug().noquote() << "line" << i;
    const QStringList lines = listed(window);
    ASSERT_EQ(lines.size(), 201);
    EXPECT_EQ(lines.first(), QStringLiteral("[50] Debug: line 50"));
    EXPECT_EQ(lines.last(), QStringLiteral("[250] Debug: line 250"));
    EXPECT_EQ(fileLines(logPath).size(), 250);
}

TEST_F(MixerDebugWindowTest, OtherThreadsAreListedOnTheWindowsThread)
{
    MixerDebugWindow window{QString()};
    std::thread worker([] { qDebug().noquote() << "from worker"; });
    worker.join();
    EXPECT_EQ(window.list()->count(), 0); // queued until the window's thread runs events
    QCoreApplication::processEvents();
    ASSERT_EQ(window.list()->count(), 1);
    EXPECT_TRUE(window.list()->item(0)->text().startsWith(QStringLiteral("[1] Debug: Thread(")));
    EXPECT_TRUE(window.list()->item(0)->text().endsWith(QStringLiteral("): from worker")));
}

TEST_F(MixerDebugWindowTest, MissingLogFolderStillLists)
{
    MixerDebugWindow window(folder.filePath(QStringLiteral("Logs/PanelLog.log")));
    qDebug().noquote() << "hello";
    EXPECT_EQ(window.list()->count(), 1);
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("Logs/PanelLog.log"))));
}

} // namespace
