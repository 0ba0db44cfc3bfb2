/*
 * Turns incoming MIDI messages into changes of one mapped parameter, and reads and writes that
 * mapping as an XML element. The settings live in a state node: a setter edits the node through
 * its translator, the node's callback runs refresh, and refresh publishes a new settings snapshot
 * that the message handlers and the timer read without a lock. A handler checks message type,
 * channel, number and conditions, turns the data into a position, normally 0 to 1, and hands it to
 * apply, which branches on the controller type. Jog reset and auto-repeat carry on in tick, so the
 * timers and toggle flags they share with the handlers are guarded by m_interactionMutex, which is
 * released before the target is called.
 */
#include "controllers/MIDIInputAssignment.h"

#include "controllers/AssignmentXml.h"
#include "controllers/MIDIDevice.h"
#include "state/StateMap.h"

#include <QDebug>
#include <QDomElement>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>

using AssignmentXml::AttributeReader;
using AssignmentXml::floatText;
using AssignmentXml::indexOfName;
using AssignmentXml::isOn;
using AssignmentXml::nameOf;

namespace {

// In these tables the position of a name is the number stored in the settings, so the order must
// follow the matching enumeration. Moving an entry would make existing mapping files load as a
// different type.
const char* const ControllerTypeNames[] = {"Button", "Fader", "Relative", "MultiButton", "KeyboardRange",
                                           "OnOffSwitch"};
const char* const ButtonInteractionNames[] = {"TriggerAction", "HoldAction", "SetToValue",
                                              "ToggleValues",  "ToggleDefaultAndLast", "HoldValue",
                                              "IncValue",      "DecValue",   "ResetValue"};
const char* const JogInteractionNames[] = {"RelativeChange", "SetDeckSpeed"};
const char* const InputTypeNames[] = {"Note",       "NoteRange",     "ControlChange",  "PitchWheel",
                                      "Aftertouch", "ProgramChange", "ChannelPressure"};
const char* const JogTypeNames[] = {"A", "B", "C", "D"};
const char* const NoteNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// On a 7-bit controller only the top value counts as a press: 127 gives 1.0, while 126 gives
// 126/127 = 0.992 and is treated as a release.
constexpr float PressThreshold = 0.993f;
// Timers add up floating-point deltas: one within a microsecond of zero has run out.
constexpr double TimerEpsilon = 1e-6;
constexpr int32_t MaxMIDINumber = 127;

// Gives the smallest movement of a relative control as a fraction of the target's span, before
// sensitivity is applied. For jog types A and B it is about 1/63, which equals one count in
// applyRelative, so acceleration leaves the slowest turn unchanged.
float baseStepOf(const MIDIInputSettings& s)
{
    if (s.controllerType != MIDIControllerType::Relative)
        return 0.01f;
    if (s.jogType == MIDIJogType::A || s.jogType == MIDIJogType::B)
        return 0.015873f;
    // With a second controller number the position has 14 bits instead of 7, so the smallest step
    // shrinks from 1/128 to 1/16384.
    return s.inputIndex2 == -1 ? 1.0f / 128.0f : 1.0f / 16384.0f;
}

} // namespace

// The cast leaves m_midiDevice null when the device is of another kind, so feedback, logging and
// the start-up check each test it first.
MIDIInputAssignment::MIDIInputAssignment(Key key, int32_t deviceNumber, int32_t assignmentNumber, const QString& deviceName,
                                         StateMap* map, ControllerDevice* device, ZorletTimer* timer)
    : InputAssignment(deviceNumber, assignmentNumber, deviceName, map, device),
      TimeReceiver(key, timer),
      m_midiDevice(dynamic_cast<MIDIDevice*>(device)),
      m_timerRef(timer)
{
    if (Property* node = nodeProperty()) {
        // The node gets its full default state before the observer is added, because adding it
        // triggers the first refresh, which reads every setting.
        node->setValue(makeMIDIInputAssignmentState(), true);
        node->addObserver(this); // fills the settings at once
    }
}

MIDIInputAssignment::~MIDIInputAssignment()
{
    markDestinationLabelStale();
    // From here on no property callback reaches this object, on any thread,
    // so no refresh can register it with the timer again; then no tick does.
    detachObservers();
    {
        // updateTicking holds this lock while it adds or removes the receiver, so a registration
        // under way is complete before the removal below.
        std::lock_guard<std::mutex> lock(m_tickingMutex);
        m_ticking.store(false, std::memory_order_release);
    }
    if (m_timerRef)
        m_timerRef->removeReceiver(this);

    // Cleared only after the observers are gone; otherwise this change would come back to
    // stateChanged during destruction.
    if (Property* node = nodeProperty())
        node->setValue(State(), true);
    if (TargetController t = destinationController(false))
        t->setShowSoft(false);
}

void MIDIInputAssignment::stopCallbacks()
{
    // Later setter calls still edit the node, but the snapshot used by the message handlers no
    // longer follows them.
    detachObservers();
}

vyr::ref_ptr<MIDIInputAssignmentTranslator> MIDIInputAssignment::midiTranslator() const
{
    // The result is null when there is no translator or it is not a MIDI input one, so callers
    // must test it. The returned reference keeps the translator alive while they use it.
    vyr::ref_ptr<AssignmentTranslator> t = assignmentTranslator();
    return vyr::ref_ptr<MIDIInputAssignmentTranslator>(dynamic_cast<MIDIInputAssignmentTranslator*>(t.get()));
}

