#include "state/NamedLockTimer.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QTimerEvent>

namespace Zorlet {

NamedLockTimer::NamedLockTimer(int32_t value, QObject* parent) : QThread(parent), m_value(value) {}

NamedLockTimer::~NamedLockTimer()
{
    // A thread object must not go while its thread runs.
    quit();
    wait();
}

void NamedLockTimer::run()
{
    NamedLockTimerObject object(this);
    m_current.store(&object, std::memory_order_release);
    exec();
    m_current.store(nullptr, std::memory_order_release);
    object.stopTimer();
}

bool NamedLockTimer::startAndWait(int timeoutMs)
{
    QWriteLocker locker(&m_lock);
    m_running.store(false, std::memory_order_release);
    start();
    QDeadlineTimer deadline(QDeadlineTimer::Forever);
    if (timeoutMs >= 0)
        deadline.setRemainingTime(timeoutMs);
    // Holding the lock from before start() on, the thread's signal cannot
    // come before we wait; the loop guards against spurious wake-ups.
    while (!m_running.load(std::memory_order_acquire)) {
        if (!m_condition.wait(&m_lock, deadline))
            return m_running.load(std::memory_order_acquire);
    }
    return true;
}

void NamedLockTimer::signalRunning()
{
    QWriteLocker locker(&m_lock);
    m_running.store(true, std::memory_order_release);
    m_condition.wakeOne();
}

NamedLockTimerObject::NamedLockTimerObject(NamedLockTimer* owner) : m_owner(owner)
{
    // Queued: it runs only once the event loop does.
    QMetaObject::invokeMethod(this, "_wake", Qt::QueuedConnection);
    m_timer.start(500, this);
}

NamedLockTimerObject::~NamedLockTimerObject() = default;

void NamedLockTimerObject::_wake()
{
    m_owner->signalRunning();
}

void NamedLockTimerObject::timerEvent(QTimerEvent* event)
{
    // The timer only keeps the loop ticking; nothing waits on its events.
    QObject::timerEvent(event);
}

} // namespace Zorlet
