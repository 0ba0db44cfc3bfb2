#pragma once
// The MIDI beat clock: its tempo and its position within the bar, moved on
// by every audio buffer and lined up with the engine's master deck. The
// engine root creates it, the engine facade holds it, and MIDI devices reach
// it through MidiBeatClockHandler. Positions are bars in [0, 1); tempos are
// beats per minute.
//
//   vyr::ref_ptr<Sequencer> clock(new Sequencer(listener, wrapper));
//   clock->advance();                                   // audio thread, every buffer
//   clock->syncToMaster(deck, tempo, phase, seconds, t, delay, manual);
//
// For now it only keeps time: the settings the engine facade passes on are
// stored, a stop reaches the attached output, and no start is armed or tick
// sent.
// Threads: advance, syncToMaster and setTempo may run on the audio thread
// and only touch atomics; the getters may be called from any thread.

#include "engine/MidiBeatClockHandler.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <atomic>
#include <cstdint>

class EngineListener;
class EngineWrapper;

class Sequencer : public Property::Observer, public MidiBeatClockHandler
{
public:
    Sequencer(EngineListener* listener, EngineWrapper* wrapper);
    ~Sequencer() override;
    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

    // Moves the position on by the time since it last moved, at the tempo.
    void advance();
    // Lines the clock up with the master deck after a mix.
    void syncToMaster(int32_t masterDeck, double masterTempo, double phase, double blockSeconds,
                      double announcedTempo, double announcedDelayMs, bool manual);
    double clockPosition() const noexcept { return m_position.load(std::memory_order_acquire); }
    double tempo() const noexcept { return m_tempo.load(std::memory_order_acquire); }
    // Ignored when equal to the current tempo or negative.
    void setTempo(double tempo, double unused = 0.0);
    void setAuxFlag(bool flag) noexcept { m_auxFlag.store(flag, std::memory_order_release); }
    bool auxFlag() const noexcept { return m_auxFlag.load(std::memory_order_acquire); }
    int32_t masterDeck() const noexcept { return m_masterDeck.load(std::memory_order_acquire); }

    // Phase offsets of the outgoing and the incoming clock, in bars.
    void setOutputPhaseOffset(double bars) noexcept { m_outputPhaseOffset.store(bars, std::memory_order_release); }
    double outputPhaseOffset() const noexcept { return m_outputPhaseOffset.load(std::memory_order_acquire); }
    void setInputPhaseOffset(double bars) noexcept { m_inputPhaseOffset.store(bars, std::memory_order_release); }
    double inputPhaseOffset() const noexcept { return m_inputPhaseOffset.load(std::memory_order_acquire); }
    // The deck the outgoing clock follows (-1 none); stored when it differs
    // or force is set.
    void setClockSourceDeck(int32_t deck, bool force);
    int32_t clockSourceDeck() const noexcept { return m_clockSourceDeck.load(std::memory_order_acquire); }
    // 1 arms a start at the next bar, 0 disarms it.
    void setStartRequest(int32_t state) noexcept { m_startState.store(state, std::memory_order_release); }
    int32_t startState() const noexcept { return m_startState.load(std::memory_order_acquire); }
    // false: a received MIDI stop is passed on to the engine.
    void setStopBehaviour(bool on) noexcept { m_stopBehaviour.store(on, std::memory_order_release); }
    bool stopBehaviour() const noexcept { return m_stopBehaviour.load(std::memory_order_acquire); }
    // The attached output sends a stop; the outgoing clock no longer runs.
    void sendStop();
    bool isRunning() const noexcept { return m_running.load(std::memory_order_acquire); }

    void transport(int kind) override;
    void clockTick(double time, double unused) override;
    void setClockSender(MidiBeatClockSender* sender) override;

private:
    vyr::weak_ref<EngineListener> m_listener;
    vyr::weak_ref<EngineWrapper> m_engine;
    std::atomic<double> m_tempo{120.0};
    std::atomic<double> m_position{0.0};
    // Milliseconds on the high-resolution counter; -1 before the first advance.
    std::atomic<double> m_lastUpdateTime{-1.0};
    std::atomic<int32_t> m_masterDeck{-1};
    std::atomic<bool> m_auxFlag{false};
    std::atomic<MidiBeatClockSender*> m_sender{nullptr};
    std::atomic<double> m_outputPhaseOffset{0.0};
    std::atomic<double> m_inputPhaseOffset{0.0};
    std::atomic<int32_t> m_clockSourceDeck{-1};
    std::atomic<int32_t> m_startState{0};
    std::atomic<bool> m_stopBehaviour{false};
    std::atomic<bool> m_running{false};
};