bool MIDIInputAssignment::ownsTranslator(const Translator* translator) const
{
    // The null test comes first because midiTranslator can also give null, and two nulls must not
    // count as a match.
    return translator && translator == midiTranslator().get();
}

int32_t MIDIInputAssignment::dispatchIndex() const
{
    // Pitch wheel messages carry no number, so they are filed under 0 whatever inputIndex1 still
    // holds from an earlier message type.
    const std::shared_ptr<const MIDIInputSettings> s = m_settings.load();
    return s->inputType == MIDIMessageKind::PitchWheel ? 0 : s->inputIndex1;
}

// ---- settings: each setter sends one edit message; the refresh follows

#define MIDI_SETTER(Name, Type, Call)                                                                          \
    void MIDIInputAssignment::Name(Type value)                                                                 \
    {                                                                                                          \
        if (vyr::ref_ptr<MIDIInputAssignmentTranslator> t = midiTranslator())                                \
            t->Call(value);                                                                                    \
    }

// Without a MIDI translator these setters do nothing. They pass values on unchecked, so MIDI
// numbers must be in range beforehand, as readSettingsXml ensures with its limits. A getter shows
// the new value only once the refresh has published it.
MIDI_SETTER(setInputType, int32_t, setMsgType)
MIDI_SETTER(setInputIndex1, int32_t, setMsgIndex)
MIDI_SETTER(setInputIndex2, int32_t, setMsgIndexFine)
MIDI_SETTER(setInputChannel, int32_t, setMsgChannel)
MIDI_SETTER(setDirectFeedbackIndex, int32_t, setDirectFeedbackIndex)
MIDI_SETTER(setControllerType, int32_t, setControllerType)
MIDI_SETTER(setButtonInteraction, int32_t, setButtonInteractionType)
MIDI_SETTER(setJogInteraction, int32_t, setJogInteractionType)
MIDI_SETTER(setJogType, int32_t, setJogType)
MIDI_SETTER(setButtonValue1, float, setButtonValue1)
MIDI_SETTER(setButtonValue2, float, setButtonValue2)
MIDI_SETTER(setIncDecResolution, float, setResolution)
MIDI_SETTER(setIncDecFineResolution, float, setFineResolution)
MIDI_SETTER(setInvert, bool, setInvert)
MIDI_SETTER(setSoftTakeOver, bool, setSoftTakeOver)
MIDI_SETTER(setNoteRange, int32_t, setNoteRange)
MIDI_SETTER(setResetAfterJogUse, bool, setResetJogAfterUse)
MIDI_SETTER(setAutoRepeat, bool, setAutoRepeat)
MIDI_SETTER(setJogSensivity, float, setJogSensivity)
MIDI_SETTER(setJogAcceleration, float, setJogAcceleration)
MIDI_SETTER(setLearn, bool, setLearn)
MIDI_SETTER(setLearnFlag, bool, setLearnFlag)

#undef MIDI_SETTER

void MIDIInputAssignment::setMessage(int32_t inputType, int32_t inputIndex1, int32_t inputIndex2,
                                     int32_t inputChannel)
{
    // Sets the four parts of the message address as one batch. Each edit causes its own refresh,
    // and m_reading keeps those from rebuilding the device's tables for a half-changed address.
    // Unlike readXml, this method does not rebuild them afterwards.
    vyr::ref_ptr<MIDIInputAssignmentTranslator> t = midiTranslator();
    if (!t)
        return;
    // The old flag is kept and put back, so a call made inside a larger batch does not end that
    // batch's suppression early.
    const bool wasReading = m_reading.exchange(true, std::memory_order_acq_rel);
    t->setMsgType(inputType);
    t->setMsgIndex(inputIndex1);
    t->setMsgIndexFine(inputIndex2);
    t->setMsgChannel(inputChannel);
    m_reading.store(wasReading, std::memory_order_release);
}

// ---- refresh

void MIDIInputAssignment::stateChanged(Property* property)
{
    InputAssignment::stateChanged(property);
    // Other observed properties are left to the base class; only a change of this assignment's own
    // node can alter the settings.
    if (property && property == nodeProperty()) {
        if (vyr::ref_ptr<MIDIInputAssignmentTranslator> t = midiTranslator())
            refresh(*t);
    }
}

void MIDIInputAssignment::refresh(const MIDIInputAssignmentTranslator& t)
{
    std::shared_ptr<const MIDIInputSettings> previous;
    std::shared_ptr<MIDIInputSettings> s = std::make_shared<MIDIInputSettings>();
    {
        // Read and published in one go, so the refresh that reads last wins.
        std::lock_guard<std::mutex> lock(m_refreshMutex);
        s->inputType = t.msgType();
        s->inputIndex1 = t.msgIndex();
        s->inputIndex2 = t.msgIndexFine();
        s->inputChannel = t.msgChannel();
        s->directFeedbackIndex = t.directFeedbackIndex();
        s->noteRange = t.noteRange();
        s->controllerType = t.controllerType();
        s->buttonInteraction = t.buttonInteractionType();
        s->jogInteraction = t.jogInteractionType();
        s->jogType = t.jogType();
        const float sensitivity = t.jogSensivity();
        s->jogSensivity = sensitivity >= 0.01f ? sensitivity : 0.01f; // also for a value that is no number
        s->jogAcceleration = t.jogAcceleration();
        s->buttonValue1 = t.buttonValue1();
        s->buttonValue2 = t.buttonValue2();
        s->resolution = t.resolution();
        s->fineResolution = t.fineResolution();
        s->invert = t.invert();
        s->softTakeOver = t.softTakeOver();
        s->resetAfterJogUse = t.resetJogAfterUse();
        s->autoRepeat = t.autoRepeat();
        s->learn = t.learn();
        // Must follow the reads of controllerType, jogType and inputIndex2, since the base step is
        // derived from them.
        s->baseStep = baseStepOf(*s);
        // A handler that already loaded the old snapshot finishes with it, so it never sees a mix
        // of old and new settings. The comparison below reads the previous snapshot without a
        // test, so m_settings must never hold null.
        previous = m_settings.exchange(s);
    }
    // The controller type decides whether the device keeps every message of
    // the control (a relative one) or only the newest.
    const bool messageChanged = previous->inputType != s->inputType || previous->inputChannel != s->inputChannel
        || previous->inputIndex1 != s->inputIndex1 || previous->inputIndex2 != s->inputIndex2
        || previous->noteRange != s->noteRange || previous->controllerType != s->controllerType;

    updateTicking(*s);
    // During a batch of edits each changed field would otherwise rebuild the tables once, from an
    // address that is only partly updated.
    if (messageChanged && !m_reading.load(std::memory_order_acquire) && device())
        device()->rebuildAssignmentTables();

    if (tellsExpression() && !destinationPath().isEmpty())
        setDestinationLabel(expressionLabel());
}

