/*
 * Turns property changes of one effect slot into calls on the deck's mixer channel, and effect
 * reports into text properties. Choosing an effect runs applyEffect, which sends the effect's name
 * and then writes the row's values into the other properties; those writes come back through
 * stateChanged and reach the engine there. The button's behaviour depends on two atomic flags
 * taken from the current row. For an effect with taps, two presses are timed with the engine
 * clock, and a clock receiver drops a series left unfinished.
 */
#include "controls/global/FxControl.h"

#include "controls/ControlValues.h"
#include "effects/EffectNameTable.h"
#include "engine/EngineListener.h"
#include "engine/EngineWrapper.h"
#include "engine/MixerChannelWrapper.h"
#include "state/StateMap.h"
#include "translators/ActionHoldTranslator.h"
#include "translators/NormalizedFloatTranslator.h"

#include <QCoreApplication>
#include <QThread>

#include <iterator>

using namespace controlvalue;

namespace {

// The offered effects in list order (list index = row + 1). Types 12
// (Re-Order) and 15 are not offered.
constexpr FxControl::EffectRow Rows[] = {
    // type enable mix  send   knob   extra toggle taps   editable
    {3, true, 0.0f, true, 0.0f, 0.0f, false, true, true},     // Delay
    {1, true, 0.0f, true, 0.0f, 0.0f, true, false, true},     // Reverb
    {2, true, 0.0f, false, 0.0f, 1.0f, true, false, true},    // Flanger
    {6, true, 0.0f, false, 0.0f, 0.0f, true, false, true},    // Phaser
    {4, true, 0.0f, false, 0.5f, 0.0f, true, false, true},    // Dual-Filter
    {5, true, 0.0f, false, 0.0f, 0.0f, true, false, true},    // Distortion
    {7, true, 0.0f, false, 0.0f, 0.0f, true, false, true},    // Strobe
    {9, true, 0.0f, false, 0.0f, 0.0f, false, false, false},  // Reverse
    {10, true, 0.0f, false, 0.0f, 0.0f, true, false, true},   // Beat-Reverse
    {8, true, 1.0f, false, 0.05f, 0.0f, true, false, true},   // Brake
    {11, false, 0.0f, false, 0.0f, 0.0f, false, false, true}, // Repeat
    {13, true, 0.0f, false, 0.0f, 0.0f, true, false, true},   // Resonator
    {14, true, 0.0f, false, 0.0f, 0.0f, true, false, true},   // Compressor
};
// An effect type number, to be compared with a row's type and not with a list index; Brake's list
// index is 10.
constexpr int BrakeType = 8;
// A list index, not a type number: Flanger is the third row, while its type is 2. Reordering the
// rows means changing this too.
constexpr int FlangerIndex = 3;

State percentKnob(float value)
{
    return makeNormalizedFloatState(value, value, 0.0f, 100.0f, -1.0f, "%.2f %%", 0);
}

// Without an application object the calling thread counts as the main one, so an effect change is
// then applied directly instead of being posted.
bool onApplicationThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// Skips the write when the property already has the wanted state, so changing between effects with
// equal editability does not touch it.
void setEditableIfDiffers(const vyr::ref_ptr<Property>& p, bool on)
{
    if (isEditable(p) != on)
        setEditable(p, on);
}

} // namespace

// Forwards the timer's ticks to the slot. The plain owner pointer holds because the slot owns the
// clock and destroys it first in its destructor.
class FxControl::TapClock : public ZorletTimer::TimeReceiver
{
public:
    TapClock(Key key, ZorletTimer* timer, FxControl* owner) : TimeReceiver(key, timer), m_owner(owner) {}
    void tick(double now, double, ZorletTimer*) override { m_owner->tick(now); }

private:
    FxControl* const m_owner;
};

const QStringList& FxControl::effectList()
{
    // Built once, on first use. The leading empty entry makes index 0 mean no effect and shifts
    // each row by one, so Rows[0], Delay, is index 1.
    static const QStringList list = [] {
        QStringList names{QString()};
        for (const EffectRow& row : Rows)
            names << effectNameForType(row.type);
        return names;
    }();
    return list;
}

// Index 0, a negative index and anything past the last row give null, which applyEffect treats as
// an empty slot.
const FxControl::EffectRow* FxControl::rowOf(int effectIndex)
{
    return effectIndex >= 1 && effectIndex <= int(std::size(Rows)) ? &Rows[effectIndex - 1] : nullptr;
}

