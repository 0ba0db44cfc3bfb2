/*
 * Carries changes of an assignment's source out to a MIDI device, as messages that show the value
 * or as timed pulses. A property change enters at stateChanged and goes through sourceChanged to
 * show or startPulse, which hand it to sendValue or sendPulseEdge. The timer's tick later ends
 * pulses and alternates flashing outputs between value and dark. Settings are edited through the
 * translator, and refresh publishes them as an immutable snapshot that senders copy. The pulse and
 * flash state is shared between source changes and timer, under m_stateMutex. Loading from XML
 * mutes sendValue until every attribute is in.
 */
#include "controllers/MIDIOutputAssignment.h"

#include "controllers/AssignmentXml.h"
#include "controllers/MIDIDevice.h"
#include "state/StateMap.h"
#include "translators/ExternalTimeControllerTranslator.h"
#include "translators/StringTranslator.h"

#include <QDomElement>

#include <algorithm>
#include <climits>
#include <iterator>
#include <cmath>

using AssignmentXml::AttributeReader;
using AssignmentXml::floatText;
using AssignmentXml::indexOfName;
using AssignmentXml::nameOf;

namespace {

// The position of a name is the type number: readXml passes the found index straight to
// setOutputType, so "ControlChange" sets 3. Reordering the list would change what existing mapping
// files mean.
const char* const OutputTypeNames[] = {"NoteVelocity", "NoteOnNoteOff", "NoteOnRange", "ControlChange",
                                       "PitchWheel",   "Text",          "Number",      "Time",
                                       "Aftertouch",   "ProgramChange", "ChannelPressure"};
// Positions are mode numbers here too, and setMode receives them unchanged, so the order must stay
// that of MIDIOutputMode.
const char* const ModeNames[] = {"ShowValue", "ShowActionTriggered", "ShowValueIncremented", "ShowValueDecremented",
                                 "ShowValueReset"};

// Pulse countdowns add up floating-point deltas: within a microsecond of zero has run out.
constexpr double TimerEpsilon = 1e-6;
// Compared with a strict greater-than: 1.0 counts as an action, 0.99 itself does not.
constexpr float ActionThreshold = 0.99f;
constexpr int32_t MaxMIDINumber = 127;

// A data byte: a level or a number outside 0..127 would spill into the status bit.
int32_t dataByte(int64_t value)
{
    // 200 becomes 127 and -1 becomes 0. The 64-bit parameter lets callers add an offset to an
    // index without overflow before the clamp.
    return int32_t(std::clamp<int64_t>(value, 0, MaxMIDINumber));
}

// A normalised level (0..1) as a 7-bit value, rounded.
int32_t level(float normalized)
{
    // Adding a half makes the later truncation round: 0.5 gives 63.5 + 0.5 = 64.
    const float scaled = normalized * 127.0f + 0.5f;
    // Written as a negated comparison so that NaN, which fails every comparison, also ends up as
    // 0.
    if (!(scaled > 0.0f))
        return 0;
    // The cap comes before the conversion because turning a huge or infinite float into an integer
    // is undefined. Whatever is capped at 1000 still becomes 127.
    return dataByte(int64_t(std::min(scaled, 1000.0f)));
}

// A value between min and max as a 7-bit value.
int32_t scaled(const MIDIOutputSettings& s, float v)
{
    // With min 0.25 and max 0.75, v = 0.5 gives 0.5 and so 64. A min above max reverses the
    // direction, and results outside 0..1 are clamped by level.
    return level(s.minValue + (s.maxValue - s.minValue) * v);
}

// Drops the fraction where level rounds: 0.5 gives 63 here and 64 there. NaN fails the comparison
// and gives 0.
int32_t truncated(float v)
{
    return v > 0.0f ? dataByte(int64_t(std::min(v * 127.0f, 1000.0f))) : 0;
}

} // namespace

