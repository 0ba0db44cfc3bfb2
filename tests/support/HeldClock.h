#pragma once
// How long the calling thread was held since start(): the wall time less the
// time the thread stood ready to run while the machine's processors ran
// other work. A test that checks that a thread does not wait for something
// (a share that stopped answering) reads this, so that a busy machine keeping
// the thread from a processor is not taken for a wait, while a thread asleep
// in a call still counts whole. Where the system keeps no account of that
// time it is the wall time. Read it on the thread that started it.
//
//   testsupport::HeldClock held;
//   browser->setCurrentIndex(folderOnTheShare);
//   EXPECT_LT(held.elapsed(), 500);

#include <QElapsedTimer>
#include <QFile>
#include <QList>

#include <algorithm>

namespace testsupport {

class HeldClock
{
public:
    HeldClock() { start(); }

    void start()
    {
        m_readyAtStart = readyNs();
        m_wall.start();
    }

    // Milliseconds held since start().
    qint64 elapsed() const
    {
        const qint64 wall = m_wall.nsecsElapsed();
        const qint64 ready = readyNs() - m_readyAtStart;
        return std::max<qint64>(0, wall - std::min(ready, wall)) / 1000000;
    }

    // elapsed(), and start() again.
    qint64 restart()
    {
        const qint64 held = elapsed();
        start();
        return held;
    }

    // The time this thread has stood ready to run without a processor since
    // it began, in ns; 0 where the system does not say.
    static qint64 readyNs()
    {
        QFile stats(QStringLiteral("/proc/thread-self/schedstat"));
        if (!stats.open(QIODevice::ReadOnly))
            return 0;
        // "<on a processor> <ready, waiting for one> <time slices>", in ns.
        const QList<QByteArray> fields = stats.readAll().simplified().split(' ');
        bool ok = false;
        const qint64 ready = fields.size() >= 2 ? fields.at(1).toLongLong(&ok) : 0;
        return ok ? ready : 0;
    }

private:
    QElapsedTimer m_wall;
    qint64 m_readyAtStart = 0;
};

} // namespace testsupport
