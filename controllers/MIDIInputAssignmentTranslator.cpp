/*
 * Serves a MIDI input assignment's settings from one byte block and turns each edit into a
 * message. A setter sends the message, translateMessage combines it with the current value by way
 * of the Fields table, and onStateChanged emits changed so that Qt bindings reread the getters.
 * The getters read the block by offset on each call and this class caches nothing, so there is no
 * second copy to keep in step. Texts, lists, editor kinds and visibility flags are derived from
 * those getters and, where values are shown, from the target that AssignmentTarget finds for this
 * translator.
 */
#include "controllers/MIDIInputAssignmentTranslator.h"

#include "controllers/AssignmentText.h"
#include "state/ByteIO.h"
#include "state/StateMap.h"
#include "state/StateTypes.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringTranslator.h"

#include <QDebug>

#include <iterator>

// Stored values shorter than both blocks are refused before they reach us.
static_assert(StateType::minimumSize(StateType::MidiInputAssignment) == MIDIInputLayout::Size + AssignmentLayout::MinSize,
              "the state layer's minimum size is this value's full layout");

namespace {

using namespace MIDIInputLayout;
namespace Msg = MIDIInputMessage;

// Ties each change message to the place it writes in the own block. The row {SetMsgIndex,
// InputIndex1, 4} says that message 1055 concerns four bytes at offset 8. The width has to agree
// with the getter and setter of the field: 4 for ints and floats, 1 for flags. A new field needs a
// row here besides its message number, its offset and its default.
const AssignmentTranslator::OwnField Fields[] = {
    {Msg::SetMsgType, InputType, 4},
    {Msg::SetMsgChannel, InputChannel, 4},
    {Msg::SetMsgIndex, InputIndex1, 4},
    {Msg::SetMsgIndexFine, InputIndex2, 4},
    {Msg::SetControllerType, ControllerType, 4},
    {Msg::SetButtonInteractionType, ButtonInteraction, 4},
    {Msg::SetJogInteractionType, JogInteraction, 4},
    {Msg::SetDirectFeedbackIndex, DirectFeedbackIndex, 4},
    {Msg::SetJogType, JogType, 4},
    {Msg::SetNoteRange, NoteRange, 4},
    {Msg::SetJogSensivity, JogSensivity, 4},
    {Msg::SetJogAcceleration, JogAcceleration, 4},
    {Msg::SetButtonValue1, ButtonValue1, 4},
    {Msg::SetButtonValue2, ButtonValue2, 4},
    {Msg::SetResolution, Resolution, 4},
    {Msg::SetFineResolution, FineResolution, 4},
    {Msg::SetRangeMin, RangeMin, 4},
    {Msg::SetRangeMax, RangeMax, 4},
    {Msg::SetInvert, Invert, 1},
    {Msg::SetResetJogAfterUse, ResetAfterJogUse, 1},
    {Msg::SetAutoRepeat, AutoRepeat, 1},
    {Msg::SetSoftTakeOver, SoftTakeOver, 1},
    {Msg::SetResetOnDeckSwitch, ResetOnDeckSwitch, 1},
    {Msg::SetLearn, Learn, 1},
};

// Defaults of the own block.
constexpr int32_t DefaultChannel = -1;     // any channel
// This and the constants below serve twice, in makeMIDIInputAssignmentState and as the fallback of
// the matching getter, so the two cannot drift apart.
constexpr int32_t DefaultIndex1 = 36;
constexpr int32_t DefaultIndex2 = -1;      // no fine half
constexpr int32_t DefaultButtonInteraction = ButtonInteractionType::HoldAction;
constexpr int32_t DefaultFeedbackIndex = -1;
constexpr int32_t DefaultNoteRange = 12;
// Shared by the sensitivity and the acceleration, so changing it moves both.
constexpr float DefaultJogFactor = 1.0f;
// The two button values default to opposite ends of the 0 to 1 range, which gives a fresh Toggle
// Values button two distinct values to switch between.
constexpr float DefaultValue1 = 1.0f;
constexpr float DefaultValue2 = 0.0f;
constexpr float DefaultResolution = 0.1f;
constexpr float DefaultFineResolution = 0.01f;

// The value that translateMessage passes along with ResetBlock. It is built on the first call and
// not at program start, so it does not depend on the initialisation order of statics in other
// source files. C++ makes that first call thread-safe, which matters because any thread may write.
const State& defaults()
{
    static const State value = makeMIDIInputAssignmentState();
    return value;
}

} // namespace