// Starts with a default settings object, so the snapshot pointer is never null, even when there is
// no node to fill it from.
MIDIOutputAssignment::MIDIOutputAssignment(Key key, int32_t deviceNumber, int32_t assignmentNumber,
                                           const QString& deviceName, StateMap* map, MIDIDevice* device,
                                           ZorletTimer* timer)
    : OutputAssignment(deviceNumber, assignmentNumber, deviceName, map, device, timer),
      TimeReceiver(key, timer),
      m_midiDevice(device),
      m_timerRef(timer),
      m_settings(std::make_shared<const MIDIOutputSettings>())
{
    if (Property* node = nodeProperty()) {
        // The state has to be in the node before the observer is added: the first callback already
        // reads it through the translator.
        node->setValue(makeMIDIOutputAssignmentState(), true);
        node->addObserver(this); // fills the settings at once
    }
}

MIDIOutputAssignment::~MIDIOutputAssignment()
{
    // Off the timer and deaf to its properties already (Receiver, stopCallbacks).
    if (Property* node = nodeProperty())
        node->setValue(State(), true);
}

void MIDIOutputAssignment::stopCallbacks()
{
    detachObservers();
}

QStringList MIDIOutputAssignment::outputTypeNames()
{
    return QStringList(std::begin(OutputTypeNames), std::end(OutputTypeNames));
}

QStringList MIDIOutputAssignment::modeNames()
{
    return QStringList(std::begin(ModeNames), std::end(ModeNames));
}

vyr::ref_ptr<MIDIOutputAssignmentTranslator> MIDIOutputAssignment::outputTranslator() const
{
    vyr::ref_ptr<AssignmentTranslator> t = assignmentTranslator();
    // Null when there is no translator or it is of another class, so callers test the result. The
    // local t keeps the object alive until the returned pointer holds its own reference.
    return vyr::ref_ptr<MIDIOutputAssignmentTranslator>(dynamic_cast<MIDIOutputAssignmentTranslator*>(t.get()));
}

// ---- settings: each setter sends one edit message; the refresh follows

#define OUTPUT_SETTER(Name, Type, Call)                                                                        \
    void MIDIOutputAssignment::Name(Type value)                                                                \
    {                                                                                                          \
        if (vyr::ref_ptr<MIDIOutputAssignmentTranslator> t = outputTranslator())                             \
            t->Call(value);                                                                                    \
    }

// Without a translator the edit is dropped silently. The cached settings are not touched here;
// they follow when the changed node reaches refresh. Values pass through unchecked.
OUTPUT_SETTER(setOutputType, int32_t, setMsgType)
OUTPUT_SETTER(setOutputChannel, int32_t, setMsgChannel)
OUTPUT_SETTER(setOutputIndex, int32_t, setMsgIndex)
OUTPUT_SETTER(setNoteRange, int32_t, setNoteRange)
OUTPUT_SETTER(setMode, int32_t, setMode)
OUTPUT_SETTER(setInvert, bool, setInvert)
OUTPUT_SETTER(setPulseLength, float, setPulseLength)
OUTPUT_SETTER(setMinValue, float, setMinValue)
OUTPUT_SETTER(setMaxValue, float, setMaxValue)
OUTPUT_SETTER(setFlashInBeatSpeed, bool, setFlashInBeatSpeed)

#undef OUTPUT_SETTER

void MIDIOutputAssignment::setOutput(int32_t type, int32_t index, int32_t channel)
{
    // These are three separate edits, so a refresh between them can see the new channel with the
    // old type or index. The index goes last and completes the address.
    setOutputChannel(channel);
    setOutputType(type);
    setOutputIndex(index);
}

bool MIDIOutputAssignment::isFlashing() const
{
    std::lock_guard<std::recursive_mutex> lock(m_stateMutex);
    return m_flashActive;
}

bool MIDIOutputAssignment::pulseRunning() const
{
    std::lock_guard<std::recursive_mutex> lock(m_stateMutex);
    // PulseIdle is the resting value, to which tick returns the countdown once a pulse has run
    // out.
    return m_pulseCountdown > PulseIdle;
}

