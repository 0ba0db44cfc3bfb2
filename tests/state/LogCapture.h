#pragma once
// Collects the Qt log lines written while it lives, for tests that check
// what a component logs.

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class LogCapture
{
public:
    LogCapture() { previous = qInstallMessageHandler(&LogCapture::handler); }
    ~LogCapture() { qInstallMessageHandler(previous); lines().clear(); }

    // Lines of the given kind, in order.
    static QStringList of(QtMsgType type)
    {
        QMutexLocker lock(&mutex());
        QStringList out;
        for (const auto& e : lines())
            if (e.first == type)
                out << e.second;
        return out;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& msg)
    {
        QMutexLocker lock(&mutex());
        lines().append({type, msg});
    }
    static QList<QPair<QtMsgType, QString>>& lines()
    {
        static QList<QPair<QtMsgType, QString>> l;
        return l;
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }

    QtMessageHandler previous;
};