using AssignmentText::numbers;
using AssignmentText::parseDecimal;

// Starts from a general assignment value with Size bytes asked for the own block, then fills the
// fields at their offsets. Invert, ResetAfterJogUse, AutoRepeat, ResetOnDeckSwitch and Learn are
// not written here, so their bytes stay as makeAssignmentState leaves them; their getters fall
// back to false.
State makeMIDIInputAssignmentState()
{
    State s = makeAssignmentState(Size);
    // Has to be the same type the translator's constructor names, since value and translator
    // belong together.
    s._type = StateType::MidiInputAssignment;
    vyr::writeLE<int32_t>(s, InputType, MIDIMessageKind::Note);
    vyr::writeLE<int32_t>(s, InputChannel, DefaultChannel);
    vyr::writeLE<int32_t>(s, InputIndex1, DefaultIndex1);
    vyr::writeLE<int32_t>(s, InputIndex2, DefaultIndex2);
    vyr::writeLE<int32_t>(s, ControllerType, MIDIControllerType::Button);
    vyr::writeLE<int32_t>(s, ButtonInteraction, DefaultButtonInteraction);
    vyr::writeLE<int32_t>(s, JogInteraction, 0);
    vyr::writeLE<int32_t>(s, DirectFeedbackIndex, DefaultFeedbackIndex);
    vyr::writeLE<int32_t>(s, JogType, 0);
    vyr::writeLE<int32_t>(s, NoteRange, DefaultNoteRange);
    vyr::writeLE<float>(s, JogSensivity, DefaultJogFactor);
    vyr::writeLE<float>(s, JogAcceleration, DefaultJogFactor);
    vyr::writeLE<float>(s, ButtonValue1, DefaultValue1);
    vyr::writeLE<float>(s, ButtonValue2, DefaultValue2);
    vyr::writeLE<float>(s, Resolution, DefaultResolution);
    vyr::writeLE<float>(s, FineResolution, DefaultFineResolution);
    // The full span, equal to the 0 to 1 range of the value an accepted message produces. The
    // fallbacks in rangeMin and rangeMax repeat these two literals, so change them together.
    vyr::writeLE<float>(s, RangeMin, 0.0f);
    vyr::writeLE<float>(s, RangeMax, 1.0f);
    // One byte, as the Fields row says. A four-byte write at offset 75 would run over
    // ResetOnDeckSwitch at 76 and Learn at 77.
    vyr::writeLE<uint8_t>(s, SoftTakeOver, 1);
    return s;
}

// Tells the base how large the own block is and which value type it handles. The same Size goes
// into makeMIDIInputAssignmentState and translateMessage; a different number in one of them would
// shift the general assignment part.
MIDIInputAssignmentTranslator::MIDIInputAssignmentTranslator(Property* property)
    : AssignmentTranslator(property, Size, StateType::MidiInputAssignment)
{
}

// Leaves the work to the base and adds what is particular to this type: the field table, the reset
// message, the value to reset to and the block size.
State MIDIInputAssignmentTranslator::translateMessage(State current, const State& message)
{
    // The row count is taken from the array itself, so a row added to Fields needs no second edit
    // here.
    return translateWithOwnBlock(current, message, Fields, int(std::size(Fields)), Msg::ResetBlock,
                                 defaults(), Size);
}

