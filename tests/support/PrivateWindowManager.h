#pragma once
// openbox managing the windows of a private X server (PrivateXServer.h): a
// frame with a title bar, maximizing and full screen as on a desktop, driven
// with wmctrl and xdotool. Started before a program, it frames the program's
// window as it opens; started later, it frames a window already shown, as a
// window manager slow to start does.
//
//   PrivateWindowManager manager;
//   ASSERT_TRUE(manager.start(server.display(), server.logFile("openbox"))) << manager.failure();
//
// missingTools() names what is not installed: the callers fail on it, never
// skip (scripts/install-deps installs them). GUI thread only; openbox ends
// with the object.

#include "tests/support/PrivateXServer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

#include <string>

class PrivateWindowManager
{
public:
    PrivateWindowManager() = default;
    PrivateWindowManager(const PrivateWindowManager&) = delete;
    PrivateWindowManager& operator=(const PrivateWindowManager&) = delete;
    ~PrivateWindowManager() { stop(); }

    // The first of the programs a managed window needs that is not
    // installed; empty when all are.
    static std::string missingTools()
    {
        for (const char* tool : {"Xvfb", "openbox", "wmctrl", "xdotool"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                return std::string(tool) + " is not installed (scripts/install-deps installs it)";
        return std::string();
    }

    // Starts openbox on that display, what it prints going to logFile, and
    // waits until it announces itself; false when it did not (failure()
    // says why).
    bool start(const QString& display, const QString& logFile)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        // Its themes lie in the system's data folders, which the tests' own
        // environment hides.
        QProcessEnvironment managerEnvironment = environment;
        managerEnvironment.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/local/share:/usr/share"));
        m_manager.setProcessEnvironment(managerEnvironment);
        m_manager.setProcessChannelMode(QProcess::MergedChannels);
        m_manager.setStandardOutputFile(logFile);
        m_manager.start(QStandardPaths::findExecutable(QStringLiteral("openbox")), {QStringLiteral("--sm-disable")});
        if (!m_manager.waitForStarted()) {
            m_failure = "openbox did not start";
            return false;
        }
        QByteArray lastAnswer;
        const auto managed = [&] {
            QProcess ask;
            ask.setProcessEnvironment(environment);
            ask.setProcessChannelMode(QProcess::MergedChannels);
            ask.start(QStandardPaths::findExecutable(QStringLiteral("wmctrl")), {QStringLiteral("-m")});
            const bool answered = ask.waitForFinished(5000);
            lastAnswer = answered ? ask.readAll().trimmed() : QByteArrayLiteral("(no answer within 5 s)");
            return answered && ask.exitCode() == 0;
        };
        // On two busy processors a window manager has been seen to need more
        // than ten seconds before it announces itself. Waiting on openbox, not
        // sleeping, is what notices that it ended.
        QElapsedTimer since;
        since.start();
        bool took = false;
        while (!(took = managed()) && since.elapsed() < 30000 && m_manager.state() == QProcess::Running)
            m_manager.waitForFinished(50);
        if (took && m_manager.state() == QProcess::Running)
            return true;
        m_failure = "openbox did not take the screen within " + std::to_string(since.elapsed()) + " ms ("
                    + (m_manager.state() == QProcess::Running
                           ? std::string("still running")
                           : "ended with exit code " + std::to_string(m_manager.exitCode()))
                    + "); wmctrl -m said: " + lastAnswer.constData();
        return false;
    }

    // Why start() failed.
    std::string failure() const { return m_failure; }

    void stop() { endTestProgram(m_manager); }

private:
    QProcess m_manager;
    std::string m_failure;
};