void MIDIOutputAssignment::registerWithTimer()
{
    // The exchange lets one caller through, so repeated or simultaneous calls add the receiver
    // once. The timer is tested first, so without one the flag stays down.
    if (m_timerRef && !m_timerRegistered.exchange(true, std::memory_order_acq_rel))
        m_timerRef->addReceiver(this);
}

// ---- property changes

void MIDIOutputAssignment::stateChanged(Property* property)
{
    OutputAssignment::stateChanged(property);
    if (!property)
        return;
    // Null was turned away above because an absent node is null as well and would otherwise
    // compare equal here.
    if (property == nodeProperty()) {
        if (vyr::ref_ptr<MIDIOutputAssignmentTranslator> t = outputTranslator())
            refresh(*t);
    }
    const bool left = property == leftSwitch();
    if (left || property == rightSwitch()) {
        // The flash follows the deck the side drives now.
        const int32_t side = left ? AssignmentDeckSwitch::Left : AssignmentDeckSwitch::Right;
        const MIDIOutputSettings s = settings();
        // A switch without a usable entry yields -1, which leaves the present flash entry in
        // place.
        const int32_t deck = entryIndex(property, -1);
        if (m_timerRef && deck >= 0 && s.flashInBeatSpeed && autoDeckSwitch() == side) {
            QString path;
            {
                std::lock_guard<std::mutex> lock(m_refreshMutex);
                path = m_lastSourcePath;
            }
            // The path was copied under the lock, so the timer is called without m_refreshMutex
            // held.
            setFlashEntry(m_timerRef->deckEntryForPath(path, deck));
        }
    }
    if (isObservedSource(property))
        sourceChanged();
}

void MIDIOutputAssignment::refresh(const MIDIOutputAssignmentTranslator& t)
{
    // Old and new snapshots are kept beyond the lock so the comparisons and calls below run
    // without it. The mutex is not recursive: a refresh set off by setOutputType on this thread
    // would deadlock if it were still held.
    std::shared_ptr<const MIDIOutputSettings> kept;
    std::shared_ptr<const MIDIOutputSettings> fresh;
    bool pathChanged = false;
    QString path;
    {
        // Read and published in one go, so the refresh that reads last wins.
        std::lock_guard<std::mutex> lock(m_refreshMutex);
        kept = m_settings.load();
        auto s = std::make_shared<MIDIOutputSettings>();
        s->outputType = t.msgType();
        // A negative channel becomes 0; there is no upper limit at this point.
        s->outputChannel = std::max(0, t.msgChannel());
        s->outputIndex = t.msgIndex();
        s->mode = t.mode();
        s->noteRange = t.noteRange();
        s->minValue = t.minValue();
        s->maxValue = t.maxValue();
        s->pulseLength = t.pulseLength();
        s->invert = t.invert();
        s->flashInBeatSpeed = t.flashInBeatSpeed();
        fresh = s;
        // Replaces the whole object at once, so a sender sees either all the old settings or all
        // the new ones, never a mix of both.
        m_settings.store(fresh);
        path = t.path();
        if (m_timerRef && (path != m_lastSourcePath || fresh->flashInBeatSpeed != kept->flashInBeatSpeed)) {
            m_lastSourcePath = path;
            pathChanged = true;
        }
    }
    // Pulsing modes need tick to count their pulses down. In ShowValue the registration waits
    // until a source actually flashes.
    if (fresh->mode > MIDIOutputMode::ShowValue)
        registerWithTimer();
    {
        std::lock_guard<std::recursive_mutex> lock(m_stateMutex);
        // Any refresh, whichever setting changed, ends a running flash. The next flashing value
        // starts it again in show.
        m_flashActive = false;
    }
    if (pathChanged) {
        // The type fits the source; the change comes back as a refresh of its own.
        const int32_t type = fresh->outputType;
        // A time source accepts Time or Text, a string source just Text, and a controller
        // everything but Time. A controller that replaces a time source therefore turns Time into
        // ControlChange.
        if (timeSource()) {
            if (type != MIDIOutputKind::Time && type != MIDIOutputKind::Text)
                setOutputType(MIDIOutputKind::Time);
        } else if (stringSource()) {
            if (type != MIDIOutputKind::Text)
                setOutputType(MIDIOutputKind::Text);
        } else if (controllerSource() && type == MIDIOutputKind::Time) {
            setOutputType(MIDIOutputKind::ControlChange);
        }
    }
    const bool addressChanged = fresh->outputType != kept->outputType
        || fresh->outputChannel != kept->outputChannel || fresh->outputIndex != kept->outputIndex;
    // The new address has not been sent anything yet, hence the call. readXml raises the flag
    // while it sets type, channel and range, so those edits do not each cause one.
    if (addressChanged && !m_suppressRefresh.load(std::memory_order_acquire))
        conditionChanged();
    // Without beat speed the flash is tied to no deck, which the deck number -1 expresses.
    if (m_timerRef && !fresh->flashInBeatSpeed)
        setFlashEntry(m_timerRef->deckEntryForPath(QString(), -1));
}

