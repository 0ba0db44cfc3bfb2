#pragma once
// The node of one effect slot, "FX1".. below a deck's "FXRack"
// ("/Engine/Deck%1/Mixer/FXRack/FX%2"): the slot's effect, switch, mix,
// routing, knob, button and extra parameter as properties, passed on to the
// deck's mixer-channel facade. Choosing an effect applies that effect's
// defaults (the first choice after start-up keeps the restored values); the
// button toggles, holds, or (Delay) taps the delay time; the labels, tool
// tips and value text the effect reports are shown as texts.
//
//   vyr::ref_ptr<FxControl> slot(new FxControl(rack, deck, 0, listener, map, timer));   // "FX1"
//   rack->addChild(slot.get());
//
// Threads: built and destroyed on the main thread. The property handler runs
// on the thread that changed a property (user interface, a controller's
// MIDI thread, a snapshot); an Effect change made elsewhere than on the
// application's main thread is installed at the next engine idle, with the
// value and change kind it had. The slot's own state is atomic; the tap
// series sits under a small lock that no property write happens under.
// Engine events arrive on the main thread (labels) or any other.

#include "core/ZorletNode.h"
#include "core/ZorletTimer.h"
#include "engine/EngineObserver.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class EngineListener;
class MixerChannelWrapper;
class StateMap;

class FxControl : public ZorletNode, public EngineObserver
{
public:
    // What choosing an effect sets (values are controller values, 0 to 1).
    struct EffectRow
    {
        int type; // the effect type number
        bool enable;
        float mix;
        bool send;
        float knob;
        float extra;
        bool toggle; // else momentary
        bool taps;   // the button taps the delay time
        bool editable;
    };

    // slot: 0 and up; the node is named after slot + 1.
    FxControl(vyr::INode* parent, int32_t deck, int32_t slot, EngineListener* listener, StateMap* map,
              ZorletTimer* timer);
    ~FxControl() override;
    FxControl(const FxControl&) = delete;
    FxControl& operator=(const FxControl&) = delete;

    int32_t deckIndex() const noexcept { return m_deck; }
    int32_t slotIndex() const noexcept { return m_slot; }

    // The Effect list: the empty entry, then the thirteen offered effects.
    static const QStringList& effectList();
    // The row of an Effect list index (1 to 13), else null.
    static const EffectRow* rowOf(int effectIndex);

    // The tap clock, on the engine idle (main thread): ends a tap series
    // that was not completed within a second.
    void tick(double now);

    void stateChanged(Property* property) override;

    // EngineObserver.
    void effectChainedChanged(int deck, int slot, bool notChained) override;
    void effectKnobLabelChanged(int deck, int slot, const std::string& text) override;
    void effectKnobToolTipChanged(int deck, int slot, const std::string& text) override;
    void effectKnobValueChanged(int deck, int slot, const std::string& text) override;
    void effectButtonLabelChanged(int deck, int slot, const std::string& text) override;
    void effectButtonToolTipChanged(int deck, int slot, const std::string& text) override;

    vyr::ref_ptr<Property> effect() const { return m_effect; }
    vyr::ref_ptr<Property> enable() const { return m_enable; }
    vyr::ref_ptr<Property> mix() const { return m_mix; }
    vyr::ref_ptr<Property> sendMode() const { return m_sendMode; }
    vyr::ref_ptr<Property> chained() const { return m_chained; }
    vyr::ref_ptr<Property> paramKnob() const { return m_paramKnob; }
    vyr::ref_ptr<Property> paramButton() const { return m_paramButton; }
    vyr::ref_ptr<Property> paramButtonShift() const { return m_paramButtonShift; }
    vyr::ref_ptr<Property> paramButtonState() const { return m_paramButtonState; }
    vyr::ref_ptr<Property> extraParameter() const { return m_extraParameter; }
    vyr::ref_ptr<Property> paramKnobValue() const { return m_paramKnobValue; }
    vyr::ref_ptr<Property> paramKnobLabel() const { return m_paramKnobLabel; }
    vyr::ref_ptr<Property> paramKnobToolTip() const { return m_paramKnobToolTip; }
    vyr::ref_ptr<Property> paramButtonLabel() const { return m_paramButtonLabel; }
    vyr::ref_ptr<Property> paramButtonToolTip() const { return m_paramButtonToolTip; }

    int effectIndex() const noexcept { return m_effectIndex.load(std::memory_order_acquire); }
    bool tapPending() const;

private:
    class TapClock;

    MixerChannelWrapper* channel(vyr::ref_ptr<IEngineWrapper>& hold) const;
    bool mine(int deck, int slot) const noexcept { return deck == m_deck && slot == m_slot; }
    // Installs the effect of the list index; kind is the change kind the
    // Effect change carried. Main thread.
    void applyEffect(int index, int32_t kind);
    void onParamButton(bool pressed);
    void tap(MixerChannelWrapper* channel);

    const int32_t m_deck;
    const int32_t m_slot;
    vyr::weak_ref<ZorletTimer> m_timer;

    vyr::ref_ptr<Property> m_effect, m_enable, m_mix, m_sendMode, m_chained, m_paramKnob, m_paramButton,
        m_paramButtonShift, m_paramButtonState, m_extraParameter, m_paramKnobValue, m_paramKnobLabel,
        m_paramKnobToolTip, m_paramButtonLabel, m_paramButtonToolTip, m_clearFxRack;

    std::atomic<int> m_effectIndex{0};
    std::atomic<bool> m_firstEffectChange{true};
    std::atomic<bool> m_toggleButton{false};
    std::atomic<bool> m_tapMode{false};
    std::atomic<bool> m_lastShift{false};

    // The tap series: pending, its start and the time it is dropped (engine
    // seconds). Under m_tapLock; never held across a property write.
    mutable std::mutex m_tapLock;
    bool m_tapPending = false;
    double m_tapStart = 0.0;
    double m_tapDeadline = -1.0;
    std::unique_ptr<ZorletTimer::Receiver<TapClock>> m_tapClock;
};