// Registers with the timer only while a tick has work to do, which is a jog that resets after use
// or a button that repeats.
void MIDIInputAssignment::updateTicking(const MIDIInputSettings& s)
{
    const bool wanted = (s.resetAfterJogUse && s.controllerType == MIDIControllerType::Relative)
        || (s.autoRepeat && s.controllerType == MIDIControllerType::Button);
    // Held over both the flag and the registration, so two refreshes at once cannot leave the flag
    // saying one thing and the timer doing another.
    std::lock_guard<std::mutex> lock(m_tickingMutex);
    // Most edits do not change the need for ticks; returning here also avoids adding the same
    // receiver twice.
    if (m_ticking.load(std::memory_order_acquire) == wanted)
        return;
    m_ticking.store(wanted, std::memory_order_release);
    if (!m_timerRef)
        return;
    if (wanted)
        m_timerRef->addReceiver(this);
    else
        m_timerRef->removeReceiver(this);
}

// ---- label

QString MIDIInputAssignment::noteName(int32_t note)
{
    // Note 60 gives index 0 and 60 / 12 - 2 = 3, so it reads "C3". The doubled remainder keeps the
    // table index within 0 to 11 for negative notes too: -1 becomes 11.
    return QLatin1String(NoteNames[((note % 12) + 12) % 12]) + QString::number(note / 12 - 2);
}

QString MIDIInputAssignment::expressionLabel() const
{
    QString name = deviceName();
    // The prefix decides whether to clean the name, but the removal then takes out every "USB " in
    // it, in upper or lower case.
    if (name.startsWith(QLatin1String("USB ")))
        name.remove(QLatin1String("USB "), Qt::CaseInsensitive);
    // Names of up to 14 characters stay whole; a longer one becomes 12 characters and two dots,
    // again 14 in all.
    if (name.size() > 14)
        name = name.left(12) + QLatin1String("..");
    const std::shared_ptr<const MIDIInputSettings> s = m_settings.load();
    // Channels are stored from 0 and shown from 1, so stored channel 9 reads "Ch 10". The setting
    // -1, which accepts any channel, reads "Ch 0".
    QString label = name + QLatin1String(": Ch ") + QString::number(s->inputChannel + 1) + QLatin1Char(' ');
    if (s->inputType == MIDIMessageKind::Note)
        label += QLatin1String("- ") + noteName(s->inputIndex1);
    else if (s->inputType == MIDIMessageKind::ControlChange)
        label += QLatin1String("- CC ") + QString::number(s->inputIndex1);
    else
        label += QLatin1String("Idx ") + QString::number(s->inputIndex1);
    return label;
}

// ---- matching

bool MIDIInputAssignment::channelMatches(const MIDIInputSettings& s, int32_t channel) const
{
    // A negative channel setting accepts messages on every channel.
    return s.inputChannel < 0 || s.inputChannel == channel;
}

// A fader needs an exact centre, which 128 even steps cannot give, so each half is scaled by
// itself: 0 gives 0, 62 gives 0.492, 65 gives 0.508 and 127 gives 1. Other types use an even
// scale, from which applyRelative can recover the original number.
float MIDIInputAssignment::sevenBitValue(const MIDIInputSettings& s, int32_t a) const
{
    if (s.controllerType == MIDIControllerType::Fader) // 63 and 64 both give the centre
        return a <= 63 ? float(a - 63) / 126.0f + 0.5f : float(a - 64) / 126.0f + 0.5f;
    return float(a) / 127.0f;
}

// The same split for 14 bits: 8191 and 8192 both give 0.5 for a fader, and 16383 gives exactly 1.
float MIDIInputAssignment::fourteenBitValue(const MIDIInputSettings& s, int32_t a) const
{
    if (s.controllerType == MIDIControllerType::Fader)
        return a <= 8191 ? float(a - 8191) / 16382.0f + 0.5f : float(a - 8192) / 16382.0f + 0.5f;
    return float(a) / 16383.0f;
}

