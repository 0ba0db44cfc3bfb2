/*
 * Stores the settings of a MIDI output as a fixed block of little-endian fields in front of the
 * common assignment value, and presents them to an editor. A setter changes nothing directly: it
 * sends one message, and translateMessage works out the next value from the current one with the
 * help of a field table. Typed reads take their field from the stored value, and the editor's
 * lists, positions and visibility flags are computed from those reads on each call. Nothing is
 * cached here, so the change signals are what tells bound views to read again. The choice of
 * message types also depends on the translator of the source property.
 */
#include "controllers/MIDIOutputAssignmentTranslator.h"

#include "controllers/AssignmentText.h"
#include "state/ByteIO.h"
#include "state/StateTypes.h"
#include "translators/StringTranslator.h"
#include "translators/TimeTranslator.h"
#include "translators/TranslatorMath.h"

#include <iterator>

// Stored values shorter than both blocks are refused before they reach us.
static_assert(StateType::minimumSize(StateType::MidiOutputAssignment) == MIDIOutputLayout::Size + AssignmentLayout::MinSize,
              "the state layer's minimum size is this value's full layout");

namespace {

using namespace MIDIOutputLayout;
namespace Msg = MIDIOutputMessage;

// Each row ties a message to the offset and byte width of the field it sets. The widths must agree
// with the layout and with the writes in makeMIDIOutputAssignmentState: eight 4-byte fields fill
// bytes 0 to 31, and the two flags take bytes 32 and 33 of the 36. A new field needs a row here,
// an offset and a default.
const AssignmentTranslator::OwnField Fields[] = {
    {Msg::SetMsgType, MsgType, 4},
    {Msg::SetMsgChannel, MsgChannel, 4},
    {Msg::SetMsgIndex, MsgIndex, 4},
    {Msg::SetMode, Mode, 4},
    {Msg::SetNoteRange, NoteRange, 4},
    {Msg::SetMinValue, MinValue, 4},
    {Msg::SetMaxValue, MaxValue, 4},
    {Msg::SetPulseLength, PulseLength, 4},
    {Msg::SetInvert, Invert, 1},
    {Msg::SetFlashInBeatSpeed, FlashInBeatSpeed, 1},
};

// Shared by the fresh value and the typed reads, so that both name the same default.
constexpr int32_t DefaultMsgType = MIDIOutputKind::ControlChange;
constexpr int32_t DefaultNoteRange = 12;
constexpr float DefaultPulseLength = 0.1f;

// The reset differs from a fresh value in one field: it makes a pitch wheel.
const State& resetDefaults()
{
    // Built once, on first use; C++ makes this initialisation safe when several threads arrive
    // together.
    static const State value = [] {
        State s = makeMIDIOutputAssignmentState();
        vyr::writeLE<int32_t>(s, MsgType, MIDIOutputKind::PitchWheel);
        return s;
    }();
    return value;
}

} // namespace

using AssignmentText::numbers;
using AssignmentText::parseDecimal;

State makeMIDIOutputAssignmentState()
{
    State s = makeAssignmentState(Size);
    // The common part is built first, with Size bytes asked for the own block, and then the value
    // gets its own type.
    s._type = StateType::MidiOutputAssignment;
    vyr::writeLE<int32_t>(s, MsgType, DefaultMsgType);
    vyr::writeLE<int32_t>(s, MsgChannel, 0);
    vyr::writeLE<int32_t>(s, MsgIndex, 0);
    vyr::writeLE<int32_t>(s, Mode, MIDIOutputMode::ShowValue);
    vyr::writeLE<int32_t>(s, NoteRange, DefaultNoteRange);
    vyr::writeLE<float>(s, MinValue, 0.0f);
    vyr::writeLE<float>(s, MaxValue, 1.0f);
    vyr::writeLE<float>(s, PulseLength, DefaultPulseLength);
    vyr::writeLE<uint8_t>(s, Invert, 0);
    vyr::writeLE<uint8_t>(s, FlashInBeatSpeed, 1);
    return s;
}

MIDIOutputAssignmentTranslator::MIDIOutputAssignmentTranslator(Property* property)
    : AssignmentTranslator(property, Size, StateType::MidiOutputAssignment)
{
}

// Supplies the shared routine with what is specific to this type: the field table, the reset
// message with the value it restores, and the size of the own block.
State MIDIOutputAssignmentTranslator::translateMessage(State current, const State& message)
{
    return translateWithOwnBlock(current, message, Fields, int(std::size(Fields)), Msg::Reset, resetDefaults(),
                                 Size);
}

void MIDIOutputAssignmentTranslator::onStateChanged()
{
    // Only changed is sent for a new value; the menus have their own signal, so moving a slider
    // does not make views reload their lists.
    emit changed();
    AssignmentTranslator::onStateChanged();
}

void MIDIOutputAssignmentTranslator::emitAllChanged()
{
    emit changed();
    emit menusChanged();
    AssignmentTranslator::emitAllChanged();
}

// --- interface -------------------------------------------------------------------

