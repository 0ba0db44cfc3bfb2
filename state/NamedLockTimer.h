#pragma once
// A thread with its own event loop that tells its starter when the loop runs,
// for inter-process helpers that must not begin their work before their
// thread can receive events.
//
//   Zorlet::NamedLockTimer timer(0);
//   timer.startAndWait();      // returns once the thread's event loop runs
//   ...
//   timer.quit(); timer.wait();
//
// While the loop runs, a NamedLockTimerObject lives on the thread and keeps a
// 500 ms timer going. startAndWait(), quit() and wait() belong to the thread
// that owns the timer.

#include <QBasicTimer>
#include <QObject>
#include <QReadWriteLock>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>

namespace Zorlet {

class NamedLockTimerObject;

class NamedLockTimer : public QThread
{
    Q_OBJECT
public:
    explicit NamedLockTimer(int32_t value, QObject* parent = nullptr);
    ~NamedLockTimer() override;

    int32_t value() const noexcept { return m_value; }
    // The object living on the thread, null outside its run.
    NamedLockTimerObject* current() const noexcept { return m_current.load(std::memory_order_acquire); }

    // Starts the thread and waits, at most timeoutMs milliseconds (without
    // limit when negative), until its event loop runs; true when it does.
    bool startAndWait(int timeoutMs = -1);

protected:
    void run() override;

private:
    friend class NamedLockTimerObject;
    void signalRunning();

    const int32_t m_value;
    std::atomic<NamedLockTimerObject*> m_current{nullptr};
    QReadWriteLock m_lock;
    QWaitCondition m_condition;
    // Set under m_lock by the thread; an atomic as well, because the lock
    // and the condition live inside Qt where a race checker cannot see them.
    std::atomic<bool> m_running{false};
};

class NamedLockTimerObject : public QObject
{
    Q_OBJECT
public:
    explicit NamedLockTimerObject(NamedLockTimer* owner);
    ~NamedLockTimerObject() override;

    void stopTimer() { m_timer.stop(); }

public slots:
    void _wake();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    NamedLockTimer* const m_owner;
    QBasicTimer m_timer;
};

} // namespace Zorlet
