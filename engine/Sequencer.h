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
// For now it only keeps time: no clock output or input is attached, so no
// start is armed and no tick is sent.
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
};
