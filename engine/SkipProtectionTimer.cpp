#include "engine/SkipProtectionTimer.h"

#include "engine/SignalPath.h"

SkipProtectionTimer::SkipProtectionTimer(Key key, ZorletTimer* timer, SignalPath* owner, double seconds)
    : TimeReceiver(key, timer), m_owner(owner), m_duration(seconds)
{
}

void SkipProtectionTimer::arm(Action action)
{
    vyr::ref_ptr<ZorletTimer> timer = m_timer.lock();
    if (!timer)
        return;
    // Registered once and left there: a disarmed hold ticks without effect.
    if (!m_registered.exchange(true, std::memory_order_acq_rel))
        timer->addReceiver(this);
    m_action.store(action, std::memory_order_relaxed);
    m_fireTime.store(timer->currentTime() + duration(), std::memory_order_relaxed);
    m_armed.store(true, std::memory_order_release);
}

void SkipProtectionTimer::tick(double now, double, ZorletTimer*)
{
    if (!isArmed() || !(fireTime() < now))
        return;
    // Disarmed first: the owner may arm it again while it handles the expiry.
    m_armed.store(false, std::memory_order_release);
    m_owner->skipProtectionExpired(Action(m_action.load(std::memory_order_relaxed)));
}
