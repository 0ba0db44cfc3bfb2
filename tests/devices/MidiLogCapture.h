/*
 * Routes Qt's global message handler to the living object through a static pointer, so only one
 * capture may exist at a time.
 */
#pragma once
// Collects the Qt log lines written while it lives (from any thread) and
// keeps them off the test output.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

class MidiLogCapture
{
public:
    MidiLogCapture()
    {
        // Set before the handler is installed, so a line arriving at once finds its target; the
        // destructor undoes the steps in reverse.
        instance() = this;
        m_previous = qInstallMessageHandler(&MidiLogCapture::handler);
    }
    ~MidiLogCapture()
    {
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }

    QStringList lines() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lines;
    }
    int count(const QString& part) const
    {
        int n = 0;
        // Works on a copy that lines() takes under the lock, so count() must not hold the lock
        // itself. A line containing the text twice counts once.
        for (const QString& l : lines())
            if (l.contains(part))
                ++n;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.clear();
    }

private:
    static MidiLogCapture*& instance()
    {
        static MidiLogCapture* current = nullptr;
        return current;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        if (MidiLogCapture* self = instance()) {
            std::lock_guard<std::mutex> g(self->m_lock);
            self->m_lines << text;
        }
    }

    mutable std::mutex m_lock;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};
