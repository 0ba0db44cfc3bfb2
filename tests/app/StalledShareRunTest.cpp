// The built program playing a track from a share that stops answering as a
// whole (every look-up, open, read, write and close on it waits): the quit
// ends within seconds all the same, with every file the user keeps elsewhere
// whole, and says what it could not write beside the track.

#include "LibraryPlaylists.h"
#include "ProgramRunFixture.h"
#include "ToneFile.h"
#include "media/PeakFileStore.h"
#include "state/SettingsFormat.h"
#include "tests/support/StallingFileSystem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

#include <signal.h>

namespace {

class StalledShareRunTest : public ProgramRunFixture
{
protected:
    // The bytes of a file outside the share, or a null array when it cannot be read.
    static QByteArray contentOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Whether a track's analysis file (read where the share keeps it, never
    // through the mount) holds a usable analysis block.
    static bool analysisWhole(const QString& trackPath)
    {
        PeakFileStore store;
        int version = 0;
        return !store.readAnalysis(juce::String::fromUTF8(trackPath.toUtf8().constData()), version).isEmpty();
    }

    // Starts the program on an engine script of these lines, with these
    // options besides.
    void startWithScript(const QByteArray& lines, QStringList options)
    {
        const QString path = home.filePath(QStringLiteral("script.txt"));
        QFile script(path);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly) && script.write(lines) == lines.size());
        script.close();
        process.start(QStringLiteral(VESKLIN_BINARY), options << QStringLiteral("--engine-script") << path);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // Ends the program as the window's close button does while the share
    // stalls: it must be gone within seconds, cleanly. An old program waits
    // for the share, so the share then answers and lets it end for the checks
    // that follow.
    void expectQuitWithinSeconds(testsupport::StallingFileSystem& share)
    {
        QElapsedTimer quit;
        quit.start();
        ASSERT_EQ(::kill(pid_t(process.processId()), SIGTERM), 0);
        const bool ended = process.waitForFinished(20000);
        const qint64 quitMs = quit.elapsed();
        share.answer();
        if (!ended)
            process.waitForFinished(90000);
        output += QString::fromLocal8Bit(process.readAll());

        RecordProperty("quit_ms", int(quitMs));
        EXPECT_TRUE(ended) << "the quit still ran " << quitMs << " ms on";
        EXPECT_LT(quitMs, 10000) << output.toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
    }
};

} // namespace

