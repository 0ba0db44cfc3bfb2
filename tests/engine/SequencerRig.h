#pragma once
// A beat clock on an injected millisecond counter, with a recording output,
// a facade whose decks play when told, and a recorder of the clock's engine
// events. The sender thread is never started: tests run its cycles.

#include "engine/EngineListener.h"
#include "engine/EngineObserver.h"
#include "engine/EngineWrapper.h"
#include "engine/MClockSender.h"
#include "engine/MidiBeatClockSender.h"
#include "engine/Sequencer.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace clocktest {

// What the output was sent, in order: 0xF8, 0xFA, 0xFC.
struct RecordingOutput : MidiBeatClockSender
{
    void sendClock() override { add(0xF8); }
    void sendStart() override { add(0xFA); }
    void sendStop() override { add(0xFC); }
    void add(int byte)
    {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(byte);
    }
    std::vector<int> bytes() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }
    int count(int byte) const
    {
        int n = 0;
        for (int b : bytes())
            n += b == byte;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        sent.clear();
    }
    mutable std::mutex mutex;
    std::vector<int> sent;
};

struct PlayingFacade : EngineWrapper
{
    bool isDeckPlaying(int32_t deck) override { return deck >= 0 && deck < 4 && playing[deck].load(); }
    std::atomic<bool> playing[4] = {};
};

struct ClockEvents : EngineObserver
{
    void waitingForDownbeatChanged(bool waiting) override { waits.push_back(waiting); }
    void midiClockStopped() override { ++stops; }
    std::vector<bool> waits;
    std::atomic<int> stops{0};
};

struct ClockRig
{
    ClockRig()
    {
        listener->addObserver(&events);
        clock->setSenderThreadEnabled(false);
    }
    ~ClockRig() { listener->removeObserver(&events); }

    // Attaches the output (no thread: cycles run by hand).
    void attach() { clock->setClockSender(&output); }
    // Moves the counter on by ms and runs one audio block (advance only).
    void block(double ms)
    {
        now += ms;
        clock->advance();
    }
    // Runs the sender's cycles one millisecond apart for ms milliseconds;
    // returns the most ticks one cycle sent.
    int cycles(int ms)
    {
        int most = 0;
        for (int i = 0; i < ms; ++i) {
            now += 1.0;
            const size_t before = output.bytes().size();
            clock->sender()->runCycle();
            most = std::max(most, int(output.bytes().size() - before));
        }
        return most;
    }
    // Arms a start and runs blocks until it fired: the clock then runs.
    void startRunning()
    {
        clock->setStartRequest(1);
        for (int i = 0; i < 200 && !clock->isRunning(); ++i)
            block(25.0);
        clock->sender()->runCycle();
    }

    double now = 1000.0;
    ClockEvents events;
    vyr::ref_ptr<EngineListener> listener{new EngineListener(nullptr)};
    vyr::ref_ptr<PlayingFacade> facade{new PlayingFacade};
    vyr::ref_ptr<Sequencer> clock{new Sequencer(listener.get(), facade.get(), [this] { return now; })};
    RecordingOutput output;
};

} // namespace clocktest