// One signal covers all stored fields, so it is emitted whichever field moved. menusChanged is
// left to setPath and emitAllChanged, which spares the editor from rebuilding its lists on an
// ordinary edit such as a new channel.
void MIDIInputAssignmentTranslator::onStateChanged()
{
    emit changed();
    AssignmentTranslator::onStateChanged();
}

// Announces the values and the lists, then lets the base announce its own, so that bindings of
// both kinds are reread.
void MIDIInputAssignmentTranslator::emitAllChanged()
{
    emit changed();
    emit menusChanged();
    AssignmentTranslator::emitAllChanged();
}

// --- interface --------------------------------------------------------------

void MIDIInputAssignmentTranslator::setRangeMin(float value) { sendFloat(Msg::SetRangeMin, value); }
float MIDIInputAssignmentTranslator::rangeMin() const { return ownFloat(RangeMin, 0.0f); }
void MIDIInputAssignmentTranslator::setRangeMax(float value) { sendFloat(Msg::SetRangeMax, value); }
float MIDIInputAssignmentTranslator::rangeMax() const { return ownFloat(RangeMax, 1.0f); }
void MIDIInputAssignmentTranslator::setResetOnDeckSwitch(bool on) { sendFlag(Msg::SetResetOnDeckSwitch, on); }
bool MIDIInputAssignmentTranslator::resetOnDeckSwitch() const { return ownFlag(ResetOnDeckSwitch, false); }
// Answers the interface with the path kept by the base, so callers through either parent class
// read the same one.
QString MIDIInputAssignmentTranslator::path() const { return AssignmentTranslator::path(); }

// A new path means a new target, and entriesValue depends on the target, so the lists are
// announced too. The signal follows the write because a list read before it would still describe
// the old target.
void MIDIInputAssignmentTranslator::setPath(const QString& path)
{
    AssignmentTranslator::setPath(path);
    emit menusChanged();
}

// --- typed reads -------------------------------------------------------------

int MIDIInputAssignmentTranslator::msgType() const { return ownInt(InputType, MIDIMessageKind::Note); }
int MIDIInputAssignmentTranslator::msgChannel() const { return ownInt(InputChannel, DefaultChannel); }
int MIDIInputAssignmentTranslator::msgIndex() const { return ownInt(InputIndex1, DefaultIndex1); }
int MIDIInputAssignmentTranslator::msgIndexFine() const { return ownInt(InputIndex2, DefaultIndex2); }
int MIDIInputAssignmentTranslator::controllerType() const { return ownInt(ControllerType, MIDIControllerType::Button); }
int MIDIInputAssignmentTranslator::buttonInteractionType() const
{
    return ownInt(ButtonInteraction, DefaultButtonInteraction);
}
int MIDIInputAssignmentTranslator::jogInteractionType() const { return ownInt(JogInteraction, 0); }
int MIDIInputAssignmentTranslator::directFeedbackIndex() const
{
    return ownInt(DirectFeedbackIndex, DefaultFeedbackIndex);
}
int MIDIInputAssignmentTranslator::jogType() const { return ownInt(JogType, 0); }
int MIDIInputAssignmentTranslator::noteRange() const { return ownInt(NoteRange, DefaultNoteRange); }
float MIDIInputAssignmentTranslator::jogSensivity() const { return ownFloat(JogSensivity, DefaultJogFactor); }
float MIDIInputAssignmentTranslator::jogAcceleration() const { return ownFloat(JogAcceleration, DefaultJogFactor); }
float MIDIInputAssignmentTranslator::buttonValue1() const { return ownFloat(ButtonValue1, DefaultValue1); }
float MIDIInputAssignmentTranslator::buttonValue2() const { return ownFloat(ButtonValue2, DefaultValue2); }
float MIDIInputAssignmentTranslator::resolution() const { return ownFloat(Resolution, DefaultResolution); }
float MIDIInputAssignmentTranslator::fineResolution() const
{
    return ownFloat(FineResolution, DefaultFineResolution);
}
bool MIDIInputAssignmentTranslator::invert() const { return ownFlag(Invert, false); }
bool MIDIInputAssignmentTranslator::resetJogAfterUse() const { return ownFlag(ResetAfterJogUse, false); }
bool MIDIInputAssignmentTranslator::autoRepeat() const { return ownFlag(AutoRepeat, false); }
// Falls back to true, unlike the other flags, in line with the 1 that makeMIDIInputAssignmentState
// stores.
bool MIDIInputAssignmentTranslator::softTakeOver() const { return ownFlag(SoftTakeOver, true); }
bool MIDIInputAssignmentTranslator::learn() const { return ownFlag(Learn, false); }

