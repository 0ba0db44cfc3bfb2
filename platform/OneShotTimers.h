#pragma once
// Single-shot timers behind an interface, so that code which waits in
// seconds (hot-plug settling, say) can be driven by a manual clock in tests.
//
//   QtOneShotTimers timers;                  // or ManualOneShotTimers
//   auto id = timers.start(2000, [] { ... });
//   timers.cancel(id);
//
// Both kinds are used from one thread: the Qt kind from the thread whose
// event loop runs it (the main thread), the manual kind from the test.

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QTimer;

namespace vyr::platform {

class OneShotTimers
{
public:
    using Id = uint64_t;
    virtual ~OneShotTimers() = default;
    // Calls fn once, ms milliseconds from now; ids are never 0.
    virtual Id start(int ms, std::function<void()> fn) = 0;
    // Forgets a pending timer; a fired or unknown id is ignored.
    virtual void cancel(Id id) = 0;
    virtual bool isActive(Id id) const = 0;
    // Wall-clock milliseconds since the epoch, for log lines.
    virtual int64_t nowMs() const = 0;
};

// Timers of the Qt event loop. A scale below 1 shortens every interval in
// proportion (0.01 makes 5000 ms into 50 ms) for runs that must not wait.
class QtOneShotTimers final : public OneShotTimers
{
public:
    explicit QtOneShotTimers(double scale = 1.0);
    ~QtOneShotTimers() override;
    Id start(int ms, std::function<void()> fn) override;
    void cancel(Id id) override;
    bool isActive(Id id) const override;
    int64_t nowMs() const override;

private:
    double m_scale;
    Id m_next = 1;
    QObject m_owner;
    std::map<Id, QTimer*> m_timers;
};

// A clock that moves only when told: advance() fires every timer that falls
// due, in order of due time (then of starting), including timers that the
// fired ones start within the advanced span.
class ManualOneShotTimers final : public OneShotTimers
{
public:
    explicit ManualOneShotTimers(int64_t startMs = 0) : m_now(startMs) {}
    Id start(int ms, std::function<void()> fn) override;
    void cancel(Id id) override;
    bool isActive(Id id) const override;
    int64_t nowMs() const override { return m_now; }
    void advance(int64_t ms);
    size_t pending() const { return m_pending.size(); }

private:
    struct Entry
    {
        int64_t due;
        std::function<void()> fn;
    };
    int64_t m_now;
    Id m_next = 1;
    std::map<Id, Entry> m_pending;
};

} // namespace vyr::platform