bool MIDIInputAssignment::noteOn(int32_t channel, int32_t note, int32_t velocity, double)
{
    // Cleared before any check, so every note-on, even one for another note, ends the memory of an
    // earlier press. The release of that earlier note then has to meet the conditions again.
    m_lastNote = -1;
    const std::shared_ptr<const MIDIInputSettings> s = m_settings.load();
    if (!channelMatches(*s, channel))
        return false;
    float value;
    if (s->inputType == MIDIMessageKind::Note) {
        if (note != s->inputIndex1 || !conditionsMet())
            return false;
        value = 1.0f; // any velocity is a full press
    } else if (s->inputType == MIDIMessageKind::NoteRange) {
        // The end of the range is exclusive: start 36 with 5 notes takes 36 to 40. A range of 0
        // matches nothing.
        if (note < s->inputIndex1 || note >= s->inputIndex1 + s->noteRange || !conditionsMet())
            return false;
        // Spreads the notes evenly over 0 to 1: with start 36 and 5 notes, 36 gives 0, 38 gives
        // 0.5 and 40 gives 1. A single note is handled apart because the divisor would be zero.
        value = s->noteRange == 1 ? 1.0f : float(note - s->inputIndex1) / float(s->noteRange - 1);
    } else {
        return false;
    }
    m_lastNote = note;
    apply(*s, value);
    // The echo goes to the feedback number, not the note played, but keeps the channel and
    // velocity received.
    if (s->directFeedbackIndex >= 0 && m_midiDevice)
        m_midiDevice->sendNoteOn(channel, s->directFeedbackIndex, velocity);
    return true;
}

bool MIDIInputAssignment::noteOff(int32_t channel, int32_t note, int32_t, double)
{
    const std::shared_ptr<const MIDIInputSettings> s = m_settings.load();
    // Only a single-note setting reacts to a release; a note range keeps the value its last note
    // set.
    if (s->inputType != MIDIMessageKind::Note || !channelMatches(*s, channel) || note != s->inputIndex1)
        return false;
    // A press that began while the conditions held is released even when
    // they no longer hold (Shift let go before the key).
    const bool pressedHere = note == m_lastNote;
    if (!pressedHere && !conditionsMet())
        return false;
    if (pressedHere)
        m_lastNote = -1;
    apply(*s, 0.0f);
    if (s->directFeedbackIndex >= 0 && m_midiDevice)
        m_midiDevice->sendNoteOff(channel, s->directFeedbackIndex);
    return true;
}

// A control uses either one 7-bit controller or a pair, where inputIndex1 brings the high 7 bits
// and inputIndex2 the low ones. For a pair the high part is only stored, and the value is applied
// when the low part arrives, so the target never jumps to a half-updated position.
bool MIDIInputAssignment::controlChange(int32_t channel, int32_t number, int32_t value, double time)
{
    const std::shared_ptr<const MIDIInputSettings> s = m_settings.load();
    if (s->inputType != MIDIMessageKind::ControlChange || !channelMatches(*s, channel))
        return false;
    // With no second controller inputIndex2 is -1, which no controller number equals, so this
    // branch is skipped.
    if (number == s->inputIndex2 && conditionsMet()) {
        // The low part counts only if a high part is waiting and the two lie within PairWindow of
        // each other; an older high part may belong to a different movement.
        if (m_pendingMSB >= 0 && std::fabs(time - m_msbTime) <= PairWindow) {
            const int32_t msb = m_pendingMSB;
            // Each high part is used once, so a second low part without a new high one is refused.
            // For example, 64 followed by 0 gives 64 * 128 + 0 = 8192, the centre of a fader.
            m_pendingMSB = -1;
            apply(*s, fourteenBitValue(*s, msb * 128 + value));
            return true;
        }
        m_pendingMSB = -1;
        m_msbTime = -1.0;
        return false;
    }
    if (number == s->inputIndex1 && conditionsMet()) {
        // Reported as handled although nothing is applied yet. A newer high part simply replaces
        // one still waiting.
        if (s->inputIndex2 >= 0) {
            m_pendingMSB = value;
            m_msbTime = time;
            return true;
        }
        // The raw number is echoed, before scaling, inversion or range limits change anything.
        if (s->directFeedbackIndex >= 0 && m_midiDevice)
            m_midiDevice->sendControlChange(channel, s->directFeedbackIndex, value);
        apply(*s, sevenBitValue(*s, value));
        return true;
    }
    return false;
}

bool MIDIInputAssignment::pitchWheel(int32_t channel, float value, double)
{
    const std::shared_ptr<const MIDIInputSettings> s = m_settings.load();
    if (s->inputType != MIDIMessageKind::PitchWheel || !channelMatches(*s, channel) || !conditionsMet())
        return false;
    // The wheel has no number, so here directFeedbackIndex serves only as a switch: any value from
    // 0 up turns the echo on.
    if (s->directFeedbackIndex >= 0 && m_midiDevice)
        m_midiDevice->sendPitchWheel(channel, value);
    apply(*s, value);
    return true;
}

// Shared path for message kinds that have one 7-bit value and no release or pairing. A negative
// note means the kind carries no number, and inputIndex1 is then not compared.
bool MIDIInputAssignment::plainMessage(int32_t kind, int32_t channel, int32_t note, int32_t value)
{
    const std::shared_ptr<const MIDIInputSettings> s = m_settings.load();
    if (s->inputType != kind || !channelMatches(*s, channel) || (note >= 0 && note != s->inputIndex1)
        || !conditionsMet())
        return false;
    apply(*s, float(value) / 127.0f);
    return true;
}

bool MIDIInputAssignment::aftertouch(int32_t channel, int32_t note, int32_t value)
{
    // A negative note is refused here because plainMessage would take it as "match any number".
    return note >= 0 && plainMessage(MIDIMessageKind::Aftertouch, channel, note, value);
}