// --- setters -----------------------------------------------------------------

void MIDIInputAssignmentTranslator::resetMIDIBlock() { sendMessage(State::allocate(Msg::ResetBlock, 0)); }
// Like the other plain setters, hands the number on with no range check of its own. The limits for
// typed input sit in the setters that take text.
void MIDIInputAssignmentTranslator::setMsgType(int type) { sendInt(Msg::SetMsgType, type); }
void MIDIInputAssignmentTranslator::setMsgChannel(int channel) { sendInt(Msg::SetMsgChannel, channel); }
void MIDIInputAssignmentTranslator::setMsgIndex(int index) { sendInt(Msg::SetMsgIndex, index); }
void MIDIInputAssignmentTranslator::setMsgIndexFine(int index) { sendInt(Msg::SetMsgIndexFine, index); }

// Sends two messages: the type, then 1 for a fader or 0 for any other type. Going from Fader to
// Button therefore sends 0 and takes the fader states out of the condition menus again. Sending
// SetControllerType alone would leave out that second step.
void MIDIInputAssignmentTranslator::setControllerType(int type)
{
    sendInt(Msg::SetControllerType, type);
    sendIntMessage(type == MIDIControllerType::Fader ? 1 : 0);
}

void MIDIInputAssignmentTranslator::setButtonInteractionType(int interaction)
{
    sendInt(Msg::SetButtonInteractionType, interaction);
}
void MIDIInputAssignmentTranslator::setJogInteractionType(int interaction)
{
    sendInt(Msg::SetJogInteractionType, interaction);
}
void MIDIInputAssignmentTranslator::setDirectFeedbackIndex(int index) { sendInt(Msg::SetDirectFeedbackIndex, index); }
void MIDIInputAssignmentTranslator::setJogType(int type) { sendInt(Msg::SetJogType, type); }
void MIDIInputAssignmentTranslator::setNoteRange(int notes) { sendInt(Msg::SetNoteRange, notes); }
void MIDIInputAssignmentTranslator::setJogSensivity(float factor) { sendFloat(Msg::SetJogSensivity, factor); }
void MIDIInputAssignmentTranslator::setJogAcceleration(float factor) { sendFloat(Msg::SetJogAcceleration, factor); }
void MIDIInputAssignmentTranslator::setButtonValue1(float value) { sendFloat(Msg::SetButtonValue1, value); }
void MIDIInputAssignmentTranslator::setButtonValue2(float value) { sendFloat(Msg::SetButtonValue2, value); }
void MIDIInputAssignmentTranslator::setResolution(float step) { sendFloat(Msg::SetResolution, step); }
void MIDIInputAssignmentTranslator::setFineResolution(float step) { sendFloat(Msg::SetFineResolution, step); }
void MIDIInputAssignmentTranslator::setInvert(bool on) { sendFlag(Msg::SetInvert, on); }
void MIDIInputAssignmentTranslator::setResetJogAfterUse(bool on) { sendFlag(Msg::SetResetJogAfterUse, on); }
void MIDIInputAssignmentTranslator::setAutoRepeat(bool on) { sendFlag(Msg::SetAutoRepeat, on); }
void MIDIInputAssignmentTranslator::setSoftTakeOver(bool on) { sendFlag(Msg::SetSoftTakeOver, on); }

