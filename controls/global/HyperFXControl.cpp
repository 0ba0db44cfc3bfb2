/*
 * Plays one of sixteen effect slots from a pad and two knobs. The constructor creates the four
 * controls and fetches six properties per slot; stateChanged then refreshes a slot's effect class,
 * moves the selection, or presses and releases a slot. A press copies what it finds into a Hold,
 * and releaseSlot works from that copy, so a release does not depend on what is selected by then.
 * The lock covers reading and swapping the shared fields; property writes follow after it is let
 * go, because a write runs handlers on the writing thread and this mutex is not recursive.
 */
#include "controls/global/HyperFXControl.h"

#include "controls/ControlValues.h"
#include "engine/EngineListener.h"
#include "state/StateMap.h"
#include "translators/ActionHoldTranslator.h"

#include <QStringList>

using namespace controlvalue;

namespace {

State secondsKnob()
{
    // The two leading values are positions between 0 and 1, not seconds; the range 1 to 40 gives
    // the displayed number.
    return makeNormalizedFloatState(0.5f, 0.5f, 1.0f, 40.0f, -1.0f, "%.1f s", 0);
}

// The first entry, no slot: shown in the user's language as a word for none,
// which is not the "No" that answers a question beside "Yes".
struct ShownText
{
    const char* text;
    const char* disambiguation;
};
// The macro expands to the pair of text and disambiguation and translates nothing itself, so the
// list entry keeps the source text.
const ShownText NoSlot = QT_TRANSLATE_NOOP3("ValueText", "No", "HyperFX slot");

QStringList slotNames()
{
    // Entry 0 stands for no slot, so an entry's index is its slot number plus one. Deck 2 FX 3 is
    // entry 7 and slot 6.
    QStringList names{QString::fromLatin1(NoSlot.text)};
    for (int deck = 1; deck <= 4; ++deck) {
        for (int slot = 1; slot <= 4; ++slot)
            names << QStringLiteral("Deck %1 FX %2").arg(deck).arg(slot);
    }
    return names;
}

} // namespace

// Sorts effects by how pad and knobs act. In mode 0 the pad leaves the mix alone and the mix knob
// drives it, modes 1 and 3 raise the mix to full on a press, and mode 2 works through the shifted
// button and takes no knob. A name not listed keeps mode -1, which the press and both knobs
// ignore.
HyperFXControl::EffectClass HyperFXControl::classOf(const QString& name)
{
    EffectClass c;
    static const QStringList plain = {"Delay", "Strobe", "Resonator", "Reverb", "Beat-Reverse", "Repeat"};
    if (plain.contains(name)) {
        c.mode = 0;
    } else if (name == QLatin1String("Dual-Filter")) {
        c.mode = 1;
        c.extraFollowsMix = true;
    } else if (name == QLatin1String("Reverse") || name == QLatin1String("Brake")) {
        c.mode = 2;
    } else if (name == QLatin1String("Phaser") || name == QLatin1String("Flanger")) {
        c.mode = 3;
        c.extraFollowsMix = true;
        // The value ExtraParameter goes back to on release: 1 for the Flanger, 0 for the Phaser.
        c.extraRest = name == QLatin1String("Flanger") ? 1.0f : 0.0f;
    } else if (name == QLatin1String("Distortion")) {
        c.mode = 3;
        // Distortion crosses the knobs: the mix knob drives ParamKnob and the parameter knob
        // drives ExtraParameter.
        c.knobFollowsMix = true;
        c.paramDrivesExtra = true;
    } else if (name == QLatin1String("Compressor")) {
        c.mode = 3;
    }
    return c;
}

HyperFXControl::HyperFXControl(vyr::INode* parent, EngineListener* listener, StateMap* map)
    : ZorletNode(parent, "HyperFX", map, listener)
{
    if (listener)
        listener->addObserver(this);
    if (!map)
        return;
    createPropertyFlags(m_param, "HyperFXControlParam", secondsKnob(), O | F);
    createPropertyFlags(m_mix, "HyperFXControlMix", secondsKnob(), O | F);
    createPropertyFlags(m_fx, "HyperFXControlFX", makeStringListState(0, 0, slotNames()), O | F | L);
    createPropertyFlags(m_touch, "HyperFXControlTouch", makeHoldActionState(0, 0, "Off", "On"), O | F);
    for (int s = 0; s < SlotCount; ++s) {
        // Undoes the numbering of slotNames: slot 6 gives 6 / 4 + 1 = 2 and 6 % 4 + 1 = 3, so
        // "/Engine/Deck2/Mixer/FXRack/FX3/".
        const QByteArray base = "/Engine/Deck" + QByteArray::number(s / 4 + 1) + "/Mixer/FXRack/FX"
                                + QByteArray::number(s % 4 + 1) + "/";
        SlotProperties& slot = m_slots[s];
        slot.paramKnob = map->property(base + "ParamKnob");
        slot.mix = map->property(base + "Mix");
        slot.effect = map->property(base + "Effect");
        slot.paramButtonShift = map->property(base + "ParamButtonShift");
        slot.enable = map->property(base + "Enable");
        slot.extraParameter = map->property(base + "ExtraParameter");
        // Of the slot's properties only the effect is observed, to keep m_classes current; the
        // others are read when the pad goes down.
        if (slot.effect)
            slot.effect->addObserver(this);
    }
}

