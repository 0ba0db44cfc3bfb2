#pragma once
// Small helpers shared by the vfs tests: a temporary folder per test and a
// capture of Qt's debug and warning lines.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <mutex>

// Collects the messages written while it exists, instead of printing them.
class MessageLog
{
public:
    MessageLog()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&MessageLog::handle);
    }
    ~MessageLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }

    bool has(QtMsgType type, const QString& part) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& m : m_messages) {
            if (m.first == type && m.second.contains(part))
                return true;
        }
        return false;
    }
    int count(QtMsgType type) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        int n = 0;
        for (const auto& m : m_messages)
            n += m.first == type;
        return n;
    }
    QStringList all() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        QStringList out;
        for (const auto& m : m_messages)
            out << m.second;
        return out;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (MessageLog* log = s_current) {
            std::lock_guard<std::mutex> lock(log->m_lock);
            log->m_messages.append({type, text});
        }
    }

    static inline MessageLog* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_lock;
    QList<QPair<QtMsgType, QString>> m_messages;
};

// Runs the event loop until done() holds or the time runs out.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

class VfsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString folder() const { return m_dir.path(); }

    QTemporaryDir m_dir;
};
