#pragma once
// Tests that start the built program as a user would: a fresh home folder for
// its settings and user data, no display, its output merged into one
// channel; a program still running when the test ends is killed.

#include "state/SettingsFormat.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <functional>

class ProgramRunFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("QT_QUICK_BACKEND")); // the program picks the software one itself
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
    }

    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Reads what the program writes into output until condition holds;
    // false when the program ended or timeoutMs passed first.
    bool readOutputUntil(const std::function<bool()>& condition, int timeoutMs = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(100);
            output += QString::fromLocal8Bit(process.readAll());
        }
        return true;
    }
    bool waitForOutput(const QString& text, int timeoutMs = 60000)
    {
        return readOutputUntil([&] { return output.contains(text); }, timeoutMs);
    }

    // The settings the next start reads, in the program's own format.
    void writeSettings(const QSettings::SettingsMap& settings)
    {
        const QString path = home.filePath(QStringLiteral(".config/BRUSEC/Vesklin.conf"));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(file.write(vyr::settingsText(settings)) >= 0);
    }

    // The lines of the log file that the setting "ShowDebugWindows" sends
    // the log to.
    QStringList logFileLines() const
    {
        QFile file(home.filePath(QStringLiteral(".local/share/BRUSEC/Vesklin/Logs/PanelLog.log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Like waitForOutput, for a line of that file that contains text.
    bool waitForLogFileLine(const QString& text, int timeoutMs = 60000)
    {
        return readOutputUntil([&] { return logFileLines().join(QLatin1Char('\n')).contains(text); }, timeoutMs);
    }

    // The next start says on its standard error, as its very last words,
    // when its process ended through the C library's own end (exit(), not
    // _Exit()): tests/app/fixtures/ExitWitness.c.
    void witnessTheProcessEnd()
    {
        QProcessEnvironment env = process.processEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VESKLIN_EXIT_WITNESS));
        process.setProcessEnvironment(env);
    }
    static QString endedThroughExit() { return QStringLiteral("ExitWitness: the process ended through exit()"); }

    QTemporaryDir home;
    QProcess process;
    QString output;
};