void MIDIOutputAssignment::sourceChanged()
{
    const int32_t type = outputType();
    if (TargetController c = controllerSource(); c && type != MIDIOutputKind::Time) {
        const int32_t kind = c->lastChangeKind();
        const bool flashing = c->flashing();
        const float value = c->value();
        if (flashing) {
            {
                std::lock_guard<std::recursive_mutex> lock(m_stateMutex);
                // Lets show hold back a plainly set value during the dark phase, which it does not
                // do for a source that has never flashed.
                m_sourceSeenFlashing = true;
            }
            // Outside the lock above, so the timer is not called while holding the mutex that tick
            // needs.
            registerWithTimer();
        }
        // The kind of change picks the event, since the pulsing modes react to how a value
        // changed: a step up to 0.3 can pulse in FlashOnIncrement, while setting 0.3 directly
        // cannot.
        switch (kind) {
        case ChangeKind::Plain:
            onValueSet(value, flashing);
            break;
        case ChangeKind::Increment:
            onValueStepped(true, value, flashing);
            break;
        case ChangeKind::Decrement:
            onValueStepped(false, value, flashing);
            break;
        case ChangeKind::Default:
            onValueReset(value, flashing);
            break;
        case ChangeKind::FlashingChanged:
            // Starting or stopping the flash changes what a lamp shows; it is
            // no action, so it pulses nothing.
            if (mode() == MIDIOutputMode::ShowValue)
                onValueSet(value, flashing);
            break;
        default:
            break;
        }
        return;
    }
    if (TimeSource t = timeSource(); t && type == MIDIOutputKind::Time) {
        const bool flashing = t->flashing();
        if (flashing)
            registerWithTimer();
        // The 1.0 is a token: sendValue fetches the time from the source itself. It passes
        // ActionThreshold in FlashOnAction mode, but sendPulseEdge refuses displays, so no pulse
        // starts.
        onValueSet(1.0f, flashing);
        return;
    }
    if (stringSource() && type == MIDIOutputKind::Text)
        onValueSet(1.0f, false);
}

// ---- events

void MIDIOutputAssignment::onValueSet(float value, bool flashing)
{
    if (!conditionsMet())
        return;
    const MIDIOutputSettings s = settings();
    std::lock_guard<std::recursive_mutex> lock(m_stateMutex);
    // Tests the value before any inversion, so Invert does not change which values count as an
    // action. A value at or below the threshold leaves a running pulse alone.
    if (s.mode == MIDIOutputMode::FlashOnAction) {
        if (value > ActionThreshold) {
            m_flashActive = false;
            startPulse(s);
        }
        return;
    }
    if (s.mode == MIDIOutputMode::ShowValue)
        show(s.invert ? 1.0f - value : value, flashing, true);
}