FxControl::FxControl(vyr::INode* parent, int32_t deck, int32_t slot, EngineListener* listener, StateMap* map,
                     ZorletTimer* timer)
    : ZorletNode(parent, "FX" + QByteArray::number(slot + 1), map, listener), m_deck(deck), m_slot(slot),
      m_timer(timer)
{
    // The clock is only created here; tap puts it on the timer when a series starts.
    if (timer)
        m_tapClock = std::make_unique<ZorletTimer::Receiver<TapClock>>(timer, this);
    if (listener)
        listener->addObserver(this);

    // Effect must be created before the others, since the index it holds after creation decides
    // the starting value of ExtraParameter below.
    createPropertyFlags(m_effect, "Effect", makeStringListState(0, 0, effectList()), O | L);
    const bool flanger = indexOf(m_effect) == FlangerIndex;
    createPropertyFlags(m_enable, "Enable", offOn(), O | L);
    createPropertyFlags(m_mix, "Mix", percentKnob(0.0f), O | L);
    createPropertyFlags(m_sendMode, "SendMode", makeTwoStateState(0, 0, "Insert", "Send"), O | L);
    createPropertyFlags(m_chained, "Chained", makeTwoStateState(0, 0, "Not Chained", "Chained"), F);
    createPropertyFlags(m_paramKnob, "ParamKnob", percentKnob(0.0f), O | L);
    createPropertyFlags(m_paramButton, "ParamButton", makeHoldActionState(0, 0, "Off", "On"), O | F);
    createPropertyFlags(m_paramButtonShift, "ParamButtonShift", makeHoldActionState(0, 0, "Off", "On"), O | F);
    createPropertyFlags(m_paramButtonState, "ParamButtonState", offOn(), O | L);
    createPropertyFlags(m_extraParameter, "ExtraParameter", percentKnob(flanger ? 1.0f : 0.0f), O | F);
    createPropertyFlags(m_paramKnobValue, "ParamKnobValue", makeStringState(""), O | F | L);
    createPropertyFlags(m_paramKnobLabel, "ParamKnobLabel", makeStringState(""), O | F | L);
    createPropertyFlags(m_paramKnobToolTip, "ParamKnobToolTip", makeStringState(""), O | F | L);
    createPropertyFlags(m_paramButtonLabel, "ParamButtonLabel", makeStringState(""), O | F | L);
    createPropertyFlags(m_paramButtonToolTip, "ParamButtonToolTip", makeStringState(""), O | F | L);

    if (map && parent) {
        if (StateNode* rack = dynamic_cast<StateNode*>(parent)) {
            // The property belongs to the rack, so the slots under one rack find the same one. If
            // the map has none, the pointer stays null and its branch in stateChanged cannot
            // match, as null properties are turned away there.
            m_clearFxRack = map->property(rack->path() + "/ClearFxRack");
            if (m_clearFxRack)
                m_clearFxRack->addObserver(this);
        }
    }
}

FxControl::~FxControl()
{
    // The tap clock goes first: once it is off the timer no tick can reach this node.
    m_tapClock.reset();
    if (vyr::ref_ptr<IEngineListener> listener = engineListener())
        listener->asEngineListener()->removeObserver(this);
    stopObserving();
}

// Returns null until the mixer exists. The caller's hold receives the engine reference and must
// outlive the use of the returned pointer.
MixerChannelWrapper* FxControl::channel(vyr::ref_ptr<IEngineWrapper>& hold) const
{
    hold = engineWrapper();
    EngineWrapper* engine = hold ? hold->asEngineWrapper() : nullptr;
    return engine && engine->mixerAlive() ? engine->mixerChannel(m_deck) : nullptr;
}

bool FxControl::tapPending() const
{
    std::lock_guard<std::mutex> lock(m_tapLock);
    return m_tapPending;
}

// ---- Property handler ----

