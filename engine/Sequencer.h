#pragma once
// The MIDI beat clock: its tempo and its position within the bar, moved on
// by every audio block and lined up with the engine's master deck. It arms
// and fires the start so that the receiving equipment starts on a bar line,
// follows incoming clock ticks and transport messages, and owns the sender
// thread (MClockSender) that turns its position into ticks. The engine root
// creates it, the engine facade holds it, and MIDI devices reach it through
// MidiBeatClockHandler. Positions are bars in [0, 1) (a beat is 0.25 bar, 24
// ticks); tempos are beats per minute; times are milliseconds of the clock
// passed in (the high-resolution millisecond counter by default).
//
//   vyr::ref_ptr<Sequencer> clock(new Sequencer(listener, wrapper));
//   clock->advance();                                   // audio thread, before every mix
//   clock->syncToMaster(deck, tempo, phase, seconds, t, delay, manual);   // after it
//   clock->setClockSender(device);                     // main thread
//
// Threads. The audio thread (advance, syncToMaster, replaceTempo) takes no lock,
// allocates nothing and sends nothing: it alone writes the position and its
// update time, published as one pair that readers never see torn. Position
// corrections from the clock input (a MIDI thread) and from the sender
// thread wait in a mailbox the audio thread applies at its next block;
// readers of the position see the newest of the two. What the sender must
// do (follow the master, change the followed deck, send a start) reaches it
// through its bounded queue. Settings are atomics written from any thread;
// the sender thread is started and stopped on the control threads only.

#include "engine/MidiBeatClockHandler.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>

class EngineListener;
class EngineWrapper;
class MClockSender;

namespace beatclock {

// Bars moved over ms milliseconds at bpm (a beat is a quarter bar).
inline double barsIn(double ms, double bpm)
{
    return ms * 0.25 * 0.001 * bpm / 60.0;
}

// The position within its bar, in [0, 1); 0 for what is not a number.
inline double barFraction(double bars)
{
    const double f = bars - std::floor(bars);
    return f >= 0.0 && f < 1.0 ? f : 0.0;
}

} // namespace beatclock

class Sequencer : public Property::Observer, public MidiBeatClockHandler
{
public:
    // Milliseconds, rising; called from every thread of the clock.
    using Clock = std::function<double()>;
    // Called (on the thread that set it, often the audio thread) with every
    // new tempo; must neither lock nor allocate.
    class TempoListener
    {
    public:
        virtual ~TempoListener() = default;
        virtual void clockTempoChanged(double bpm) = 0;
    };
    static constexpr int MaxTempoListeners = 8;

    struct Stamp
    {
        double position;   // bars
        double time;       // ms, when it was the position
    };

    // clock: the millisecond counter (empty: the high-resolution counter).
    Sequencer(EngineListener* listener, EngineWrapper* wrapper, Clock clock = {});
    ~Sequencer() override;
    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

    // Audio thread, before the mix: moves the position on by the time since
    // it last moved (unless it comes from a followed deck) and fires an
    // armed start on a downbeat.
    void advance();
    // Audio thread, after the mix: lines the clock up with the master deck.
    // masterTempo -1: the master has no tempo; -2: start now if on a downbeat.
    void syncToMaster(int32_t masterDeck, double masterTempo, double phase, double blockSeconds,
                      double announcedTempo, double announcedDelayMs, bool manual);

    double tempo() const noexcept { return m_tempo.load(std::memory_order_acquire); }
    // Ignored when equal to the current tempo, not above 0 or not finite.
    void setTempo(double tempo, double unused = 0.0);
    // As setTempo, but only while the clock still runs at expected: a tempo
    // read earlier and handed back must not undo one set since (a beat the
    // clock input measured). False when the clock has moved on to another
    // tempo, which stays for the caller to take up at its next look; an
    // unusable tempo changes nothing and gives true.
    bool replaceTempo(double expected, double tempo) noexcept;
    // The position and its time, including a correction not yet applied.
    Stamp positionStamp() const noexcept;
    double clockPosition() const noexcept { return positionStamp().position; }
    // The engine's master deck as last reported (-1 none).
    int32_t masterDeck() const noexcept { return m_masterDeck.load(std::memory_order_acquire); }
    double now() const { return m_clock(); }

