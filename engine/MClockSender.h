#pragma once
// The worker that turns the beat clock's position into MIDI clock ticks
// (0xF8, 24 per beat) on the attached output. At least every millisecond,
// and exactly when the next tick is due, it extrapolates the Sequencer's
// position to the present at the clock's tempo and sends the ticks the beat
// has reached since the last one. While the
// clock follows a playing deck, the Sequencer hands it the master's phase
// once per audio block; the sender measures how far the audio clock and the
// wall clock drifted apart, corrects the Sequencer's position, and holds
// its ticks back while they run ahead of the master.
//
//   // owned by the Sequencer, which starts and stops the thread
//   sender->setReceiver(device);     // main thread; waits for a running cycle
//   sender->runCycle();              // what the thread does every millisecond (tests call it directly)
//
// Threads: the audio thread never calls in directly: what it hands over
// (master syncs, a change of the followed deck, a start) goes through a
// bounded lock-free queue that each cycle empties first. Everything else
// (the cycle, setReceiver, sendStop, setOutputPhaseOffset, setSourceDeck from
// the main thread) runs under the cycle lock, so a receiver swapped out or
// detached is no longer used once setReceiver returns and may be deleted.

#include "engine/MidiBeatClockSender.h"
#include "state/ZorletThread.h"
#include "state/refcounted.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

class Sequencer;

class MClockSender : public ZorletThread, public vyr::refcounted
{
public:
    // Entries of the queue from the audio thread; more wait in a full queue
    // for no one: they are dropped and counted.
    static constexpr int QueueCapacity = 64;

    explicit MClockSender(Sequencer* clock);
    ~MClockSender() override;

    // Attaches (or with null detaches) the output of the ticks; returns when
    // no cycle uses the old one any more.
    void setReceiver(MidiBeatClockSender* receiver);
    bool hasReceiver() const noexcept { return m_hasReceiver.load(std::memory_order_acquire); }
    // Sends a stop to the receiver, under the cycle lock.
    void sendStop();
    void setOutputPhaseOffset(double bars);
    // The followed deck (-1 none); ends a hold. Not from the audio thread.
    void setSourceDeck(int32_t deck);

    // Audio thread: hand-overs through the queue; false when it is full.
    struct Sync
    {
        double gap, phase, blockSeconds, announcedTempo, announcedDelay;
        bool manual;
        double time;    // ms, when the block's sync ran
        double tempo;   // the clock's tempo then
    };
    bool postSync(const Sync& sync) noexcept;
    bool postSourceDeck(int32_t deck) noexcept;
    // Sends 0xFA, resets the tick count to the phase and logs it.
    bool postStart(double phase) noexcept;

    // One cycle: the queue, then the ticks due now.
    void runCycle();
    // How long after the last cycle the next one runs (ms): when the next
    // tick is due, at most MaxCycleDelayMs.
    double nextCycleDelay() const;
    static constexpr double MaxCycleDelayMs = 1.0;
    static constexpr double TickMarginMs = 0.01;
    // The real-time priority the thread asks for when its level is time
    // critical: above the threads that feed the audio (which may run for
    // milliseconds at a time while they decode) and below the audio thread.
    // A cycle is a few microseconds of work, so it delays neither.
    static constexpr int ClockThreadPriority = 65;
    // Positions the tick count at a bar position (ticks already passed in
    // its beat are not sent). Called with the cycle lock held or before the
    // thread runs.
    void reset(double position);

    // For tests and the tools: what the cycles did.
    int32_t tickIndex() const;
    bool isHolding() const;
    double holdRemaining() const;
    // The bar position last handed to the tick emitter.
    double lastPosition() const;
    int32_t droppedHandOvers() const noexcept { return m_dropped.load(std::memory_order_relaxed); }
    // Starts sent so far and the bar position the last one was sent at.
    int32_t startsSent() const noexcept { return m_starts.load(std::memory_order_acquire); }
    double lastStartPhase() const noexcept { return m_lastStartPhase.load(std::memory_order_acquire); }

protected:
    void run() override;

private:
    enum class Kind : int32_t { Sync, SourceDeck, Start };
    struct Entry
    {
        Kind kind;
        int32_t deck;
        Sync sync;
    };

    bool post(const Entry& entry) noexcept;
    void handle(const Entry& entry);
    void syncFromMaster(const Sync& s);
    void cycle(double now);
    void emitTicksTo(double x);
    void finishBeat();
    void sendClock();
    // From a bar position at tempo: ms until the next tick line, clamped.
    double delayToNextTick(double position, double tempo) const;
    // Whether the announced tempo replaces tempo at now (L: the clock's last update).
    bool announcedApplies(double tempo, double now, double lastUpdate, bool checkManual) const;

    Sequencer* m_clock;   // owns this sender and outlives its thread

    mutable std::mutex m_lock;   // the cycle lock
    MidiBeatClockSender* m_receiver = nullptr;
    std::atomic<bool> m_hasReceiver{false};

    // The hand-over queue: the audio thread writes, the cycle reads.
    std::array<Entry, QueueCapacity> m_queue{};
    std::atomic<uint32_t> m_queueHead{0};
    std::atomic<uint32_t> m_queueTail{0};
    std::atomic<int32_t> m_dropped{0};
    std::atomic<int32_t> m_starts{0};
    std::atomic<double> m_lastStartPhase{0.0};

    // Under m_lock.
    double m_nextDelay = MaxCycleDelayMs;
    int32_t m_tickIndex = -1;
    double m_beatPhase = 0.0;
    double m_lastPosition = 0.0;
    double m_wallElapsed = 0.0;
    double m_audioElapsed = 0.0;
    double m_tempoSnapshot = 0.0;
    double m_senderTravel = 0.0;
    double m_senderBase = 0.0;
    double m_masterTravel = 0.0;
    bool m_holding = false;
    double m_holdRemaining = 0.0;
    double m_holdLastTime = 0.0;
    double m_outputPhaseOffset = 0.0;
    int32_t m_clockSourceDeck = -1;
    double m_announcedTempo = -1.0;
    double m_announcedDelay = -1.0;
    double m_lastSyncTime = -1.0;
    bool m_manual = false;
    double m_manualTempo = 120.0;
    // The clock's position and update time the previous cycle read.
    double m_previousPosition = -1.0;
    double m_previousUpdate = -1.0;
};