void FxControl::stateChanged(Property* p)
{
    if (!p || isPresentationChange(p))
        return;
    vyr::ref_ptr<IEngineWrapper> hold;
    MixerChannelWrapper* facade = channel(hold);
    if (!facade)
        return;

    if (p == m_enable.get()) {
        facade->setEffectEnabled(m_slot, isOn(m_enable));
    } else if (p == m_mix.get()) {
        facade->setEffectMix(m_slot, double(valueOf(m_mix)));
    } else if (p == m_sendMode.get()) {
        facade->setEffectSendMode(m_slot, isOn(m_sendMode));
    } else if (p == m_clearFxRack.get()) {
        // Clearing goes through the Effect property, so the slot is emptied by the same path as
        // when the user picks the empty entry. The release of the trigger does nothing.
        if (isOn(m_clearFxRack))
            setIndex(m_effect, 0);
    } else if (p == m_effect.get()) {
        // The value and kind are taken now: a snapshot's kind must still be
        // known when the change is installed later on the main thread.
        const int index = indexOf(m_effect);
        Controllable c(m_effect);
        const int32_t kind = c ? c->lastChangeKind() : ChangeKind::Plain;
        if (onApplicationThread()) {
            applyEffect(index, kind);
        } else if (vyr::ref_ptr<ZorletTimer> timer = m_timer.lock()) {
            // The posted work holds a weak reference, so a slot destroyed before the next idle
            // pass is neither kept alive nor called.
            vyr::weak_ref<FxControl> self(this);
            timer->postToIdle([self, index, kind] {
                if (vyr::ref_ptr<FxControl> node = self.lock())
                    node->applyEffect(index, kind);
            });
        }
    } else if (p == m_paramKnob.get()) {
        facade->setEffectParameter(m_slot, 0, double(valueOf(m_paramKnob)));
    } else if (p == m_extraParameter.get()) {
        facade->setEffectExtraParameter(m_slot, double(valueOf(m_extraParameter)));
    } else if (p == m_paramButtonState.get()) {
        // With a tapping effect the state only shows the press; the engine gets the measured time
        // from tap instead.
        if (!m_tapMode.load(std::memory_order_acquire))
            facade->setEffectButton(m_slot, 0, isOn(m_paramButtonState) ? 1 : 0);
    } else if (p == m_paramButton.get()) {
        const bool pressed = isOn(m_paramButton);
        // Toggle effects flip the state on each press and ignore the release. For the others the
        // state follows the button. Either way, the write to ParamButtonState is what brings the
        // value to the engine, through the branch above.
        if (m_toggleButton.load(std::memory_order_acquire)) {
            if (pressed)
                setOn(m_paramButtonState, !isOn(m_paramButtonState));
        } else {
            if (pressed && m_tapMode.load(std::memory_order_acquire))
                tap(facade);
            setOn(m_paramButtonState, pressed);
        }
    } else if (p == m_paramButtonShift.get()) {
        const bool shifted = isOn(m_paramButtonShift);
        // Exchanging the last value lets a repeated notification with the same state return early,
        // so the engine gets one call per real change.
        if (m_lastShift.exchange(shifted, std::memory_order_acq_rel) == shifted)
            return;
        // Sent directly, because the state write that follows is not forwarded while a tapping
        // effect is active.
        facade->setEffectButton(m_slot, 0, shifted ? 1 : 0);
        setOn(m_paramButtonState, shifted);
    }
}

void FxControl::applyEffect(int index, int32_t kind)
{
    vyr::ref_ptr<IEngineWrapper> hold;
    MixerChannelWrapper* facade = channel(hold);
    if (!facade)
        return;
    const EffectRow* row = rowOf(index);
    const QString name = row ? effectList().at(index) : QString();
    // The name goes out before any value, so that the property writes below act on the new effect.
    // An index without a row sends an empty name.
    facade->setEffect(m_slot, name.toUtf8().toStdString());

    if (!row) {
        setOn(m_enable, false);
        setValue(m_mix, 0.0f);
        setOn(m_sendMode, false);
        setValue(m_paramKnob, 0.0f);
        for (const vyr::ref_ptr<Property>* p : {&m_enable, &m_mix, &m_sendMode, &m_paramKnob, &m_paramButton})
            setEditable(*p, false);
        for (const vyr::ref_ptr<Property>* p :
             {&m_paramKnobLabel, &m_paramKnobToolTip, &m_paramButtonLabel, &m_paramButtonToolTip})
            setText(*p, QString());
        m_effectIndex.store(0, std::memory_order_release);
        // A slot that starts empty has nothing restored to keep: the first
        // effect chosen in it gets its row's values like every later one.
        m_firstEffectChange.store(false, std::memory_order_release);
        return;
    }

    // Both flags must be set before the button properties are written, since those writes re-enter
    // stateChanged, which reads them to choose between toggle, hold and tap.
    m_toggleButton.store(row->toggle, std::memory_order_release);
    m_tapMode.store(row->taps, std::memory_order_release);
    // Reverse is the one row that locks these four controls. The button is unlocked for every
    // effect, which also undoes the lock an empty slot leaves.
    for (const vyr::ref_ptr<Property>* p : {&m_enable, &m_mix, &m_sendMode, &m_paramKnob})
        setEditableIfDiffers(*p, row->editable);
    setEditableIfDiffers(m_paramButton, true);
    m_effectIndex.store(index, std::memory_order_release);

    if (m_firstEffectChange.exchange(false, std::memory_order_acq_rel)) {
        // Start-up: the restored mix, routing, knob and button state stay.
        if (!row->toggle || row->type == BrakeType)
            setOn(m_paramButton, false);
        return;
    }
    // Written even for a snapshot recall. Repeat is the one effect that starts switched off.
    setOn(m_enable, row->enable);
    if (kind == ChangeKind::SnapshotRecall)
        return; // the snapshot writes the other values itself
    setValue(m_mix, row->mix);
    setOn(m_sendMode, row->send);
    // The default is moved along with the value, so the knob's default is the effect's own rest
    // position, such as 0.5 for Dual-Filter or 0.05 for Brake.
    if (vyr::ref_ptr<NormalizedFloatTranslator> knob = m_paramKnob->translator<NormalizedFloatTranslator>())
        knob->setDefaultValue(row->knob);
    setValue(m_paramKnob, row->knob);
    // Clears a toggle left on by the previous effect.
    setOn(m_paramButtonState, false);
    setValue(m_extraParameter, row->extra);
}

