/*
 * Runs callbacks once after a delay, either from Qt's event loop or from a clock that moves when
 * told. Both kinds hand out ascending ids and keep what is pending in a map. An entry leaves the
 * map before its callback runs, so a callback finds its own id inactive and may start or cancel
 * other timers.
 */
#include "platform/OneShotTimers.h"

#include <QDateTime>
#include <QTimer>

#include <cmath>

namespace vyr::platform {

QtOneShotTimers::QtOneShotTimers(double scale) : m_scale(scale > 0 ? scale : 1.0) {}

QtOneShotTimers::~QtOneShotTimers() = default; // m_owner deletes the timers

OneShotTimers::Id QtOneShotTimers::start(int ms, std::function<void()> fn)
{
    const Id id = m_next++;
    auto* timer = new QTimer(&m_owner);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // With a scale of 0.01, 5 ms becomes 0.05 and rounds to 0; the callback still comes from the
    // event loop, not from inside start().
    timer->setInterval(int(std::lround(std::max(0, ms) * m_scale)));
    QObject::connect(timer, &QTimer::timeout, &m_owner, [this, id, fn = std::move(fn)]() {
        auto it = m_timers.find(id);
        if (it == m_timers.end())
            return;
        // Deletion has to wait, because the timer is still emitting the signal that led here.
        it->second->deleteLater();
        m_timers.erase(it);
        // A copy: fn may delete these timers, and the lambda with them.
        std::function<void()> call = fn;
        call();
    });
    m_timers[id] = timer;
    timer->start();
    return id;
}

void QtOneShotTimers::cancel(Id id)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    it->second->stop();
    it->second->deleteLater();
    m_timers.erase(it);
}

bool QtOneShotTimers::isActive(Id id) const
{
    return m_timers.count(id) != 0;
}

int64_t QtOneShotTimers::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

OneShotTimers::Id ManualOneShotTimers::start(int ms, std::function<void()> fn)
{
    const Id id = m_next++;
    m_pending[id] = Entry{m_now + std::max(0, ms), std::move(fn)};
    return id;
}

void ManualOneShotTimers::cancel(Id id)
{
    m_pending.erase(id);
}

bool ManualOneShotTimers::isActive(Id id) const
{
    return m_pending.count(id) != 0;
}

void ManualOneShotTimers::advance(int64_t ms)
{
    const int64_t target = m_now + std::max<int64_t>(0, ms);
    // Each round searches afresh, since a callback may add or cancel entries. From 0, advance(100)
    // with a timer due at 30 that starts one of 50 ms fires at 30 and 80, then leaves the clock at
    // 100.
    for (;;) {
        auto next = m_pending.end();
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
            if (it->second.due <= target && (next == m_pending.end() || it->second.due < next->second.due))
                next = it; // ids ascend, so ties keep the starting order
        if (next == m_pending.end())
            break;
        m_now = next->second.due;
        std::function<void()> fn = std::move(next->second.fn);
        m_pending.erase(next);
        fn();
    }
    m_now = target;
}

} // namespace vyr::platform