// Writes this property's path to the learner when switched on and an empty string when switched
// off, then sends the flag. Because switching off also empties the learner, code that reacts to
// the learner moving to another assignment has to use setLearnFlag; this method would wipe the new
// target.
void MIDIInputAssignmentTranslator::setLearn(bool on)
{
    // Kept in a ref_ptr so the property stays referenced during the calls below. Without a
    // property the path is empty.
    vyr::ref_ptr<Property> self = property();
    const QString ownPath = self ? self->pathString() : QString();
    qDebug().noquote() << "learn  " << (on ? "true" : "false") << " " << ('"' + ownPath + '"');

    // Without a map there is no learner to tell, and the flag goes out as the caller asked.
    vyr::ref_ptr<StateMap> map = self ? self->map() : nullptr;
    if (map) {
        vyr::ref_ptr<StringTranslator> learner =
            map->property("/Engine/AssignmentLearner/LearnToDedicatedAssignment")->translator<StringTranslator>();
        // Null when no string translator is to be had; then only the flag is sent.
        if (learner) {
            // The learner knows its target by path alone, so a request without a path is handled
            // like switching off.
            if (on && !ownPath.isEmpty()) {
                learner->setString(ownPath);
            } else {
                learner->setString(QString());
                // Without this, an assignment with no path would show itself as learning while the
                // learner has no target.
                on = false;
            }
        }
    }
    // Sent after the learner has been written, and with the corrected value of on.
    sendFlag(Msg::SetLearn, on);
}

// --- number texts ------------------------------------------------------------

QString MIDIInputAssignmentTranslator::msgIndexText() const { return QString::number(msgIndex()); }

// Accepts 0 to 127, the range of a MIDI data byte. "64" sends 64; "200" or text that is no number
// sends the current index again, so the setting keeps its value.
void MIDIInputAssignmentTranslator::setMsgIndexText(const QString& text)
{
    int v = 0;
    setMsgIndex(parseDecimal(text, v) && v >= 0 && v <= 127 ? v : msgIndex());
}

// Any negative number reads as the words that also head entriesMsgIndexFine. Keep both spellings
// equal, or the current text matches no list entry.
QString MIDIInputAssignmentTranslator::msgIndexFineText() const
{
    const int v = msgIndexFine();
    return v < 0 ? QStringLiteral("No Fine Index") : QString::number(v);
}

// Has three outcomes: "33" sends 33, the words "No Fine Index" fail to parse and send -1, and
// "200" parses but is out of range, so the current index is sent again. Any other text that does
// not parse also switches the fine half off.
void MIDIInputAssignmentTranslator::setMsgIndexFineText(const QString& text)
{
    int v = 0;
    if (!parseDecimal(text, v))
        v = -1;
    else if (v < 0 || v > 127)
        v = msgIndexFine();
    setMsgIndexFine(v);
}

// The wording for a negative index has to equal the first entry of entriesDirectFeedbackIndex, for
// the same reason as in msgIndexFineText.
QString MIDIInputAssignmentTranslator::directFeedbackIndexText() const
{
    const int v = directFeedbackIndex();
    return v < 0 ? QStringLiteral("No Feedback") : QString::number(v);
}

// Follows the three-way rule of setMsgIndexFineText: text that is no number, "No Feedback"
// included, sends -1, while a number such as "130" leaves the index as it was.
void MIDIInputAssignmentTranslator::setDirectFeedbackIndexText(const QString& text)
{
    int v = 0;
    if (!parseDecimal(text, v))
        v = -1;
    else if (v < 0 || v > 127)
        v = directFeedbackIndex();
    setDirectFeedbackIndex(v);
}

QString MIDIInputAssignmentTranslator::noteRangeText() const { return QString::number(noteRange()); }

// Accepts 2 to 128 notes, 128 being the count of all MIDI note numbers. Unlike the two setters
// above there is no "none" value, so "1" and unreadable text both send the current range again.
void MIDIInputAssignmentTranslator::setNoteRangeText(const QString& text)
{
    int v = 0;
    setNoteRange(parseDecimal(text, v) && v >= 2 && v <= 128 ? v : noteRange());
}