TEST_F(StalledShareRunTest, AQuitWhileTheShareOfAPlayingTrackStopsAnsweringEndsWithinSecondsAndKeepsTheUsersFiles)
{
    const QString backing = home.filePath(QStringLiteral("backing"));
    // The last resort answers an old program's calls, so that it ends its test.
    testsupport::StallingFileSystem share(backing, home.filePath(QStringLiteral("share")), 40);
    if (!share.mounted())
        GTEST_SKIP() << "no share to stall: " << share.why();
    const QString name = QStringLiteral("share-track.wav");
    ASSERT_TRUE(writeSineWav(backing + QLatin1Char('/') + name, 440.0, 20.0));
    const QString onShare = share.path() + QLatin1Char('/') + name;
    const QString local = home.filePath(QStringLiteral("local-track.wav"));
    ASSERT_TRUE(writeSineWav(local, 660.0, 20.0));

    // The last line keeps the program running until the test ends it.
    ASSERT_NO_FATAL_FAILURE(startWithScript(QStringLiteral("0 /Engine/Deck1/Deck/TrackName %1\n"
                                                           "0 /Engine/Deck2/Deck/TrackName %2\n"
                                                           "1 /Engine/Deck1/Deck/Play on\n"
                                                           "1 /Engine/Deck2/Deck/Play on\n"
                                                           "900 /Engine/Deck1/Mixer/Volume 0.5\n")
                                                .arg(onShare, local)
                                                .toUtf8(),
                                            {QStringLiteral("-d0")}));
    ASSERT_TRUE(waitForOutput(QStringLiteral("/Engine/Deck2/Deck/Play on"))) << output.toStdString();
    // Both tracks analysed: the quit has marks and a grid to write beside each.
    // Read where the share keeps them: the test never waits on the mount.
    ASSERT_TRUE(readOutputUntil([&] { return analysisWhole(backing + QLatin1Char('/') + name) && analysisWhole(local); },
                          60000))
        << output.toStdString();

    share.stall();
    ASSERT_NO_FATAL_FAILURE(expectQuitWithinSeconds(share));
    // What the share could not take is named, with the track it belongs to.
    const QRegularExpression givenUp(QStringLiteral("given up.*") + QRegularExpression::escape(onShare));
    EXPECT_TRUE(givenUp.match(output).hasMatch()) << output.toStdString();

    // The files the user keeps elsewhere are whole: the settings, the library
    // with the session playlist of both played tracks, the device
    // configuration, and the analysis of the local track.
    const QString userData = home.filePath(QStringLiteral(".local/share/BRUSEC/Vesklin"));
    const QSettings::SettingsMap settings =
        vyr::settingsFromText(contentOf(home.filePath(QStringLiteral(".config/BRUSEC/Vesklin.conf"))));
    EXPECT_TRUE(settings.contains(QStringLiteral("ApplicationPath"))) << settings.keys().join(' ').toStdString();
    const QStringList playlists = libraryPlaylists(userData);
    ASSERT_EQ(playlists.size(), 1) << playlists.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(playlists.first().startsWith(QStringLiteral("Session Playlist "))) << playlists.first().toStdString();
    EXPECT_TRUE(playlists.first().contains(onShare)) << playlists.first().toStdString();
    EXPECT_TRUE(playlists.first().contains(local)) << playlists.first().toStdString();
    const QStringList m3u = QDir(userData + QStringLiteral("/Playlists")).entryList({QStringLiteral("*.M3U")}, QDir::Files);
    ASSERT_EQ(m3u.size(), 1);
    const QByteArray m3uText = contentOf(userData + QStringLiteral("/Playlists/") + m3u.first());
    EXPECT_TRUE(m3uText.contains(QFile::encodeName(onShare))) << m3uText.constData();
    EXPECT_TRUE(m3uText.contains(QFile::encodeName(local))) << m3uText.constData();
    EXPECT_TRUE(contentOf(userData + QStringLiteral("/DeviceConfiguration.xml")).contains("</StateXML>"));
    EXPECT_TRUE(analysisWhole(local));
    EXPECT_TRUE(QFileInfo(local + QStringLiteral(".xml")).size() > 0);
    // What was given up on the share never tore the analysis file there.
    EXPECT_TRUE(analysisWhole(backing + QLatin1Char('/') + name));
}

TEST_F(StalledShareRunTest, BrowsingAMusicFolderWhoseShareStopsAnsweringHoldsNeitherTheSurfaceNorTheQuit)
{
    const QString backing = home.filePath(QStringLiteral("backing"));
    // Mounted where the program looks for the user's music.
    testsupport::StallingFileSystem share(backing, home.filePath(QStringLiteral("Music")), 40);
    if (!share.mounted())
        GTEST_SKIP() << "no share to stall: " << share.why();
    ASSERT_TRUE(writeSineWav(backing + QStringLiteral("/top.wav"), 440.0, 2.0));
    ASSERT_TRUE(QDir().mkpath(backing + QStringLiteral("/Sub")));

    // From the database to "Files", then to "Music", without a window's
    // pointer; the last line keeps the program running.
    ASSERT_NO_FATAL_FAILURE(startWithScript("0 /Engine/Deck1/Mixer/Volume 0.9\n"
                                            "4 /Engine/Browser/JumpToDatabase on\n"
                                            "5 /Engine/Browser/MoveToNextItem on\n"
                                            "6 /Engine/Browser/MoveToNextItem on\n"
                                            "900 /Engine/Deck1/Mixer/Volume 0.5\n",
                                            {QStringLiteral("-d0")}));
    ASSERT_TRUE(waitForOutput(QStringLiteral("/Engine/Deck1/Mixer/Volume 0.9"))) << output.toStdString();
    share.stall();
    ASSERT_TRUE(readOutputUntil([&] { return output.count(QStringLiteral("/Engine/Browser/MoveToNextItem on")) >= 2; },
                                30000))
        << output.toStdString();
    ASSERT_TRUE(share.waitForHeld(1)) << "the music folder was never read";
    EXPECT_GT(share.held(), 0) << "the share answered";

    ASSERT_NO_FATAL_FAILURE(expectQuitWithinSeconds(share));
}