bool MIDIInputAssignment::channelPressure(int32_t channel, int32_t value)
{
    return plainMessage(MIDIMessageKind::ChannelPressure, channel, -1, value);
}

bool MIDIInputAssignment::programChange(int32_t channel, int32_t program)
{
    return plainMessage(MIDIMessageKind::ProgramChange, channel, -1, program);
}

// ---- interactions

void MIDIInputAssignment::applyValue(float x, double)
{
    // Skips the message matching and the conditions: the value goes straight to the configured
    // interaction.
    apply(*m_settings.load(), x);
}

void MIDIInputAssignment::logAction(float x) const
{
    if (m_midiDevice)
        m_midiDevice->writeActionLog(QStringLiteral("MIDIAction: ") + destinationPath() + QStringLiteral(" : ")
                                     + QString::number(double(x), 'g', 6));
}

void MIDIInputAssignment::apply(const MIDIInputSettings& s, float x)
{
    // A button's release must not make the deck selected now the last one:
    // the release belongs to the deck that was pressed.
    const bool release = s.controllerType == MIDIControllerType::Button && !(x > PressThreshold);
    const TargetController t = release ? currentController() : destinationController(false);
    // A target that is missing or not editable drops the value, and a button's release is dropped
    // the same way as its press.
    if (!t || !t->editable())
        return;
    switch (s.controllerType) {
    case MIDIControllerType::Button:
        logAction(x);
        applyButton(s, t, x);
        break;
    case MIDIControllerType::OnOffSwitch: {
        logAction(x);
        // The switch point lies between 63/127 = 0.496, which is off, and 64/127 = 0.504, which is
        // on. Comparing with invert below flips the result when invert is set.
        const bool on = x > 0.5f;
        t->setValue(on != s.invert ? 1.0f : 0.0f, ChangeSource::Direct, ChangeKind::Plain);
        break;
    }
    case MIDIControllerType::Fader:
    case MIDIControllerType::MultiButton:
    case MIDIControllerType::KeyboardRange:
        applyAbsolute(s, t, x);
        break;
    case MIDIControllerType::Relative:
        applyRelative(s, t, x);
        break;
    default:
        break;
    }
}

void MIDIInputAssignment::applyButton(const MIDIInputSettings& s, const TargetController& t, float x)
{
    const bool pressed = x > PressThreshold;
    if (s.buttonInteraction == ButtonInteractionType::ToggleValues) {
        toggleValues(s, t, pressed);
    } else if (s.buttonInteraction == ButtonInteractionType::ToggleDefaultAndLast) {
        // Only the press acts; the release would otherwise undo the change at once.
        if (pressed) {
            const bool atDefault = t->value() == t->defaultValue();
            {
                std::lock_guard<std::mutex> lock(m_interactionMutex);
                m_toggle = !atDefault;
            }
            if (atDefault) {
                t->recallStoredValue();
            } else {
                // The order matters: the current value is stored before the reset, so the next
                // press, which finds the target at its default, can bring it back.
                t->storeValue();
                t->resetToDefault();
            }
        }
    } else {
        // The remaining interactions are shared with the base class and need only buttonValue1,
        // since buttonValue2 is used just for toggling.
        applyButtonInteraction(s.buttonInteraction, t, pressed, s.buttonValue1, s.resolution, s.fineResolution);
    }
    const bool stepping = s.buttonInteraction == ButtonInteractionType::IncValue
        || s.buttonInteraction == ButtonInteractionType::DecValue;
    // The first step was made by the call above; this only starts the delay after which tick
    // repeats it. The release sets the timer idle, which ends the repetition.
    if (stepping && s.autoRepeat) {
        std::lock_guard<std::mutex> lock(m_interactionMutex);
        m_repeatTimer = pressed ? RepeatDelay : TimerIdle;
    }
}

void MIDIInputAssignment::toggleValues(const MIDIInputSettings& s, const TargetController& t, bool pressed)
{
    const float current = t->value();
    const float v1 = s.buttonValue1;
    const float v2 = s.buttonValue2;
    // Between the two positions of a switch, a value rises on the press and
    // drops only on the release.
    const bool switchMode = v1 <= 0.01f && v2 >= 0.99f;
    bool act = false;
    float target = 0.0f;
    {
        std::lock_guard<std::mutex> lock(m_interactionMutex);
        // The comparisons are exact, so a value moved even slightly by something else counts as
        // neither of the two and takes the last branch.
        if (current == v2) {
            if (pressed) {
                if (switchMode)
                    m_pending = true;
                act = true;
                target = v1;
                m_toggle = true;
            } else {
                if (switchMode && m_pending) {
                    act = true;
                    target = v1;
                    m_toggle = true;
                }
                m_pending = false;
            }
        } else if (current == v1) {
            // Clearing m_toggle here means that if the value is later moved elsewhere, the next
            // target chosen is buttonValue1.
            if (pressed) {
                act = true;
                target = v2;
                m_toggle = false;
            } else {
                m_pending = false;
            }
        } else {
            // When the value is neither of the two, m_toggle decides where to go: buttonValue2 if
            // set, buttonValue1 if not. It flips each time this branch acts.
            target = m_toggle ? v2 : v1;
            // With values 0 and 1, a current value of 0.5 and target 0, the press only sets
            // m_pending and the release moves the value. With target 1 the press acts at once.
            if (switchMode && target < current) {
                if (pressed) {
                    m_pending = true;
                } else {
                    if (m_pending) {
                        act = true;
                        m_toggle = !m_toggle;
                    }
                    m_pending = false;
                }
            } else if (pressed) {
                act = true;
                m_toggle = !m_toggle;
            } else {
                m_pending = false;
            }
        }
    }
    // Called after the lock is released, so whatever the target does in response cannot block on
    // m_interactionMutex.
    if (act)
        t->setValue(target, ChangeSource::Direct, ChangeKind::Plain);
}

