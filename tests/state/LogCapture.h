#pragma once
// Collects the Qt log lines written while it lives, for tests that check
// what a component logs.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

class LogCapture
{
public:
    LogCapture() { previous = qInstallMessageHandler(&LogCapture::handler); }
    ~LogCapture() { qInstallMessageHandler(previous); lines().clear(); }

    // Lines of the given kind, in order.
    static QStringList of(QtMsgType type)
    {
        std::lock_guard<std::mutex> lock(mutex());
        QStringList out;
        for (const auto& e : lines())
            if (e.first == type)
                out << e.second;
        return out;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& msg)
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().append({type, msg});
    }
    static QList<QPair<QtMsgType, QString>>& lines()
    {
        static QList<QPair<QtMsgType, QString>> l;
        return l;
    }
    // A standard mutex, so that the thread sanitizer sees the lines guarded.
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }

    QtMessageHandler previous;
};
