#pragma once
// Collects the Qt log lines (qDebug, qInfo, qWarning, qCritical) written
// while it lives, from any thread, for tests that check what was logged or
// that keep a noisy run off the test output. The lines are kept, not
// printed, unless the capture is made with PassOn.
//
//     LogCapture log;
//     loadBrokenFile();
//     EXPECT_EQ(log.count("skipped"), 1);
//
// Captures nest: the newest one collects until it ends, then the one before
// it again. Make and end a capture on one thread (the test's); the readers
// may be called while other threads still log.

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

class LogCapture
{
public:
    // One logged line with what Qt tells about it.
    struct Entry
    {
        QtMsgType type;
        QString category;
        QString text;
    };

    enum Option
    {
        Keep,   // the lines go to this capture only
        PassOn, // the handler that was installed before gets them too
    };

    explicit LogCapture(Option option = Keep) : m_passOn(option == PassOn)
    {
        std::lock_guard<std::mutex> lock(mutex());
        m_outer = current();
        current() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        std::lock_guard<std::mutex> lock(mutex());
        current() = m_outer;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The capture that collects now (the newest alive), or none: for
    // helpers that read the log of whatever capture the test set up.
    static const LogCapture* active()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return current();
    }

    // Every line, in order.
    QStringList lines() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        QStringList out;
        for (const Entry& e : m_entries)
            out << e.text;
        return out;
    }
    // The lines of one kind, in order.
    QStringList of(QtMsgType type) const
    {
        std::lock_guard<std::mutex> lock(mutex());
        QStringList out;
        for (const Entry& e : m_entries)
            if (e.type == type)
                out << e.text;
        return out;
    }
    // The warnings, critical and fatal lines: everything but debug and info.
    QStringList warnings() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        QStringList out;
        for (const Entry& e : m_entries)
            if (e.type != QtDebugMsg && e.type != QtInfoMsg)
                out << e.text;
        return out;
    }
    QList<Entry> entries() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return m_entries;
    }

    // How many lines contain part.
    int count(const QString& part) const
    {
        std::lock_guard<std::mutex> lock(mutex());
        int n = 0;
        for (const Entry& e : m_entries)
            n += e.text.contains(part);
        return n;
    }
    // How many lines of one kind.
    int count(QtMsgType type) const
    {
        std::lock_guard<std::mutex> lock(mutex());
        int n = 0;
        for (const Entry& e : m_entries)
            n += e.type == type;
        return n;
    }
    bool contains(const QString& part) const { return count(part) > 0; }
    // Whether a line of the kind contains part.
    bool has(QtMsgType type, const QString& part) const
    {
        std::lock_guard<std::mutex> lock(mutex());
        for (const Entry& e : m_entries)
            if (e.type == type && e.text.contains(part))
                return true;
        return false;
    }

    // The lines so far, which the capture then forgets.
    QStringList take()
    {
        QStringList out;
        for (const Entry& e : takeEntries())
            out << e.text;
        return out;
    }
    QList<Entry> takeEntries()
    {
        std::lock_guard<std::mutex> lock(mutex());
        QList<Entry> out;
        out.swap(m_entries);
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        m_entries.clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        QtMessageHandler passOn = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex());
            LogCapture* self = current();
            if (!self)
                return;
            self->m_entries.append({type, QString::fromLatin1(context.category ? context.category : ""), text});
            if (self->m_passOn)
                passOn = self->m_previous;
        }
        if (passOn)
            passOn(type, context, text);
    }
    static LogCapture*& current()
    {
        static LogCapture* capture = nullptr;
        return capture;
    }
    // A standard mutex, so that the thread sanitizer sees the lines guarded.
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }

    const bool m_passOn;
    LogCapture* m_outer = nullptr;
    QtMessageHandler m_previous = nullptr;
    QList<Entry> m_entries;
};

// The QML warnings among captured lines: those of QML's own categories or
// naming a .qml file, above debug and info.
inline QStringList qmlWarnings(const QList<LogCapture::Entry>& entries)
{
    QStringList out;
    for (const LogCapture::Entry& e : entries) {
        const bool qml = e.category == QLatin1String("qml") || e.category == QLatin1String("js")
                         || e.text.contains(QLatin1String(".qml:"));
        if (qml && e.type != QtDebugMsg && e.type != QtInfoMsg)
            out << e.text;
    }
    return out;
}