void MIDIOutputAssignment::onValueStepped(bool up, float value, bool flashing)
{
    // The direction becomes the one mode that pulses for it; ShowValue displays the new value
    // either way.
    showOrPulse(value, flashing, up ? MIDIOutputMode::FlashOnIncrement : MIDIOutputMode::FlashOnDecrement);
}

void MIDIOutputAssignment::onValueReset(float value, bool flashing)
{
    showOrPulse(value, flashing, MIDIOutputMode::FlashOnReset);
}

void MIDIOutputAssignment::showOrPulse(float value, bool flashing, int32_t pulsingMode)
{
    if (!conditionsMet())
        return;
    const MIDIOutputSettings s = settings();
    std::lock_guard<std::recursive_mutex> lock(m_stateMutex);
    if (s.mode == MIDIOutputMode::ShowValue) {
        // Inversion mirrors the value: 0.25 is shown as 0.75. Passing false lets a step wait for
        // the lit phase without the source having been seen flashing.
        show(s.invert ? 1.0f - value : value, flashing, false);
        return;
    }
    // Stops the flash even when this event is not the one the mode pulses for.
    m_flashActive = false;
    if (s.mode == pulsingMode)
        startPulse(s);
}

void MIDIOutputAssignment::show(float v, bool flashing, bool requireSeenFlashing)
{
    // In the dark phase a new value is just remembered, since sending it would light the lamp
    // early; flashStep sends it at the next lit phase. In the lit phase the code goes on and sends
    // at once.
    if (flashing && m_flashActive && !m_flashLit && (!requireSeenFlashing || m_sourceSeenFlashing)) {
        // Shown when the phase turns lit.
        m_flashValue = v;
        return;
    }
    // A flashing source without a flash entry has no phase to follow and is shown steadily.
    vyr::ref_ptr<ZorletTimer::FlashSource> entry = flashing ? flashEntry() : nullptr;
    if (entry) {
        const bool lit = entry->flashStateFromTimer();
        if (lit)
            sendValue(v, false);
        else
            sendValue(0.0f, true);
        m_flashValue = v;
        m_flashActive = true;
        // Set even if the phase is dark, so another value before the next phase change comes
        // through here again. tick overwrites it from m_lastFlashPhase before each flashStep.
        m_flashLit = true;
        // The phase just shown: the next tick changes it only when the phase moves on.
        m_lastFlashPhase = lit;
        return;
    }
    sendValue(v, false);
    m_flashActive = false;
}

void MIDIOutputAssignment::startPulse(const MIDIOutputSettings& s)
{
    // The countdown starts only for kinds that have a pulse. A further action while one is running
    // sends the start again and restores the full length.
    if (sendPulseEdge(s, true))
        m_pulseCountdown = s.pulseLength;
}

void MIDIOutputAssignment::endPulse(const MIDIOutputSettings& s)
{
    sendPulseEdge(s, false);
}

// The result tells whether the output type has a pulse, not whether a message went out: a pitch
// wheel returns true for the end edge although nothing is sent.
bool MIDIOutputAssignment::sendPulseEdge(const MIDIOutputSettings& s, bool start)
{
    if (!m_midiDevice)
        return false;
    MIDIDevice& d = *m_midiDevice;
    const int32_t channel = s.outputChannel;
    const int32_t index = dataByte(s.outputIndex);
    // With min 0 and max 1 a control change pulses from 127 back to 0; a min of 0.5 makes it fall
    // back to 64 instead.
    const int32_t edgeLevel = level(start ? s.maxValue : s.minValue);
    switch (s.outputType) {
    case MIDIOutputKind::NoteOn:
        d.sendNoteOn(channel, index, edgeLevel);
        return true;
    case MIDIOutputKind::NoteOnOff:
        if (start)
            d.sendNoteOn(channel, index, 127);
        else
            d.sendNoteOff(channel, index);
        return true;
    // With index 36 and a range of 12 the pulse starts on note 47 and ends on note 36. The sum is
    // done in 64 bits so a large range cannot overflow before the clamp.
    case MIDIOutputKind::NoteRange:
        // Lit on the last note of the range, back to the first.
        d.sendNoteOn(channel, start ? dataByte(int64_t(s.outputIndex) + s.noteRange - 1) : index, 127);
        return true;
    case MIDIOutputKind::ControlChange:
        d.sendControlChange(channel, index, edgeLevel);
        return true;
    // These end without a message of their own.
    case MIDIOutputKind::PitchWheel:
        if (start)
            d.sendPitchWheel(channel, 1.0f);
        return true;
    case MIDIOutputKind::Aftertouch:
        if (start)
            d.sendAftertouch(channel, index, 127);
        return true;
    case MIDIOutputKind::ProgramChange:
        if (start)
            d.sendProgramChange(channel, 127);
        return true;
    case MIDIOutputKind::ChannelPressure:
        if (start)
            d.sendChannelPressure(channel, 127);
        return true;
    default:
        return false; // displays have no pulse
    }
}