// --- lists ---------------------------------------------------------------------

QStringList MIDIInputAssignmentTranslator::entriesValue() const
{
    // Asked for anew on each call because the entries depend on the current target. The other
    // lists are fixed and built once as statics.
    return InputAssignmentRules::valueEntries(AssignmentTarget::of(*this), QStringList());
}

// The positions follow MIDIMessageKind from Note (0) to PitchWheel (3), so the order must not
// change on its own. Aftertouch, ProgramChange and ChannelPressure (4 to 6) have no entry.
QStringList MIDIInputAssignmentTranslator::entriesMsgType() const
{
    static const QStringList list{"Note", "Note Range", "Control Change", "Pitch Wheel"};
    return list;
}

// "Any" takes position 0 while the stored number for any channel is -1, so a list position is not
// the stored channel.
QStringList MIDIInputAssignmentTranslator::entriesMsgChannel() const
{
    static const QStringList list = QStringList{"Any"} + numbers(1, 16);
    return list;
}

QStringList MIDIInputAssignmentTranslator::entriesMsgIndex() const
{
    static const QStringList list = numbers(0, 127);
    return list;
}

QStringList MIDIInputAssignmentTranslator::entriesMsgIndexFine() const
{
    static const QStringList list = QStringList{"No Fine Index"} + numbers(0, 127);
    return list;
}

QStringList MIDIInputAssignmentTranslator::entriesDirectFeedbackIndex() const
{
    static const QStringList list = QStringList{"No Feedback"} + numbers(0, 127);
    return list;
}

// The positions follow MIDIControllerType: "Jog/Encoder" at 2 is Relative and "Radio Buttons" at 3
// is MultiButton. Reordering the list would break that match.
QStringList MIDIInputAssignmentTranslator::entriesControllerType() const
{
    static const QStringList list{"Button",         "Fader/Knob",    "Jog/Encoder", "Radio Buttons",
                                  "Keyboard Range", "On/Off Switch"};
    return list;
}

QStringList MIDIInputAssignmentTranslator::entriesButtonInteractionType() const
{
    static const QStringList list{"Trigger Action", "Hold-Action", "Set To Value",
                                  "Toggle Values",  "Toggle Def./Last", "Hold Value",
                                  "Inc. Value",     "Dec. Value",  "Reset Value"};
    return list;
}

// Position 1, "Set Deck Speed", is the number that showJogParams compares jogInteractionType with.
QStringList MIDIInputAssignmentTranslator::entriesJogInteractionType() const
{
    static const QStringList list{"Standard", "Set Deck Speed"};
    return list;
}

// Position 3, "Type D", is the number the jog visibility checks compare jogType with.
QStringList MIDIInputAssignmentTranslator::entriesJogType() const
{
    static const QStringList list{"Type A", "Type B", "Type C", "Type D"};
    return list;
}

QStringList MIDIInputAssignmentTranslator::entriesNoteRange() const
{
    static const QStringList list = numbers(2, 127);
    return list;
}

// --- display texts, editor kinds, positions ----------------------------------

QString MIDIInputAssignmentTranslator::value1String() const
{
    // The text depends on the target as well as on the stored number, so the same number need not
    // read the same after a path change.
    return InputAssignmentRules::valueText(buttonValue1(), AssignmentTarget::of(*this));
}
QString MIDIInputAssignmentTranslator::value2String() const
{
    return InputAssignmentRules::valueText(buttonValue2(), AssignmentTarget::of(*this));
}
QString MIDIInputAssignmentTranslator::minString() const
{
    return InputAssignmentRules::valueText(rangeMin(), AssignmentTarget::of(*this));
}
QString MIDIInputAssignmentTranslator::maxString() const
{
    return InputAssignmentRules::valueText(rangeMax(), AssignmentTarget::of(*this));
}
// Steps and jog factors go through numberText, which takes no target, unlike the value and range
// texts.
QString MIDIInputAssignmentTranslator::resolutionString() const { return InputAssignmentRules::numberText(resolution()); }
QString MIDIInputAssignmentTranslator::fineResolutionString() const
{
    return InputAssignmentRules::numberText(fineResolution());
}
QString MIDIInputAssignmentTranslator::jogSensivityString() const
{
    return InputAssignmentRules::numberText(jogSensivity());
}
QString MIDIInputAssignmentTranslator::jogAccelerationString() const
{
    return InputAssignmentRules::numberText(jogAcceleration());
}