void MIDIInputAssignment::applyAbsolute(const MIDIInputSettings& s, const TargetController& t, float x)
{
    const float low = rangeMin();
    const float high = rangeMax();
    // Inversion mirrors the position before it is mapped to the range. For a range of 0.2 to 0.8,
    // position 0.25 gives 0.35, or 0.65 when inverted.
    const float y = (s.invert ? 1.0f - x : x) * (high - low) + low;
    // Only faders can take over softly; note ranges and multi-buttons set their value directly
    // even with the option on.
    if (!s.softTakeOver || s.controllerType != MIDIControllerType::Fader) {
        t->setValue(y, ChangeSource::Direct, ChangeKind::Plain);
        return;
    }
    int32_t source = sourceIdentifier();
    // A value outside the range can never be caught, and the positions a
    // controller reports after synchronising are meant to apply.
    const float current = t->value();
    // The range may run backwards, with low above high, so its ends are sorted before the
    // comparison.
    const bool outside = current < std::min(low, high) || current > std::max(low, high);
    if (outside || (m_midiDevice && m_midiDevice->isInStartupPeriod()))
        source |= ChangeSource::TakeOverBit;
    t->setValue(y, source, ChangeKind::Plain);
}

// Turns one jog message into a movement of the target, as a fraction of its span. Types A and B
// carry a signed count, C an absolute position compared with the previous one, and D a deflection
// from the centre.
void MIDIInputAssignment::applyRelative(const MIDIInputSettings& s, const TargetController& t, float x)
{
    // Recovers the 7-bit number behind x for types A and B; adding 0.5 rounds, so an inexact
    // product cannot truncate to the number below.
    const int32_t n = int32_t(x * 127.0f + 0.5f);
    const float base = s.baseStep * s.jogSensivity;
    const float span = destinationSpan();
    const float low = rangeMin();
    const float high = rangeMax();
    // Acceleration scales only the part above the base step. With sensitivity 1 and a count of 3,
    // the amount is 3/63 = 0.048: acceleration 0 moves 0.016, 1 moves 0.048 and 2 moves 0.079.
    auto step = [&](float amount) { return base + (amount - base) * s.jogAcceleration; };
    auto d = [&](int32_t k) { return step(float(k) * s.jogSensivity / 63.0f); };
    // Inversion swaps the direction, not the size of the step. The two calls take the range limits
    // in opposite order, the one being moved towards first.
    auto move = [&](bool up, float a) {
        if (up != s.invert)
            t->incValue(span * a, high, low, true);
        else
            t->decValue(span * a, low, high, true);
    };

    if (s.jogType != MIDIJogType::D && s.resetAfterJogUse) {
        bool remember;
        {
            std::lock_guard<std::mutex> lock(m_interactionMutex);
            // Only the first message after a pause finds the timer idle, so the stored value is
            // the one from before the jog was touched. Later messages just restart the delay,
            // after which tick recalls that value.
            remember = m_jogResetTimer == TimerIdle;
            m_jogResetTimer = JogResetDelay;
        }
        if (remember)
            t->storeValue();
    }

    switch (s.jogType) {
    case MIDIJogType::A: // two's complement
        // Counts below 64 go up, so 1 is one step up; the rest wrap downwards, so 127 gives 128 -
        // 127 = 1 step down.
        if (n < 64)
            move(true, d(n));
        else
            move(false, d(128 - n));
        break;
    case MIDIJogType::B: // offset 64
        // The distance from 64 is the count: 65 is one step up and 63 one step down.
        if (n > 64)
            move(true, d(n - 64));
        else
            move(false, d(64 - n));
        break;
    case MIDIJogType::C: { // absolute position that wraps around
        float last;
        {
            std::lock_guard<std::mutex> lock(m_interactionMutex);
            last = m_lastJogPosition;
            m_lastJogPosition = x;
        }
        // A negative position means none is known yet, so the first message only sets the
        // reference and moves nothing.
        if (last < 0.0f)
            break;
        // The difference is in hundredths of a turn, and anything over half a turn is read as the
        // shorter way round. From 0.98 to 0.02 gives -96, corrected to 4, a small turn upwards
        // across the seam.
        float delta = (x - last) * 100.0f;
        if (delta > 50.0f)
            delta -= 100.0f;
        if (delta < -50.0f)
            delta += 100.0f;
        if (delta > 0.0f)
            move(true, step(delta * s.jogSensivity));
        else if (delta < 0.0f)
            move(false, step(-delta * s.jogSensivity));
        break;
    }
    case MIDIJogType::D:
        if (s.jogInteraction == MIDIJogInteraction::SetDeckSpeed) {
            // The position is the value itself here: sensitivity, inversion and the range limits
            // are not applied.
            t->setValue(x, ChangeSource::Direct, ChangeKind::Plain);
        } else {
            // The distance from the centre sets the size, up to a full span at either end with
            // sensitivity 1: 0.75 moves up by half a span. Base step and acceleration play no
            // part.
            const float v = (x - 0.5f) * 2.0f * s.jogSensivity;
            if (v >= 0.0f)
                move(true, v);
            else
                move(false, -v);
        }
        break;
    default:
        break;
    }
}