    void setAuxFlag(bool flag) noexcept { m_auxFlag.store(flag, std::memory_order_release); }
    bool auxFlag() const noexcept { return m_auxFlag.load(std::memory_order_acquire); }
    // Phase offsets of the outgoing and the incoming clock, in bars.
    void setOutputPhaseOffset(double bars);
    double outputPhaseOffset() const noexcept { return m_outputPhaseOffset.load(std::memory_order_acquire); }
    void setInputPhaseOffset(double bars) noexcept { m_inputPhaseOffset.store(bars, std::memory_order_release); }
    double inputPhaseOffset() const noexcept { return m_inputPhaseOffset.load(std::memory_order_acquire); }
    // The deck the outgoing clock follows (-1 none); stored when it differs
    // or force is set. Not from the audio thread.
    void setClockSourceDeck(int32_t deck, bool force);
    int32_t clockSourceDeck() const noexcept { return m_clockSourceDeck.load(std::memory_order_acquire); }
    // 1 arms a start at the next downbeat (and starts the sender thread), 0
    // disarms it. Not from the audio thread.
    void setStartRequest(int32_t state);
    int32_t startState() const noexcept { return m_startState.load(std::memory_order_acquire); }
    // false: a received MIDI stop is passed on to the engine.
    void setStopBehaviour(bool on) noexcept { m_stopBehaviour.store(on, std::memory_order_release); }
    bool stopBehaviour() const noexcept { return m_stopBehaviour.load(std::memory_order_acquire); }
    // The attached output sends a stop; the clock no longer runs and an
    // armed start is dropped. Not from the audio thread.
    void sendStop();
    bool isRunning() const noexcept { return m_running.load(std::memory_order_acquire); }

    void addTempoListener(TempoListener* listener);
    // Takes out every entry equal to listener and returns once no call to it runs.
    void removeTempoListener(TempoListener* listener);

    // The quarter line between two positions (either direction): 0 the
    // downbeat, 1..3 the beats, -1 none; the lower line wins.
    static int quarterCrossing(double newPosition, double oldPosition) noexcept;

    // MidiBeatClockHandler: the clock input (a MIDI thread) and the output (main thread).
    void transport(int kind) override;
    void clockTick(double time, double unused) override;
    void setClockSender(MidiBeatClockSender* sender) override;

    // A position correction at time (ms), applied by the audio thread at
    // its next block (from the clock input and the sender).
    void correctPosition(double position, double time);

    MClockSender* sender() const noexcept { return m_sender.get(); }
    // Tests and tools: no sender thread is ever started; they call
    // sender()->runCycle() themselves.
    void setSenderThreadEnabled(bool enabled) noexcept { m_threadEnabled.store(enabled); }
    // The measured tempo of the incoming clock (0 none).
    double measuredTempo() const;
    int32_t senderPriority() const noexcept { return m_senderPriority.load(std::memory_order_acquire); }

    void stateChanged(Property* property) override;

private:
    // Audio thread only.
    void setPosition(double position, double time) noexcept;
    void applyCorrection() noexcept;
    void fireStart(int quarter, double now) noexcept;
    void follow(int32_t deck) noexcept;
    bool clockRuns() const noexcept;
    bool deckPlays(int32_t deck) const;
    void publishTempo(double tempo) noexcept;
    void tellTempoListeners(double tempo) noexcept;
    void startSenderThread();
    void applyExternalClock(double tempo, double position);

    vyr::weak_ref<EngineListener> m_listener;
    vyr::weak_ref<EngineWrapper> m_engine;
    Clock m_clock;
    vyr::ref_ptr<MClockSender> m_sender;
    vyr::ref_ptr<Property> m_priorityProperty;
    std::atomic<int32_t> m_senderPriority{10};
    std::atomic<bool> m_threadEnabled{true};
    std::mutex m_threadLock;   // starting and stopping the sender thread

    std::atomic<double> m_tempo{120.0};
    // The published pair: odd m_positionSeq while the audio thread writes it.
    std::atomic<uint32_t> m_positionSeq{0};
    std::atomic<double> m_position{0.0};
    std::atomic<double> m_lastUpdateTime{0.0};
    // The correction mailbox: writers serialise on m_correctionLock; the
    // audio thread reads it without waiting (odd: being written, try later).
    std::mutex m_correctionLock;
    std::atomic<uint32_t> m_correctionSeq{0};
    std::atomic<double> m_correctionPosition{0.0};
    std::atomic<double> m_correctionTime{0.0};
    std::atomic<uint32_t> m_appliedCorrection{0};

    // Master following (audio thread).
    double m_phaseGap = 0.0;
    double m_startPhase = 0.0;

    std::atomic<double> m_outputPhaseOffset{0.0};
    std::atomic<double> m_inputPhaseOffset{0.0};
    std::atomic<bool> m_auxFlag{false};
    std::atomic<int32_t> m_clockSourceDeck{-1};
    std::atomic<int32_t> m_masterDeck{-1};
    std::atomic<int32_t> m_startState{0};
    std::atomic<int32_t> m_lastQuarter{-1};
    std::atomic<bool> m_stopBehaviour{false};
    std::atomic<bool> m_running{false};

    std::atomic<TempoListener*> m_tempoListeners[MaxTempoListeners] = {};
    std::atomic<int32_t> m_tempoCallsRunning{0};
    std::mutex m_tempoListenerLock;   // adders and removers

    // The clock input, under m_inputLock (MIDI thread, reset from the main thread).
    mutable std::mutex m_inputLock;
    int32_t m_inputTickCount = -1;
    int32_t m_savedTickCount = -1;
    bool m_awaitingFirstTick = false;
    double m_lastBeatTime = 0.0;
    double m_measuredTempo = 0.0;
};