// ---- Tap tempo of the delay ----

void FxControl::tap(MixerChannelWrapper* facade)
{
    vyr::ref_ptr<ZorletTimer> timer = m_timer.lock();
    if (!timer)
        return;
    const double now = timer->currentTime();
    double delay = 0.0;
    {
        // The clock is added and removed under the lock, so its queued
        // registrations keep the order of the series they belong to (neither
        // call waits here).
        std::lock_guard<std::mutex> lock(m_tapLock);
        // The first tap only opens a window of one second and makes no engine call. The next tap
        // closes it, so taps work in pairs: a third one starts a new series.
        if (!m_tapPending) {
            m_tapStart = now;
            m_tapDeadline = now + 1.0;
            m_tapPending = true;
            timer->addReceiver(m_tapClock.get());
            return;
        }
        // Taps at 12.00 and 12.45 seconds give 0.45, sent as 450 milliseconds. The upper limit
        // matters when the second tap arrives after the deadline but before the idle tick has
        // ended the series. The lower one turns two taps at the same clock reading into 1
        // millisecond.
        double dt = now - m_tapStart;
        if (dt > 1.0)
            dt = 1.0;
        if (dt <= 0.0)
            dt = 0.001;
        // The clock stays on the timer after a completed pair; tick takes it off once the deadline
        // has passed.
        m_tapPending = false;
        delay = dt * 1000.0;
    }
    // Called after the lock is released, so the engine call cannot hold up tick or tapPending.
    facade->setEffectExtraParameter(m_slot, delay);
}

void FxControl::tick(double now)
{
    std::lock_guard<std::mutex> lock(m_tapLock);
    // A newer series moves the deadline forward, so the clock keeps running for it. A series begun
    // at 12.0 ends at the first tick at or after 13.0.
    if (m_tapDeadline > now)
        return;
    m_tapDeadline = -1.0;
    m_tapPending = false;
    if (vyr::ref_ptr<ZorletTimer> timer = m_timer.lock())
        timer->removeReceiver(m_tapClock.get());
}

// ---- Engine events ----

void FxControl::effectChainedChanged(int deck, int slot, bool notChained)
{
    // Events name a deck and a slot, and those of other slots are dropped here and in the handlers
    // below. The flag arrives negated, so it is turned round for the property.
    if (mine(deck, slot))
        setOn(m_chained, !notChained);
}

void FxControl::effectKnobLabelChanged(int deck, int slot, const std::string& text)
{
    // The text is decoded as UTF-8, the same encoding in which applyEffect sends the effect's
    // name.
    if (mine(deck, slot))
        setText(m_paramKnobLabel, QString::fromStdString(text));
}

void FxControl::effectKnobToolTipChanged(int deck, int slot, const std::string& text)
{
    if (mine(deck, slot))
        setText(m_paramKnobToolTip, QString::fromStdString(text));
}

void FxControl::effectKnobValueChanged(int deck, int slot, const std::string& text)
{
    // This is the effect's own wording of the knob position, kept apart from ParamKnob, whose
    // number is not changed by it.
    if (mine(deck, slot))
        setText(m_paramKnobValue, QString::fromStdString(text));
}

void FxControl::effectButtonLabelChanged(int deck, int slot, const std::string& text)
{
    if (mine(deck, slot))
        setText(m_paramButtonLabel, QString::fromStdString(text));
}

void FxControl::effectButtonToolTipChanged(int deck, int slot, const std::string& text)
{
    if (mine(deck, slot))
        setText(m_paramButtonToolTip, QString::fromStdString(text));
}