void MIDIOutputAssignment::sendValue(float v, bool dark)
{
    const MIDIOutputSettings s = settings();
    // Index -1 means no address, which readXml sets for a moment. Nothing is sent during loading
    // either, when the settings are still half old and half new.
    if (!m_midiDevice || s.outputIndex == -1 || !plainSource() || m_readingXml.load(std::memory_order_acquire))
        return;
    const int32_t channel = s.outputChannel;
    const int32_t index = dataByte(s.outputIndex);
    MIDIDevice& d = *m_midiDevice;
    switch (s.outputType) {
    case MIDIOutputKind::NoteOn:
        // The dark phase arrives as v = 0 and so sends minValue, not necessarily 0: a min of 0.5
        // flashes between 64 and the value.
        d.sendNoteOn(channel, index, scaled(s, v));
        break;
    case MIDIOutputKind::NoteOnOff:
        if (v > 0.5f)
            d.sendNoteOn(channel, index, 127);
        else
            d.sendNoteOff(channel, index);
        break;
    case MIDIOutputKind::NoteRange: {
        // Index 36 with a range of 12 sends note 47 for v = 1 and, as 5.5 is cut to 5, note 41 for
        // v = 0.5. Non-finite steps stay on the first note, and the clamp keeps the conversion to
        // an integer defined.
        const float step = float(s.noteRange - 1) * v;
        const int64_t offset = std::isfinite(step) ? int64_t(std::clamp(step, -1000.0f, 1000.0f)) : 0;
        d.sendNoteOn(channel, dataByte(int64_t(s.outputIndex) + offset), 127);
        break;
    }
    case MIDIOutputKind::ControlChange:
        d.sendControlChange(channel, index, scaled(s, v));
        break;
    case MIDIOutputKind::PitchWheel:
        d.sendPitchWheel(channel, v);
        // Makes pulseRunning true for the pulse length after a value. When it runs out, endPulse
        // sends nothing for this type.
        m_pulseCountdown = s.pulseLength;
        break;
    case MIDIOutputKind::Text: {
        QString text;
        // In the dark phase the text stays empty and is still sent, which is what takes the old
        // text off the display.
        if (!dark) {
            if (vyr::ref_ptr<StringTranslator> string = stringSource())
                text = string->string();
            else if (TargetController c = controllerSource())
                text = c->text();
        }
        d.sendText(channel, index, text.toUtf8().constData());
        break;
    }
    case MIDIOutputKind::Number:
        if (dark) {
            d.sendNumber(channel, index, DarkNumber);
        } else if (TargetController c = controllerSource()) {
            // Sends the source's own number rather than v, so inversion and the min and max
            // settings have no effect on it.
            d.sendNumber(channel, index, c->unnormalized());
        }
        break;
    case MIDIOutputKind::Time:
        if (dark) {
            d.sendTime(channel, index, DarkTime, 0, 0, 0);
        } else if (TimeSource t = timeSource()) {
            uint8_t t0 = 0, t1 = 0, t2 = 0, t3 = 0;
            t->time(t0, t1, t2, t3);
            d.sendTime(channel, index, t0, t1, t2, t3);
        }
        break;
    case MIDIOutputKind::Aftertouch:
        // Uses the raw 0..1 value without minValue and maxValue: 0.5 sends 63.
        d.sendAftertouch(channel, index, truncated(v));
        m_pulseCountdown = s.pulseLength;
        break;
    case MIDIOutputKind::ProgramChange:
        d.sendProgramChange(channel, truncated(v));
        m_pulseCountdown = s.pulseLength;
        break;
    case MIDIOutputKind::ChannelPressure:
        d.sendChannelPressure(channel, truncated(v));
        m_pulseCountdown = s.pulseLength;
        break;
    default:
        break;
    }
}