// The first value matters to a button that sets, toggles or holds a value. For Hold-Action, or for
// a fader whose stored interaction is still Set To Value, the condition is false.
int MIDIInputAssignmentTranslator::value1Type() const
{
    const int interaction = buttonInteractionType();
    const bool condition = controllerType() == MIDIControllerType::Button
        && (interaction == ButtonInteractionType::SetToValue || interaction == ButtonInteractionType::ToggleValues
            || interaction == ButtonInteractionType::HoldValue);
    return InputAssignmentRules::valueEditorKind(condition, AssignmentTarget::of(*this));
}

// Only Toggle Values uses a second value, so a Set To Value button passes true in value1Type and
// false here.
int MIDIInputAssignmentTranslator::value2Type() const
{
    const bool condition = controllerType() == MIDIControllerType::Button
        && buttonInteractionType() == ButtonInteractionType::ToggleValues;
    return InputAssignmentRules::valueEditorKind(condition, AssignmentTarget::of(*this));
}

// The list position is not stored; it is looked up from the stored float and the current target.
int MIDIInputAssignmentTranslator::value1Index() const
{
    return InputAssignmentRules::indexOfValue(buttonValue1(), AssignmentTarget::of(*this));
}
// Turns the position back into a float for the current target and stores it through the ordinary
// setter, so the block holds the same kind of number as after a direct edit.
void MIDIInputAssignmentTranslator::setValue1Index(int index)
{
    setButtonValue1(InputAssignmentRules::valueOfIndex(index, AssignmentTarget::of(*this)));
}
int MIDIInputAssignmentTranslator::value2Index() const
{
    return InputAssignmentRules::indexOfValue(buttonValue2(), AssignmentTarget::of(*this));
}
void MIDIInputAssignmentTranslator::setValue2Index(int index)
{
    setButtonValue2(InputAssignmentRules::valueOfIndex(index, AssignmentTarget::of(*this)));
}
int MIDIInputAssignmentTranslator::minIndex() const
{
    return InputAssignmentRules::indexOfValue(rangeMin(), AssignmentTarget::of(*this));
}
void MIDIInputAssignmentTranslator::setMinIndex(int index)
{
    setRangeMin(InputAssignmentRules::valueOfIndex(index, AssignmentTarget::of(*this)));
}
int MIDIInputAssignmentTranslator::maxIndex() const
{
    return InputAssignmentRules::indexOfValue(rangeMax(), AssignmentTarget::of(*this));
}
void MIDIInputAssignmentTranslator::setMaxIndex(int index)
{
    setRangeMax(InputAssignmentRules::valueOfIndex(index, AssignmentTarget::of(*this)));
}

// Both parts are needed because the interaction has a field of its own: a fader may still hold
// IncValue from its time as a button, and must not count.
bool MIDIInputAssignmentTranslator::isIncDecButton() const
{
    const int interaction = buttonInteractionType();
    return controllerType() == MIDIControllerType::Button
        && (interaction == ButtonInteractionType::IncValue || interaction == ButtonInteractionType::DecValue);
}

// The range matters to faders, radio buttons, keyboard ranges and stepping buttons. A jog, an
// on/off switch or a Hold-Action button passes false.
int MIDIInputAssignmentTranslator::minMaxType() const
{
    const int type = controllerType();
    const bool condition = type == MIDIControllerType::Fader || type == MIDIControllerType::MultiButton
        || type == MIDIControllerType::KeyboardRange || isIncDecButton();
    return InputAssignmentRules::rangeEditorKind(condition, AssignmentTarget::of(*this));
}

