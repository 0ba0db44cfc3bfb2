#pragma once
// The clocks that pace a null audio endpoint. The endpoint's clock thread
// asks its clock for each period; the clock decides when it is due:
//
//   SteadyNullAudioClock    real time, one period per period duration
//   LockstepNullAudioClock  as soon as the audio side has taken the last
//                           period, for a fixed number of periods (tests)
//
// A clock serves one endpoint's clock thread at a time; interrupt() may be
// called from any thread to end a wait.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

namespace vyr::platform {

// How far a null endpoint has got: periods signalled to the audio side and
// periods the audio side has taken (rendered or captured).
struct NullAudioProgress
{
    std::atomic<uint64_t> signalled{0};
    std::atomic<uint64_t> serviced{0};
};

class NullAudioClock
{
public:
    virtual ~NullAudioClock() = default;
    // The stream starts; periods of periodNs follow.
    virtual void begin(int64_t periodNs) = 0;
    // Blocks until the next period is due. False when stop was raised.
    virtual bool waitForNextPeriod(const NullAudioProgress& progress,
                                   const std::atomic<bool>& stop) = 0;
    // Ends a wait in progress so that it sees stop.
    virtual void interrupt() = 0;
};

class SteadyNullAudioClock : public NullAudioClock
{
public:
    void begin(int64_t periodNs) override;
    bool waitForNextPeriod(const NullAudioProgress& progress,
                           const std::atomic<bool>& stop) override;
    void interrupt() override;

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::chrono::nanoseconds m_period{0};
    std::chrono::steady_clock::time_point m_next;
};

class LockstepNullAudioClock : public NullAudioClock
{
public:
    explicit LockstepNullAudioClock(uint64_t maxPeriods = std::numeric_limits<uint64_t>::max())
        : m_max(maxPeriods) {}

    void begin(int64_t) override {}
    bool waitForNextPeriod(const NullAudioProgress& progress,
                           const std::atomic<bool>& stop) override;
    void interrupt() override;
    uint64_t periodsIssued() const noexcept { return m_issued.load(std::memory_order_acquire); }

private:
    const uint64_t m_max;
    std::atomic<uint64_t> m_issued{0};
    std::mutex m_lock;
    std::condition_variable m_wake;
};

} // namespace vyr::platform