// Counts both timers down under the lock, notes what is due, and calls the target only after
// releasing it.
void MIDIInputAssignment::tick(double, double delta, ZorletTimer*)
{
    bool restore = false;
    bool repeat = false;
    {
        std::lock_guard<std::mutex> lock(m_interactionMutex);
        if (m_jogResetTimer > TimerIdle) {
            m_jogResetTimer -= delta;
            if (m_jogResetTimer <= TimerEpsilon) {
                // Set idle so that the recall happens once, and so that the next jog message
                // stores a fresh value.
                m_jogResetTimer = TimerIdle;
                restore = true;
            }
        }
        // Not reloaded: after the delay a step runs at every tick until the
        // release (or until the timer runs far past idle on its own).
        if (m_repeatTimer > TimerIdle) {
            m_repeatTimer -= delta;
            repeat = m_repeatTimer <= TimerEpsilon;
        }
    }
    if (restore) {
        if (TargetController t = destinationController(false))
            t->recallStoredValue();
    }
    if (repeat) {
        // The settings may have changed since the press, so the interaction is checked again and
        // nothing is stepped unless it still increases or decreases.
        const std::shared_ptr<const MIDIInputSettings> s = m_settings.load();
        const bool up = s->buttonInteraction == ButtonInteractionType::IncValue;
        if (up || s->buttonInteraction == ButtonInteractionType::DecValue) {
            if (TargetController t = destinationController(false))
                stepDestination(t, up, s->resolution, s->fineResolution);
        }
    }
}

// ---- mapping-file element

void MIDIInputAssignment::writeXml(QDomElement& e) const
{
    // One copy serves the whole element, so an edit made meanwhile cannot mix old and new settings
    // in it.
    const MIDIInputSettings s = settings();
    const bool button = s.controllerType == MIDIControllerType::Button;
    const bool relative = s.controllerType == MIDIControllerType::Relative;

    const QString path = destinationPath();
    if (!path.isEmpty())
        e.setAttribute(QStringLiteral("DestinationPath"), path);
    // Values equal to the number tested are left out, here and below, and readSettingsXml leaves a
    // setting alone when its attribute is missing. These numbers must therefore match the defaults
    // of a new assignment, or a saved value would change on loading.
    if (rangeMax() != 1.0f)
        e.setAttribute(QStringLiteral("RangeMax"), floatText(rangeMax()));
    if (rangeMin() != 0.0f)
        e.setAttribute(QStringLiteral("RangeMin"), floatText(rangeMin()));
    if (const char* name = nameOf(ControllerTypeNames, s.controllerType))
        e.setAttribute(QStringLiteral("ControllerType"), QLatin1String(name));
    if (button) {
        if (const char* name = nameOf(ButtonInteractionNames, s.buttonInteraction))
            e.setAttribute(QStringLiteral("ButtonInteraction"), QLatin1String(name));
        if (s.buttonValue1 != 1.0f)
            e.setAttribute(QStringLiteral("ButtonValue1"), floatText(s.buttonValue1));
        if (s.buttonValue2 != 0.0f)
            e.setAttribute(QStringLiteral("ButtonValue2"), floatText(s.buttonValue2));
        if (s.resolution != 0.1f)
            e.setAttribute(QStringLiteral("IncDecResolution"), floatText(s.resolution));
        if (s.fineResolution != 0.01f)
            e.setAttribute(QStringLiteral("IncDecFineResolution"), floatText(s.fineResolution));
    }
    if (relative) {
        if (const char* name = nameOf(JogInteractionNames, s.jogInteraction))
            e.setAttribute(QStringLiteral("JogInteraction"), QLatin1String(name));
    }
    if (const char* name = nameOf(InputTypeNames, s.inputType))
        e.setAttribute(QStringLiteral("InputType"), QLatin1String(name));
    // The number of a pitch wheel is written as 0, in step with dispatchIndex, even if inputIndex1
    // holds something else.
    e.setAttribute(QStringLiteral("InputIndex1"),
                   QString::number(s.inputType == MIDIMessageKind::PitchWheel ? 0 : s.inputIndex1));
    if (s.inputIndex2 != -1)
        e.setAttribute(QStringLiteral("InputIndex2"), QString::number(s.inputIndex2));
    e.setAttribute(QStringLiteral("InputChannel"), QString::number(s.inputChannel));
    if (s.directFeedbackIndex != -1)
        e.setAttribute(QStringLiteral("DirectFeedbackIndex"), QString::number(s.directFeedbackIndex));
    if (s.inputType == MIDIMessageKind::NoteRange)
        e.setAttribute(QStringLiteral("NoteRange"), QString::number(s.noteRange));
    if (relative) {
        if (const char* name = nameOf(JogTypeNames, s.jogType))
            e.setAttribute(QStringLiteral("JogType"), QLatin1String(name));
        if (s.resetAfterJogUse)
            e.setAttribute(QStringLiteral("ResetAfterJogUse"), QStringLiteral("On"));
        e.setAttribute(QStringLiteral("JogSensivity"), floatText(s.jogSensivity));
        e.setAttribute(QStringLiteral("JogAcceleration"), floatText(s.jogAcceleration));
    }
    if (s.autoRepeat)
        e.setAttribute(QStringLiteral("AutoRepeat"), QStringLiteral("On"));
    if (s.invert)
        e.setAttribute(QStringLiteral("Invert"), QStringLiteral("True"));
    // The option is written only when it is off, and not for buttons, which do not use it.
    if (!button && !s.softTakeOver)
        e.setAttribute(QStringLiteral("SoftTakeOver"), QStringLiteral("Off"));
    if (resetOnDeckSwitch())
        e.setAttribute(QStringLiteral("ResetOnDeckSwitch"), QStringLiteral("On"));
    writeConditionOperatorXml(e);
    writeTellExpressionXml(e);
    writeDeckSwitchXml(e);
    writeConditionsXml(e);
}