// Steps make sense only for a stepping button on a continuous target. The translator is tested
// before valueClass is asked, so a path without a target gives false.
bool MIDIInputAssignmentTranslator::showResolution() const
{
    if (!isIncDecButton())
        return false;
    const AssignmentTarget target = AssignmentTarget::of(*this);
    return target.translator && target.valueClass() == QLatin1String("ContinuousValue");
}

bool MIDIInputAssignmentTranslator::showJog() const { return controllerType() == MIDIControllerType::Relative; }

// stepMaxima fills both limits through references; the fine one is dropped here. The start values
// of 1 stand if it leaves them untouched.
float MIDIInputAssignmentTranslator::maxReso() const
{
    float coarse = 1.0f, fine = 1.0f;
    InputAssignmentRules::stepMaxima(AssignmentTarget::of(*this), coarse, fine);
    return coarse;
}

float MIDIInputAssignmentTranslator::maxFineReso() const
{
    float coarse = 1.0f, fine = 1.0f;
    InputAssignmentRules::stepMaxima(AssignmentTarget::of(*this), coarse, fine);
    return fine;
}

// --- visibility ------------------------------------------------------------------

bool MIDIInputAssignmentTranslator::showNoteRange() const { return msgType() == MIDIMessageKind::NoteRange; }

// The choice of interaction exists for jog type 3 alone, so types 0 to 2 hide it.
bool MIDIInputAssignmentTranslator::showJogInteractionType() const
{
    return controllerType() == MIDIControllerType::Relative && jogType() == 3;
}

bool MIDIInputAssignmentTranslator::showJogType() const { return controllerType() == MIDIControllerType::Relative; }

// Sensitivity and acceleration are hidden only for type 3 with interaction 1. A type 0 jog that
// still stores interaction 1 shows them, because the interaction counts for type 3 only.
bool MIDIInputAssignmentTranslator::showJogParams() const
{
    return controllerType() == MIDIControllerType::Relative && !(jogType() == 3 && jogInteractionType() == 1);
}

bool MIDIInputAssignmentTranslator::showFeedback() const { return msgType() != MIDIMessageKind::PitchWheel; }

bool MIDIInputAssignmentTranslator::showResetOnDeckSwitch() const
{
    return InputAssignmentRules::showResetOnDeckSwitch(path(), autoDeckSwitch());
}

bool MIDIInputAssignmentTranslator::showAutoRepeat() const { return isIncDecButton(); }

bool MIDIInputAssignmentTranslator::showInvert() const
{
    switch (controllerType()) {
    case MIDIControllerType::Relative:
        return true;
    case MIDIControllerType::Fader:
    case MIDIControllerType::MultiButton:
    case MIDIControllerType::KeyboardRange:
    case MIDIControllerType::OnOffSwitch:
        return !(jogType() == 3 && jogInteractionType() == 1);
    // A button, or a stored number outside the known types, offers no inversion.
    default:
        return false;
    }
}

// A pitch wheel message carries a channel and a value but no number, so there is no index to
// choose.
bool MIDIInputAssignmentTranslator::showIndex() const { return msgType() != MIDIMessageKind::PitchWheel; }
// Only control changes come as a 14-bit pair, so only they offer a second index.
bool MIDIInputAssignmentTranslator::showIndexFine() const { return msgType() == MIDIMessageKind::ControlChange; }
bool MIDIInputAssignmentTranslator::showButtonInteraction() const
{
    return controllerType() == MIDIControllerType::Button;
}

// Needs a fader on a target whose translator is a NormalizedFloatTranslator. The cast of a null
// translator gives null, so an unresolved path answers false.
bool MIDIInputAssignmentTranslator::showSoftTakeOver() const
{
    if (controllerType() != MIDIControllerType::Fader)
        return false;
    const AssignmentTarget target = AssignmentTarget::of(*this);
    return dynamic_cast<NormalizedFloatTranslator*>(target.translator.get()) != nullptr;
}
