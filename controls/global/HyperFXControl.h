#pragma once
// The node "HyperFX" below "/Engine": one touch pad and two knobs over any of
// the sixteen effect slots FX1-FX4 of the four decks. The user picks a slot
// (HyperFXControlFX), holds the pad (HyperFXControlTouch) and turns the
// parameter and mix knobs; how the knobs act depends on the slot's effect.
// The pad switches an idle slot on while held; on release the slot's mix and
// knob return to where they were and a slot the pad switched on goes off.
// It reaches the engine only through the slots' own properties.
//
//   vyr::ref_ptr<HyperFXControl> pad(new HyperFXControl(engineRoot, listener, map));
//   engineRoot->addChild(pad.get());
//
// Threads: built and destroyed on the main thread. The handler runs on the
// thread that changed a property (user interface, controller threads); the
// effect classes, the selection, the held slot and its saved values sit
// under one small lock that no property write happens under. The pad acts
// on the slot it pressed: its release restores that slot even when the
// selection or the slot's effect changed meanwhile, and selecting another
// slot while the pad is held releases the held slot first.

#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QString>

#include <mutex>

class EngineListener;
class StateMap;

class HyperFXControl : public ZorletNode, public EngineObserver
{
public:
    static constexpr int SlotCount = 16; // decks 1-4, slots FX1-FX4 each

    // How the pad and knobs treat an effect.
    struct EffectClass
    {
        int mode = -1; // -1: not playable
        bool extraFollowsMix = false;
        bool knobFollowsMix = false;
        bool paramDrivesExtra = false;
        float extraRest = 0.0f;
    };
    static EffectClass classOf(const QString& effectName);

    HyperFXControl(vyr::INode* parent, EngineListener* listener, StateMap* map);
    ~HyperFXControl() override;
    HyperFXControl(const HyperFXControl&) = delete;
    HyperFXControl& operator=(const HyperFXControl&) = delete;

    void stateChanged(Property* property) override;

    vyr::ref_ptr<Property> param() const { return m_param; }
    vyr::ref_ptr<Property> mix() const { return m_mix; }
    vyr::ref_ptr<Property> fx() const { return m_fx; }
    vyr::ref_ptr<Property> touch() const { return m_touch; }

    // The selected slot (4 x deck + slot, 0-based) or -1; the held one or -1.
    int selectedSlot() const;
    int heldSlot() const;

private:
    struct SlotProperties
    {
        vyr::ref_ptr<Property> paramKnob, mix, effect, paramButtonShift, enable, extraParameter;
    };
    // The slot the pad holds and what it found there when it went down.
    struct Hold
    {
        int slot = -1;
        EffectClass cls;
        bool enabledByTouch = false;
        float savedMix = 0.0f;
        float savedKnob = 0.0f;
    };

    void pressSlot(const Hold& hold);
    void releaseSlot(const Hold& hold);
    // The held slot and its effect's class now; false while the pad is up.
    bool heldNow(int& slot, EffectClass& cls) const;
    void turnParam();
    void turnMix();

    vyr::ref_ptr<Property> m_param, m_mix, m_fx, m_touch;
    SlotProperties m_slots[SlotCount];

    mutable std::mutex m_lock;
    EffectClass m_classes[SlotCount];
    int m_selected = -1;
    bool m_touched = false;
    Hold m_hold;
};