QString MIDIOutputAssignmentTranslator::path() const { return AssignmentTranslator::path(); }

void MIDIOutputAssignmentTranslator::setPath(const QString& path)
{
    AssignmentTranslator::setPath(path);
    // A new source can be of another kind, and entriesMsgType offers different choices for time,
    // text and other sources.
    emit menusChanged();
}

int MIDIOutputAssignmentTranslator::autoDeckSwitch() const { return AssignmentTranslator::autoDeckSwitch(); }
void MIDIOutputAssignmentTranslator::setAutoDeckSwitch(int mode) { AssignmentTranslator::setAutoDeckSwitch(mode); }

// --- typed reads and setters -------------------------------------------------------

int MIDIOutputAssignmentTranslator::msgType() const { return ownInt(MsgType, DefaultMsgType); }
// The second argument in these reads repeats the default written by makeMIDIOutputAssignmentState;
// change the two together.
int MIDIOutputAssignmentTranslator::msgChannel() const { return ownInt(MsgChannel, 0); }
int MIDIOutputAssignmentTranslator::msgIndex() const { return ownInt(MsgIndex, 0); }
int MIDIOutputAssignmentTranslator::mode() const { return ownInt(Mode, MIDIOutputMode::ShowValue); }
int MIDIOutputAssignmentTranslator::noteRange() const { return ownInt(NoteRange, DefaultNoteRange); }
float MIDIOutputAssignmentTranslator::minValue() const { return ownFloat(MinValue, 0.0f); }
float MIDIOutputAssignmentTranslator::maxValue() const { return ownFloat(MaxValue, 1.0f); }
float MIDIOutputAssignmentTranslator::pulseLength() const { return ownFloat(PulseLength, DefaultPulseLength); }
bool MIDIOutputAssignmentTranslator::invert() const { return ownFlag(Invert, false); }
bool MIDIOutputAssignmentTranslator::flashInBeatSpeed() const { return ownFlag(FlashInBeatSpeed, true); }

// The message carries no payload. The type afterwards is PitchWheel, not the ControlChange of a
// fresh value.
void MIDIOutputAssignmentTranslator::reset() { sendMessage(State::allocate(Msg::Reset, 0)); }
void MIDIOutputAssignmentTranslator::setMsgType(int type) { sendInt(Msg::SetMsgType, type); }
void MIDIOutputAssignmentTranslator::setMsgChannel(int channel) { sendInt(Msg::SetMsgChannel, channel); }
void MIDIOutputAssignmentTranslator::setMsgIndex(int index) { sendInt(Msg::SetMsgIndex, index); }
void MIDIOutputAssignmentTranslator::setMode(int mode) { sendInt(Msg::SetMode, mode); }
void MIDIOutputAssignmentTranslator::setNoteRange(int notes) { sendInt(Msg::SetNoteRange, notes); }
void MIDIOutputAssignmentTranslator::setMinValue(float value) { sendFloat(Msg::SetMinValue, value); }
void MIDIOutputAssignmentTranslator::setMaxValue(float value) { sendFloat(Msg::SetMaxValue, value); }
void MIDIOutputAssignmentTranslator::setPulseLength(float seconds) { sendFloat(Msg::SetPulseLength, seconds); }
void MIDIOutputAssignmentTranslator::setInvert(bool on) { sendFlag(Msg::SetInvert, on); }
void MIDIOutputAssignmentTranslator::setFlashInBeatSpeed(bool on) { sendFlag(Msg::SetFlashInBeatSpeed, on); }

// --- the editor's view ---------------------------------------------------------------

MIDIOutputAssignmentTranslator::SourceKind MIDIOutputAssignmentTranslator::sourceKind() const
{
    // Both references are held in locals so that the objects stay alive during the casts. Without
    // a source the translator is null, both casts give null, and the result is Other.
    vyr::ref_ptr<Property> source = targetProperty();
    vyr::ref_ptr<Translator> translator = source ? source->translator() : nullptr;
    if (dynamic_cast<TimeTranslator*>(translator.get()))
        return SourceKind::Time;
    if (dynamic_cast<StringTranslator*>(translator.get()))
        return SourceKind::Text;
    return SourceKind::Other;
}

int MIDIOutputAssignmentTranslator::outMsgType() const
{
    switch (sourceKind()) {
    case SourceKind::Time:
        // Position 1 is "Time" and 0 is "Text" in the list for time sources. A stored
        // ControlChange therefore reads as 0 here, while the stored type stays as it is until a
        // choice is made.
        return msgType() == MIDIOutputKind::Time ? 1 : 0;
    case SourceKind::Text:
        return 0;
    default:
        return msgType();
    }
}

// The inverse of outMsgType, using the same source kind. For a time source, position 1 stores code
// 7, not 1; for a text source the position is ignored.
void MIDIOutputAssignmentTranslator::setOutMsgType(int index)
{
    switch (sourceKind()) {
    case SourceKind::Time:
        setMsgType(index == 0 ? MIDIOutputKind::Text : MIDIOutputKind::Time);
        break;
    case SourceKind::Text:
        setMsgType(MIDIOutputKind::Text);
        break;
    default:
        setMsgType(index);
        break;
    }
}

