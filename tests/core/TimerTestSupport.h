#pragma once
// A clock the test moves by hand, and a time receiver that records its ticks.

#include "core/ZorletTimer.h"
#include "state/HighPerformanceTimer.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class ManualClock : public HighPerformanceTimer::Clock
{
public:
    int64_t frequency() const noexcept override { return 1000000000; }
    int64_t ticks() const noexcept override { return m_ticks.load(); }
    int64_t milliseconds() const noexcept override { return m_ticks.load() / 1000000; }

    void advance(double seconds) { m_ticks.fetch_add(int64_t(std::llround(seconds * 1e9))); }

private:
    std::atomic<int64_t> m_ticks{1000000000};
};

class RecordingTicks : public ZorletTimer::TimeReceiver
{
public:
    struct Tick
    {
        double now;
        double delta;
    };

    RecordingTicks(Key key, ZorletTimer* timer, std::function<void(RecordingTicks&)> onTick = {})
        : TimeReceiver(key, timer), m_onTick(std::move(onTick))
    {
    }

    void tick(double now, double delta, ZorletTimer* timer) override
    {
        ticks.push_back({now, delta});
        lastTimer = timer;
        if (m_onTick)
            m_onTick(*this);
    }

    ZorletTimer* timer() const { return m_timer.get(); }

    std::vector<Tick> ticks;
    ZorletTimer* lastTimer = nullptr;

private:
    std::function<void(RecordingTicks&)> m_onTick;
};

using RecordingReceiver = ZorletTimer::Receiver<RecordingTicks>;

// Engine time passing in buffers of 20 ms with an idle pass after each; the
// clock keeps with the audio, so the time read is the audio time.
inline void runEngineTime(ZorletTimer& timer, ManualClock& clock, double seconds)
{
    const int steps = int(std::lround(seconds / 0.02));
    for (int i = 0; i < steps; ++i) {
        timer.advanceAudioTime(0.02);
        clock.advance(0.02);
        timer.idlePass();
    }
}
