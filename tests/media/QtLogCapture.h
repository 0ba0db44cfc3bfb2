#pragma once
// Collects the Qt log lines (qDebug, qWarning) written while it lives, for tests that check
// what was logged. One at a time; not for concurrent tests.

#include <QString>
#include <QStringList>
#include <QtGlobal>

class QtLogCapture
{
public:
    QtLogCapture() { s_lines = &m_lines; m_previous = qInstallMessageHandler(&QtLogCapture::handler); }
    ~QtLogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    QtLogCapture(const QtLogCapture&) = delete;
    QtLogCapture& operator=(const QtLogCapture&) = delete;

    const QStringList& lines() const { return m_lines; }
    int count(const QString& part) const
    {
        int n = 0;
        for (const QString& line : m_lines)
            if (line.contains(part))
                ++n;
        return n;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (s_lines)
            s_lines->append(message);
    }

    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
    static inline QStringList* s_lines = nullptr;
};