void MIDIInputAssignment::readXml(const QDomElement& e)
{
    // The setters called while reading each cause a refresh; with the flag set none of them
    // rebuilds the tables, and a single rebuild follows at the end.
    const bool wasReading = m_reading.exchange(true, std::memory_order_acq_rel);
    readSettingsXml(e);
    m_reading.store(wasReading, std::memory_order_release);
    if (device())
        device()->rebuildAssignmentTables();
}

// Applies only the attributes that are present and acceptable. The order matters: later checks ask
// inputType, inputIndex1 and noteRange for values set further up, which works because each
// setter's refresh has already published them.
void MIDIInputAssignment::readSettingsXml(const QDomElement& e)
{
    const AttributeReader read(e, QStringLiteral("MIDI input assignment %1 of \"%2\"").arg(nodePath(), deviceName()));
    int32_t i = 0;
    float f = 0.0f;
    QString t;

    if (!(t = read.text("DestinationPath")).isEmpty())
        setDestinationPath(t);
    if (read.number("RangeMax", f))
        setRangeMax(f);
    if (read.number("RangeMin", f))
        setRangeMin(f);
    if ((i = indexOfName(ControllerTypeNames, read.text("ControllerType"))) >= 0) {
        setControllerType(i);
        // A fader's conditions are offered from the fader control states.
        setControlStateListIndex(i == MIDIControllerType::Fader ? 1 : 0);
    }
    if ((i = indexOfName(ButtonInteractionNames, read.text("ButtonInteraction"))) >= 0)
        setButtonInteraction(i);
    if ((i = indexOfName(JogInteractionNames, read.text("JogInteraction"))) >= 0)
        setJogInteraction(i);
    if ((i = indexOfName(InputTypeNames, read.text("InputType"))) >= 0)
        setInputType(i);
    if (read.integer("InputIndex1", 0, MaxMIDINumber, i))
        setInputIndex1(i);
    // Here -1 means no second controller; for the channel below it means any channel, and for the
    // feedback number no echo.
    if (read.integer("InputIndex2", -1, MaxMIDINumber, i))
        setInputIndex2(i);
    if (read.integer("InputChannel", -1, 15, i))
        setInputChannel(i);
    if (read.integer("DirectFeedbackIndex", -1, MaxMIDINumber, i))
        setDirectFeedbackIndex(i);
    if (read.integer("NoteRange", 0, MaxMIDINumber, i)) {
        // The last note must not pass 127: from note 120 a range of 8 ends at 127 and is accepted,
        // while 10 would end at 129. A refused range leaves the earlier setting in place.
        if (inputType() == MIDIMessageKind::NoteRange && inputIndex1() + i - 1 > MaxMIDINumber)
            read.refuse("NoteRange", read.text("NoteRange"),
                        QStringLiteral("the notes from %1 on pass 127").arg(inputIndex1()));
        else
            setNoteRange(i);
    }
    if ((i = indexOfName(JogTypeNames, read.text("JogType"))) >= 0)
        setJogType(i);
    if (!(t = read.text("ResetAfterJogUse")).isEmpty())
        setResetAfterJogUse(t == QLatin1String("On"));
    if (!(t = read.text("AutoRepeat")).isEmpty())
        setAutoRepeat(isOn(t));
    if (read.number("JogAcceleration", f))
        setJogAcceleration(f);
    if (read.number("JogSensivity", f))
        setJogSensivity(f);
    if (read.number("ButtonValue1", f))
        setButtonValue1(f);
    if (read.number("ButtonValue2", f))
        setButtonValue2(f);
    if (read.number("IncDecResolution", f))
        setIncDecResolution(f);
    if (read.number("IncDecFineResolution", f))
        setIncDecFineResolution(f);
    if (!(t = read.text("Invert")).isEmpty())
        setInvert(isOn(t));
    // The test is for "Off", so any other non-empty text leaves soft takeover on.
    if (!(t = read.text("SoftTakeOver")).isEmpty())
        setSoftTakeOver(t != QLatin1String("Off"));
    if (!(t = read.text("ResetOnDeckSwitch")).isEmpty())
        setResetOnDeckSwitch(t == QLatin1String("On"));
    readTellExpressionXml(e);
    readConditionOperatorXml(e);
    readDeckSwitchXml(e);
    readConditionsXml(e);

    // Shifts the message number of a copied element (a second deck's block).
    if (read.integer("ChangeIndex", -MaxMIDINumber, MaxMIDINumber, i)) {
        const bool pitchWheel = inputType() == MIDIMessageKind::PitchWheel;
        const int32_t index = pitchWheel ? i : i + inputIndex1();
        // For a note range the far end is checked as well: start 20 with 12 notes shifted by 32
        // covers 52 to 63. If either end falls outside 0 to 127, the unshifted number stays.
        const int32_t last = inputType() == MIDIMessageKind::NoteRange ? index + noteRange() - 1 : index;
        if (index < 0 || last > MaxMIDINumber)
            read.refuse("ChangeIndex", read.text("ChangeIndex"),
                        QStringLiteral("gives the message number %1, outside 0..127").arg(index));
        else
            setInputIndex1(index);
    }
}
