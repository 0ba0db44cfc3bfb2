#pragma once
// A deck's row of effect slots ("/Constants/NumFX", 5 by default). The
// control side fills slots and changes their records; the audio thread runs
// the slots over the deck twice a block: a serial (insert) pass on a copy of
// the deck signal before the fader and, unless all slots are chained in
// series, a parallel (send) pass after it. Each slot's record crosses to the
// audio thread through its own MultipleWriterSingleReaderPingPong cell; the
// audio thread never locks, allocates or drops a counted reference.
//
//   EffectsRack rack(deck, listener, device, 0);     // the signal path's constructor
//   rack.prepare(4096);                              // main thread, before audio
//   rack.setEffect(0, "Reverb"); rack.setEnabled(0, true);   // main thread
//   rack.setParameterValue(0, 0.7);                  // any thread
//   rack.processSerial(l, r, n);                     // audio thread
//   rack.idle();                                     // main thread, engine idle
//
// Threads: setEffect, setEnabled, setSendMode, setTripletMode, setSource and
// idle on the main thread (the signal path posts them from others); the
// knob, button, extra-parameter, mix, bypass and chaining setters on any
// thread; prepare on the main thread before the first pass and whenever the
// largest block grows (the audio thread is then between blocks or reads the
// old arrays, which wait in the device's release queue); setSampleRate, the
// beat setters and both passes on the audio thread.

#include "effects/Effect.h"
#include "effects/EffectDeckSource.h"
#include "engine/MultipleWriterSingleReaderPingPong.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

class Device;
class EffectDeckSource;
class EngineListener;

class EffectsRack : public Property::Observer
{
public:
    // The record of one slot, copied whole between the cell's two copies.
    struct EffectSlot
    {
        vyr::ref_ptr<Effect> effect;  // null: an empty slot
        bool enabled = false;
        bool kill = false;
        double knob = 0.0;
        double extraParameter = 0.0;
        bool button = false;
        bool sendMode = false;
        double mix = 0.0;
    };
    using Cell = vyr::thread::MultipleWriterSingleReaderPingPong<EffectSlot>;

    // Slots when "/Constants/NumFX" holds no usable number.
    static constexpr int DefaultSlotCount = 5;

    EffectsRack(int deck, EngineListener* listener, Device* device, int option);
    ~EffectsRack() override;
    EffectsRack(const EffectsRack&) = delete;
    EffectsRack& operator=(const EffectsRack&) = delete;

    int slotCount() const noexcept { return int(m_slots.size()); }

    // Control side.
    void setEffect(int slot, const juce::String& name);
    void setEnabled(int slot, bool on);
    void setSendMode(int slot, bool send);
    void setParameterValue(int slot, double value);
    void setExtraParameter(int slot, double value);
    void setMix(int slot, double value);
    void setParameterButton(int slot, bool on);
    void setBypass(bool on);
    void setChained(bool chained);
    void setSource(EffectDeckSource* source);
    void setTripletMode(bool on);
    void idle();
    void prepare(int maxBlockSize);
    // The slot's record as writers see it (a copy).
    EffectSlot record(int slot);

    // Audio thread.
    void setSampleRate(double rate);
    void setTempo(double bpm) noexcept;
    void setBeatPosition(double position, double beatPosition, double beatOffset, bool playing) noexcept;
    void setBarPhase(double phase) noexcept;
    void setLoop(bool inLoop, double loopBars) noexcept;
    bool isChained() const noexcept { return m_chained.load(std::memory_order_relaxed); }
    void processSerial(double* left, double* right, int count) noexcept;
    void processParallel(double* left, double* right, int count) noexcept;

    // Property::Observer: the master effect values and the update hold.
    void stateChanged(Property* property) override;

private:
    enum class Side { Control, Audio };
    struct SendArrays;

    // The record seen from a side: the writers' copy or the reader's newest.
    bool slotHasEffect(int slot, Side side, bool* sendMode);
    int findSendSlotBefore(int slot, Side side);
    bool isChainedOntoSend(int slot, Side side);
    bool isSerial(int slot, Side side);
    void reportChaining(int first);
    vyr::ref_ptr<Effect> createEffect(int type, int slot);

    // Audio side: takes the slot's record and applies it when it is new.
    const EffectSlot& takeRecord(int slot) noexcept;
    void apply(const EffectSlot& record) noexcept;
    // Takes and, when new, applies the slot's record (forced: it was new).
    const EffectSlot& visit(int slot, bool* forced) noexcept;
    bool stillCurrent(int slot, const EffectSlot& record) noexcept;
    // A slot's output across a change of what the slot does (another effect,
    // on or off, killed, its button, its routing): the step between the
    // output the slot gave and the one it gives now is spread over a few
    // milliseconds, so no switch clicks. Key is what the slot did this block.
    struct Declick;
    struct SlotKey
    {
        const Effect* effect = nullptr;
        bool heard = false;  // the output is the effect's
        bool button = false;
    };
    // True when a fade ran in this block.
    bool declick(Declick& d, const SlotKey& key, double* left, double* right, int count) noexcept;
    void pushBeatInfo(Effect& effect, bool forced) noexcept;
    void lowerChangedFlags() noexcept;

    template <class Fn>
    void write(int slot, Fn fn);

    const int m_deck;
    std::vector<std::unique_ptr<Cell>> m_slots;
    std::unique_ptr<bool[]> m_unapplied;  // audio thread: per slot
    std::unique_ptr<Declick[]> m_serialDeclick;    // audio thread: per slot
    std::unique_ptr<Declick[]> m_parallelDeclick;  // audio thread: per slot
    double m_sampleRate = 0.0;             // audio thread
    std::atomic<double> m_createRate{0.0}; // the rate handed to new effects
    std::atomic<bool> m_bypass{false};
    std::atomic<bool> m_chained{true};
    vyr::ref_ptr<EffectDeckSource> m_source;  // main thread
    vyr::weak_ref<EngineListener> m_listener;
    vyr::weak_ref<Device> m_device;

    std::atomic<SendArrays*> m_send{nullptr};
    vyr::ref_ptr<vyr::refcounted> m_sendHold;  // main thread

    vyr::ref_ptr<Property> m_bassEmphasisProperty;
    vyr::ref_ptr<Property> m_roomSizeProperty;
    vyr::ref_ptr<Property> m_widthProperty;
    vyr::ref_ptr<Property> m_blockUpdatesProperty;
    std::atomic<bool> m_bassEmphasis{false};
    std::atomic<float> m_roomSize{0.0f};
    std::atomic<float> m_width{0.0f};
    bool m_blockUpdates = false;  // the thread that changes the hold property

    // Beat information, audio thread; each group is handed on when changed.
    bool m_tempoChanged = true;
    double m_tempo = 0.0;
    bool m_beatChanged = true;
    double m_position = 0.0;
    double m_beatPosition = 0.0;
    double m_beatOffset = 0.0;
    bool m_playing = false;
    bool m_barPhaseChanged = true;
    double m_barPhase = 0.0;
    bool m_loopChanged = true;
    bool m_inLoop = false;
    double m_loopBars = -1.0;
};