QString MIDIOutputAssignmentTranslator::pulseLengthString() const
{
    // Two fixed decimals: the default 0.1 reads "0.10 s".
    return QString::number(double(pulseLength()), 'f', 2) + QStringLiteral(" s");
}

QStringList MIDIOutputAssignmentTranslator::entriesMsgType() const
{
    // The order must follow the codes NoteOn (0) to Number (6), because outMsgType and
    // setOutMsgType use code and position interchangeably for these sources.
    static const QStringList all{"Note On", "Note On/Off", "Note Range", "Control Change",
                                 "Pitch Wheel", "Text", "Number"};
    static const QStringList forTime{"Text", "Time"};
    static const QStringList forText{"Text"};
    switch (sourceKind()) {
    case SourceKind::Time:
        return forTime;
    case SourceKind::Text:
        return forText;
    default:
        return all;
    }
}

QStringList MIDIOutputAssignmentTranslator::entriesMsgChannel() const
{
    // Channels are shown from 1 but stored from 0, so the stored value is the position in this
    // list.
    static const QStringList list = numbers(1, 16);
    return list;
}

QStringList MIDIOutputAssignmentTranslator::entriesMsgIndex() const
{
    static const QStringList list = numbers(0, 127);
    return list;
}

QStringList MIDIOutputAssignmentTranslator::entriesNoteRange() const
{
    // The list starts at 2, so position and value differ: a range of 12 stands at position 10.
    static const QStringList list = numbers(2, 128);
    return list;
}

QStringList MIDIOutputAssignmentTranslator::entriesMode() const
{
    // Listed in the order of the MIDIOutputMode codes, 0 to 4.
    static const QStringList list{"Show value", "Flash on action", "Flash on increment", "Flash on decrement",
                                  "Flash on reset"};
    return list;
}

QStringList MIDIOutputAssignmentTranslator::entriesValue() const { return entriesMsgIndex(); }

bool MIDIOutputAssignmentTranslator::showNoteRange() const { return msgType() == MIDIOutputKind::NoteRange; }

int MIDIOutputAssignmentTranslator::minMaxType() const
{
    const int type = msgType();
    // The condition covers both comparisons, so NoteOn and ControlChange each give 2.
    return type == MIDIOutputKind::NoteOn || type == MIDIOutputKind::ControlChange ? 2 : 0;
}

bool MIDIOutputAssignmentTranslator::showInvert() const
{
    // Depends on the numbering of the types: only codes 0 to 4, NoteOn to PitchWheel, lie below
    // Text.
    return mode() == MIDIOutputMode::ShowValue && msgType() < MIDIOutputKind::Text;
}

bool MIDIOutputAssignmentTranslator::showFlashInBeatSpeed() const { return mode() == MIDIOutputMode::ShowValue; }
// The exact opposite of showFlashInBeatSpeed, so one of the two settings is shown at a time.
bool MIDIOutputAssignmentTranslator::showPulseLength() const { return mode() != MIDIOutputMode::ShowValue; }
bool MIDIOutputAssignmentTranslator::showIndex() const { return msgType() != MIDIOutputKind::PitchWheel; }

// NaN and huge values from a file or message saturate instead of overflowing the conversion.
int MIDIOutputAssignmentTranslator::minIndex() const { return vyr::saturatingInt(minValue() * 127.0f + 0.5f); }
// Maps 0..127 onto 0..1. Index 64 is stored as about 0.5039, and the half added in minIndex
// absorbs the float error on the way back to 64.
void MIDIOutputAssignmentTranslator::setMinIndex(int index) { setMinValue(float(index) * (1.0f / 127.0f)); }
int MIDIOutputAssignmentTranslator::maxIndex() const { return vyr::saturatingInt(maxValue() * 127.0f + 0.5f); }
void MIDIOutputAssignmentTranslator::setMaxIndex(int index) { setMaxValue(float(index) * (1.0f / 127.0f)); }

QString MIDIOutputAssignmentTranslator::msgIndexText() const { return QString::number(msgIndex()); }

void MIDIOutputAssignmentTranslator::setMsgIndexText(const QString& text)
{
    int v = 0;
    // Parsing comes first because v is only meaningful once it succeeds. Text that is no number or
    // lies outside 0..127, such as "200", sends the current index again.
    setMsgIndex(parseDecimal(text, v) && v >= 0 && v <= 127 ? v : msgIndex());
}

QString MIDIOutputAssignmentTranslator::noteRangeText() const { return QString::number(noteRange()); }

void MIDIOutputAssignmentTranslator::setNoteRangeText(const QString& text)
{
    int v = 0;
    // The same fallback with the limits of entriesNoteRange: "1" and "129" keep the current range,
    // "2" and "128" are accepted.
    setNoteRange(parseDecimal(text, v) && v >= 2 && v <= 128 ? v : noteRange());
}
