#pragma once
// One hold of a deck's skip protection, timed on the engine clock: armed
// with an action, it tells its SignalPath once the hold's duration has gone
// by without a disarm. The signal path owns one per hold (signal loss, stop,
// relative hold) and builds it as a ZorletTimer::Receiver.
//
//   ZorletTimer::Receiver<SkipProtectionTimer> loss(timer, path, 0.8);
//   loss.arm(SkipProtectionTimer::SignalLoss);   // registers with the timer once
//   loss.disarm();                               // the hold ended in time
//
// Threads: arm, disarm and the setters from any thread but the audio
// thread; tick on the main thread (the engine idle pass), which reports the
// expiry to the owner there.

#include "core/ZorletTimer.h"

#include <atomic>
#include <cstdint>

class SignalPath;

class SkipProtectionTimer : public ZorletTimer::TimeReceiver
{
public:
    enum Action : uint8_t { SignalLoss = 0, StopHold = 1, RelativeHold = 2 };

    SkipProtectionTimer(Key key, ZorletTimer* timer, SignalPath* owner, double seconds);

    void setDuration(double seconds) noexcept { m_duration.store(seconds, std::memory_order_relaxed); }
    double duration() const noexcept { return m_duration.load(std::memory_order_relaxed); }
    void arm(Action action);
    void disarm() noexcept { m_armed.store(false, std::memory_order_release); }
    bool isArmed() const noexcept { return m_armed.load(std::memory_order_acquire); }
    // The engine time (seconds) at which an armed hold expires.
    double fireTime() const noexcept { return m_fireTime.load(std::memory_order_relaxed); }

    void tick(double now, double delta, ZorletTimer* timer) override;

private:
    SignalPath* const m_owner;
    std::atomic<double> m_duration;
    std::atomic<uint8_t> m_action{SignalLoss};
    std::atomic<bool> m_armed{false};
    std::atomic<double> m_fireTime{0.0};
    std::atomic<bool> m_registered{false};
};