// A quit that gives a thread up on the share ends its process at once, past
// the C library's own end, which would wait for the share; the debug
// window's log file, which the log goes to, keeps every line of the run to
// its end: the names of what was given up and the return code among them.
TEST_F(StalledShareRunTest, AQuitThatGivesUpOnTheShareEndsAtOnceWithItsLogFileWholeToTheEnd)
{
    const QString backing = home.filePath(QStringLiteral("backing"));
    testsupport::StallingFileSystem share(backing, home.filePath(QStringLiteral("share")), 40);
    if (!share.mounted())
        GTEST_SKIP() << "no share to stall: " << share.why();
    const QString name = QStringLiteral("share-track.wav");
    ASSERT_TRUE(writeSineWav(backing + QLatin1Char('/') + name, 440.0, 8.0));
    const QString onShare = share.path() + QLatin1Char('/') + name;
    ASSERT_NO_FATAL_FAILURE(writeSettings({{QStringLiteral("ShowDebugWindows"), true}}));
    witnessTheProcessEnd();
    // The last line keeps the program running until the test ends it.
    ASSERT_NO_FATAL_FAILURE(startWithScript(QStringLiteral("0 /Engine/Deck1/Deck/TrackName %1\n"
                                                           "1 /Engine/Deck1/Deck/Play on\n"
                                                           "900 /Engine/Deck1/Mixer/Volume 0.5\n")
                                                .arg(onShare)
                                                .toUtf8(),
                                            {}));
    // The engine script says its lines on the terminal.
    ASSERT_TRUE(waitForOutput(QStringLiteral("/Engine/Deck1/Deck/Play on"))) << output.toStdString();
    // Analysed: the quit has marks and a grid to write beside the track.
    ASSERT_TRUE(readOutputUntil([&] { return analysisWhole(backing + QLatin1Char('/') + name); }, 60000))
        << output.toStdString();

    share.stall();
    ASSERT_NO_FATAL_FAILURE(expectQuitWithinSeconds(share));
    EXPECT_FALSE(output.contains(endedThroughExit())) << output.toStdString();

    // Numbered from 1 without a gap, past the quit's request to its very end.
    const QStringList lines = logFileLines();
    for (int i = 0; i < lines.size(); ++i)
        ASSERT_TRUE(lines.at(i).startsWith(QStringLiteral("[%1] ").arg(i + 1))) << lines.at(i).toStdString();
    const auto lineWith = [&](const QString& text, int from) {
        for (int i = std::max(from, 0); i < lines.size(); ++i)
            if (lines.at(i).contains(text))
                return i;
        return -1;
    };
    const int quitAsked = lineWith(QStringLiteral("quit requested"), 0);
    const int givenUp = lineWith(QStringLiteral("Quit: given up on ") + onShare, quitAsked);
    const int closed = lineWith(QStringLiteral("Zorlet closed. Return code 0"), givenUp);
    const std::string log = lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_GE(quitAsked, 0) << log;
    EXPECT_GT(givenUp, quitAsked) << log;
    EXPECT_GT(closed, givenUp) << log;
    EXPECT_GT(lineWith(QStringLiteral("\"Lifetime\""), closed), closed) << log;
    // None of it on the terminal.
    EXPECT_FALSE(output.contains(QStringLiteral("Zorlet closed"))) << output.toStdString();
}
