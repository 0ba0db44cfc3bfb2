#pragma once
// A private X server (Xvfb) for one test, or benchmark, that shows a window.
//
// The server picks a free display itself and says which: a look for free
// numbers by lock files, made before the server starts, misses the servers
// that write none (those started this way, and those of the host seen from
// a chroot, which shares their sockets but not their /tmp). It never resets
// when its last client leaves: a reset drops every connection still being
// set up, so a window manager that connects while a probe of it disconnects
// would lose its display. What it prints goes to a file (a pipe nobody reads
// would stop it once full), kept with the other programs' logs for the
// failure messages.
//
//   PrivateXServer server;
//   ASSERT_TRUE(server.start(QSize(1366, 768))) << server.printed("Xvfb");
//   environment.insert("DISPLAY", server.display());
//   manager.setStandardOutputFile(server.logFile("openbox"));
//
// GUI thread only; the server ends with the object.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

// Ends a program a test started (a server, a window manager, a child run
// of the test program): asked to end first, killed when it does not.
inline void endTestProgram(QProcess& program)
{
    if (program.state() == QProcess::NotRunning)
        return;
    program.terminate();
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished(5000);
    }
}

class PrivateXServer
{
public:
    PrivateXServer() = default;
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    ~PrivateXServer() { stop(); }

    static QString program() { return QStandardPaths::findExecutable(QStringLiteral("Xvfb")); }

    // Starts the server with one screen of that size and waits until it
    // takes clients; false when it did not (printed("Xvfb") says why).
    bool start(QSize screen)
    {
        if (!logs.isValid() || program().isEmpty())
            return false;
        server.setStandardErrorFile(logFile(QStringLiteral("Xvfb")));
        server.start(program(), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                 QStringLiteral("tcp"), QStringLiteral("-noreset"), QStringLiteral("-screen"),
                                 QStringLiteral("0"),
                                 QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height())});
        if (!server.waitForStarted())
            return false;
        // The number comes once the server listens, after its keymap is
        // compiled: on a busy machine that can take seconds.
        QByteArray number;
        QElapsedTimer clock;
        clock.start();
        while (!number.endsWith('\n') && clock.elapsed() < 60000
               && server.waitForReadyRead(int(60000 - clock.elapsed())))
            number += server.readAllStandardOutput();
        if (!number.endsWith('\n') || number.trimmed().isEmpty())
            return false;
        name = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
        return true;
    }

    // ":N", empty before a successful start().
    QString display() const { return name; }

    // Where a program that works with this server writes what it prints.
    QString logFile(const QString& programName) const { return logs.filePath(programName + QStringLiteral(".log")); }

    // What that program printed into its log so far, for a failure message.
    std::string printed(const QString& programName) const
    {
        QFile log(logFile(programName));
        const QByteArray text = log.open(QIODevice::ReadOnly) ? log.readAll().trimmed() : QByteArray();
        return programName.toStdString() + (name.isEmpty() ? "" : " on " + name.toStdString()) + " printed: "
            + (text.isEmpty() ? std::string("nothing") : "\n" + text.toStdString());
    }

    void stop() { endTestProgram(server); }

private:
    QTemporaryDir logs;
    QProcess server;
    QString name;
};