// ---- timer

void MIDIOutputAssignment::tick(double, double delta, ZorletTimer*)
{
    std::lock_guard<std::recursive_mutex> lock(m_stateMutex);
    if (m_pulseCountdown > PulseIdle) {
        // A length of 0.5 with ticks of 0.2 goes to 0.3, 0.1 and -0.1, so the pulse ends on the
        // third tick.
        m_pulseCountdown -= delta;
        if (m_pulseCountdown <= TimerEpsilon) {
            // Back to idle before the end is sent, so later ticks do not end the same pulse again.
            m_pulseCountdown = PulseIdle;
            endPulse(settings());
        }
    }
    // A flash whose entry has gone is stopped here; the output keeps what was last sent.
    vyr::ref_ptr<ZorletTimer::FlashSource> entry = m_flashActive ? flashEntry() : nullptr;
    if (!entry) {
        m_flashActive = false;
        return;
    }
    const bool phase = entry->flashStateFromTimer();
    if (phase != m_lastFlashPhase) {
        // flashStep inverts m_flashLit, so it must first hold the phase being left. Going from lit
        // to dark, it is set to true, the dark value is sent and it ends as false.
        m_flashLit = m_lastFlashPhase;
        flashStep();
        m_lastFlashPhase = phase;
    }
}

void MIDIOutputAssignment::flashStep()
{
    // If the conditions fail while lit, the step still runs and sends dark; the flash then stops
    // at the next phase change, so a lamp is not left on.
    if (!conditionsMet() && !m_flashLit) {
        m_flashActive = false; // stops dark
        return;
    }
    if (m_flashLit) {
        sendValue(0.0f, true);
        m_flashLit = false;
    } else {
        // This is the latest value show stored, including one that arrived during the dark phase.
        sendValue(m_flashValue, false);
        m_flashLit = true;
    }
}

// ---- mapping-file element

void MIDIOutputAssignment::writeXml(QDomElement& e) const
{
    const MIDIOutputSettings s = settings();
    const QString path = sourcePath();
    if (!path.isEmpty())
        e.setAttribute(QStringLiteral("SourcePath"), path);
    // A number without a name gives null, and the attribute is left out rather than written with a
    // wrong name.
    if (const char* name = nameOf(ModeNames, s.mode))
        e.setAttribute(QStringLiteral("Mode"), QLatin1String(name));
    if (const char* name = nameOf(OutputTypeNames, s.outputType))
        e.setAttribute(QStringLiteral("OutputType"), QLatin1String(name));
    e.setAttribute(QStringLiteral("OutputIndex"), QString::number(s.outputIndex));
    e.setAttribute(QStringLiteral("OutputChannel"), QString::number(s.outputChannel));
    // Other types do not use the range. On reading, a missing attribute becomes 12.
    if (s.outputType == MIDIOutputKind::NoteRange)
        e.setAttribute(QStringLiteral("NoteRange"), QString::number(s.noteRange));
    if (s.invert)
        e.setAttribute(QStringLiteral("Invert"), QStringLiteral("True"));
    if (!s.flashInBeatSpeed)
        e.setAttribute(QStringLiteral("FlashInBeatSpeed"), QStringLiteral("Off"));
    // Every length but the default is written, so a reader with another default keeps it.
    if (s.pulseLength != DefaultPulseLength)
        e.setAttribute(QStringLiteral("PulseLength"), floatText(s.pulseLength));
    // An exact comparison is enough to recognise an untouched default; anything else is written
    // out.
    if (s.maxValue != 1.0f)
        e.setAttribute(QStringLiteral("MaxValue"), floatText(s.maxValue));
    if (s.minValue != 0.0f)
        e.setAttribute(QStringLiteral("MinValue"), floatText(s.minValue));
    writeConditionOperatorXml(e);
    writeDeckSwitchXml(e);
    writeConditionsXml(e);
}