HyperFXControl::~HyperFXControl()
{
    if (vyr::ref_ptr<IEngineListener> listener = engineListener())
        listener->asEngineListener()->removeObserver(this);
    stopObserving();
}

int HyperFXControl::selectedSlot() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_selected;
}

int HyperFXControl::heldSlot() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_touched ? m_hold.slot : -1;
}

void HyperFXControl::stateChanged(Property* p)
{
    if (!p || isPresentationChange(p) || !engineWrapper())
        return;

    for (int s = 0; s < SlotCount; ++s) {
        if (p == m_slots[s].effect.get()) {
            // The name is read and classified before the lock is taken. A running hold keeps its
            // own copy of the class, so this update changes what the knobs do but not how the slot
            // is released.
            const EffectClass c = classOf(displayTextOf(m_slots[s].effect));
            std::lock_guard<std::mutex> lock(m_lock);
            m_classes[s] = c;
        }
    }

    if (p == m_param.get()) {
        turnParam();
    } else if (p == m_mix.get()) {
        turnMix();
    } else if (p == m_fx.get()) {
        const int i = indexOf(m_fx);
        const int selected = i >= 1 && i <= SlotCount ? i - 1 : -1;
        Hold released;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Clearing m_touched here makes the later lifting of the pad a no-op, since down then
            // equals m_touched. The newly selected slot is not pressed until the pad goes down
            // again.
            if (m_touched && m_hold.slot != selected) {
                released = m_hold;
                m_touched = false;
                m_hold = Hold();
            }
            m_selected = selected;
        }
        if (released.slot >= 0)
            releaseSlot(released);
    } else if (p == m_touch.get()) {
        const bool down = isOn(m_touch);
        Hold hold;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // A repeated "On" must not get further: it would save the full mix set by the press as
            // the value to restore.
            if (down == m_touched)
                return;
            if (down) {
                // Leaves m_touched false, so the matching release finds nothing to undo.
                if (m_selected < 0 || m_classes[m_selected].mode < 0)
                    return;
                // Reads only: no property is written under the lock.
                const SlotProperties& slot = m_slots[m_selected];
                hold.slot = m_selected;
                hold.cls = m_classes[m_selected];
                hold.savedMix = valueOf(slot.mix);
                hold.savedKnob = valueOf(slot.paramKnob);
                // Remembers that the slot was off, so release switches off just what the pad
                // switched on. Mode 2 acts through its button and leaves Enable alone.
                hold.enabledByTouch = !isOn(slot.enable) && hold.cls.mode != 2;
                m_hold = hold;
            } else {
                hold = m_hold;
                m_hold = Hold();
            }
            m_touched = down;
        }
        if (down)
            pressSlot(hold);
        else if (hold.slot >= 0)
            releaseSlot(hold);
    }
}

void HyperFXControl::pressSlot(const Hold& hold)
{
    const SlotProperties& slot = m_slots[hold.slot];
    if (hold.cls.mode == 1 || hold.cls.mode == 3)
        setValue(slot.mix, 1.0f);
    else if (hold.cls.mode == 2)
        setOn(slot.paramButtonShift, true);
    // Enable comes last, so the slot goes on with its mix already raised.
    if (hold.enabledByTouch)
        setOn(slot.enable, true);
}

void HyperFXControl::releaseSlot(const Hold& hold)
{
    const SlotProperties& slot = m_slots[hold.slot];
    const EffectClass& c = hold.cls;
    // Runs before the mix and knob are restored, because the knobs may have moved ExtraParameter
    // during the hold.
    if (c.extraFollowsMix || c.paramDrivesExtra)
        setValue(slot.extraParameter, c.extraRest != 0.0f ? 1.0f : 0.0f);
    if (c.mode == 2) {
        setOn(slot.paramButtonShift, false);
    } else if (c.mode >= 0) {
        setValue(slot.mix, hold.savedMix);
        setValue(slot.paramKnob, hold.savedKnob);
        if (c.mode == 1)
            setValue(slot.extraParameter, 0.0f);
    }
    if (hold.enabledByTouch)
        setOn(slot.enable, false);
}

bool HyperFXControl::heldNow(int& slot, EffectClass& cls) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_touched || m_hold.slot < 0)
        return false;
    slot = m_hold.slot;
    // Takes the current class, not the one saved at the press, so an effect loaded during the hold
    // is steered by its own rules.
    cls = m_classes[slot];
    return true;
}

void HyperFXControl::turnParam()
{
    int s = -1;
    EffectClass c;
    if (!heldNow(s, c) || c.mode < 0 || c.mode == 2)
        return;
    const float x = valueOf(m_param);
    setValue(c.paramDrivesExtra ? m_slots[s].extraParameter : m_slots[s].paramKnob, x);
}

void HyperFXControl::turnMix()
{
    int s = -1;
    EffectClass c;
    if (!heldNow(s, c) || c.mode < 0)
        return;
    // Modes 1 and 3 keep the mix at full and pass the knob to another parameter. With neither flag
    // set, as for the Compressor or mode 2, turning it does nothing.
    const float x = valueOf(m_mix);
    if (c.mode == 0)
        setValue(m_slots[s].mix, x);
    else if (c.extraFollowsMix)
        setValue(m_slots[s].extraParameter, x);
    else if (c.knobFollowsMix)
        setValue(m_slots[s].paramKnob, x);
}