void MIDIOutputAssignment::readXml(const QDomElement& e)
{
    // Mutes sendValue for the whole load. The former state is kept and put back at the end, so a
    // read inside another one does not lift the mute early.
    const bool wasReading = m_readingXml.exchange(true, std::memory_order_acq_rel);
    const AttributeReader read(e,
                               QStringLiteral("MIDI output assignment %1 of \"%2\"").arg(nodePath(), deviceName()));
    int32_t i = 0;
    float f = 0.0f;
    QString t;

    if (!(t = read.text("SourcePath")).isEmpty())
        setSourcePath(t);
    // "ShowValueOn" is accepted as a second name for FlashOnAction. An unknown or missing name
    // leaves the mode unchanged.
    t = read.text("Mode");
    if (t == QLatin1String("ShowValueOn"))
        setMode(MIDIOutputMode::FlashOnAction);
    else if ((i = indexOfName(ModeNames, t)) >= 0)
        setMode(i);

    m_suppressRefresh.store(true, std::memory_order_release);
    i = indexOfName(OutputTypeNames, read.text("OutputType"));
    // Set after the source path, whose refresh may have chosen a type to fit the source. A missing
    // or unknown name gives NoteOnOff.
    setOutputType(i >= 0 ? i : MIDIOutputKind::NoteOnOff);
    if (read.text("OutputChannel").isEmpty())
        setOutputChannel(0);
    else if (read.integer("OutputChannel", 0, 15, i))
        setOutputChannel(i);
    if (read.text("NoteRange").isEmpty())
        setNoteRange(12);
    else if (read.integer("NoteRange", INT_MIN, INT_MAX, i))
        setNoteRange(i);
    m_suppressRefresh.store(false, std::memory_order_release);

    {
        // The index read next always counts as a new address.
        std::lock_guard<std::mutex> lock(m_refreshMutex);
        // Published settings are const and shared with readers, so a changed copy replaces them.
        // As -1 differs from every index set below, the refresh that follows sees a new address
        // and, with suppression lifted, calls conditionChanged.
        auto s = std::make_shared<MIDIOutputSettings>(*m_settings.load());
        s->outputIndex = -1;
        m_settings.store(std::move(s));
    }
    t = read.text("OutputIndex");
    bool ok = false;
    // Spaces around the number are allowed: " 64 " gives 64, while "abc", 128 and a missing
    // attribute all give 0.
    const qlonglong index = t.trimmed().toLongLong(&ok, 10);
    setOutputIndex(ok && index >= 0 && index <= MaxMIDINumber ? int32_t(index) : 0);

    if (!(t = read.text("Invert")).isEmpty())
        setInvert(t == QLatin1String("True") || t == QLatin1String("On"));
    if (!(t = read.text("FlashInBeatSpeed")).isEmpty())
        setFlashInBeatSpeed(!(t == QLatin1String("Off") || t == QLatin1String("false")));
    if (read.number("PulseLength", f))
        setPulseLength(f);
    if (read.number("MaxValue", f))
        setMaxValue(f);
    if (read.number("MinValue", f))
        setMinValue(f);
    readConditionOperatorXml(e);
    readDeckSwitchXml(e);
    readConditionsXml(e);
    m_readingXml.store(wasReading, std::memory_order_release);
}
