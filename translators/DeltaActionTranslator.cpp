/*
 * Turns controller steps and flag changes into messages, and applies those messages to a value
 * made of a 12-byte header and one float movement. The setters only build and send a message; the
 * writing into the value happens in translateMessage(), on a copy. The getters read single fields
 * at their offsets through currentValue(), which replaces a value that is too short with an unset
 * one. Messages and values share fixed little-endian layouts, so the functions that build a
 * message and the code that reads it must be changed together.
 */
#include "translators/DeltaActionTranslator.h"

#include "state/ByteIO.h"
#include "state/StateTypes.h"

#include <QDebug>

namespace {

// The movement follows directly on the header: bytes 12 to 15, which makes up the 16 bytes of
// ValueSize.
constexpr int64_t MovementOffset = 12;

State byteMessage(int32_t code, bool on)
{
    return vyr::makeValueState<uint8_t>(code, on ? 1 : 0);
}

// Lays the fields out as kind at 0, source at 4 and value at 8, the order in which
// translateMessage() reads them back.
State setValueMessage(int32_t kind, int32_t source, float value)
{
    State m = State::allocate(DeltaActionMessage::SetValue, 12);
    vyr::writeLE(m, 0, kind);
    vyr::writeLE(m, 4, source);
    vyr::writeLE(m, 8, value);
    return m;
}

// Both step messages carry the limit, but translateMessage() reads only the delta, in keeping with
// a movement that is never clamped.
State stepMessage(int32_t code, float delta, float limit)
{
    State m = State::allocate(code, 8);
    vyr::writeLE(m, 0, delta);
    vyr::writeLE(m, 4, limit);
    return m;
}

// The least number of bytes a message must have; a longer one is accepted and its extra bytes are
// not read. Codes without a payload fall to the default of 0.
int32_t payloadSize(int32_t code)
{
    switch (code) {
    case DeltaActionMessage::SetValue: return 12;
    case DeltaActionMessage::Increment:
    case DeltaActionMessage::Decrement: return 8;
    case DeltaActionMessage::SetFlashing:
    case DeltaActionMessage::SetEditable:
    case DeltaActionMessage::SetShowSoft: return 1;
    default: return 0;
    }
}

// For changes that set a new origin as well as a kind. The three flag messages write the kind
// alone and so keep the last source.
void setKindAndSource(State& v, int32_t kind, int32_t source)
{
    vyr::writeLE(v, ControllerHeader::LastChangeKind, kind);
    vyr::writeLE(v, ControllerHeader::LastSource, source);
}

} // namespace

DeltaActionTranslator::DeltaActionTranslator(Property* property) : Translator(property) {}

DeltaActionTranslator::~DeltaActionTranslator() = default;

State DeltaActionTranslator::currentValue() const
{
    const State s = propertyState();
    // With the unset state returned here the getters keep the zero they start from: no movement,
    // kind 0, not flashing, not editable.
    if (s._size < ValueSize) {
        qWarning() << "DeltaActionTranslator: value of" << s._size << "bytes is too short; read as no movement";
        return State();
    }
    return s;
}

State DeltaActionTranslator::translateMessage(State current, const State& message)
{
    using namespace DeltaActionMessage;
    // The range test relies on the message codes being contiguous, from 1019 to 1027.
    if (message._type < SetValue || message._type > ResetNonValue)
        return current;
    // Must come before the switch, whose cases read the payload and write into the header without
    // checking sizes themselves.
    if (current._size < ValueSize || message._size < payloadSize(message._type)) {
        qWarning() << "DeltaActionTranslator: message" << message._type << "of" << message._size
                   << "bytes on a value of" << current._size << "bytes; ignored";
        return current;
    }
    // The changes are written into a deep copy, so whoever still holds the current state does not
    // see it change underneath.
    State v = current.deepCopy();
    switch (message._type) {
    case SetValue: {
        int32_t kind = 0, source = 0;
        float x = 0.0f;
        vyr::readLE(message, 0, kind);
        vyr::readLE(message, 4, source);
        vyr::readLE(message, 8, x);
        setKindAndSource(v, kind, source);
        vyr::writeLE(v, MovementOffset, x);
        break;
    }
    case Increment:
    case Decrement: {
        float delta = 0.0f;
        vyr::readLE(message, 0, delta);
        vyr::writeLE(v, MovementOffset, delta);
        // The kind follows the sign of the delta, not the message code. decValue(0.02) arrives as
        // -0.02 and is noted as Decrement, while decValue(-0.02) arrives as 0.02 and is noted as
        // Increment. A delta of 0 counts as Decrement.
        setKindAndSource(v, delta > 0.0f ? ChangeKind::Increment : ChangeKind::Decrement, ChangeSource::Internal);
        break;
    }
    case SetFlashing:
        vyr::writeLE<uint8_t>(v, ControllerHeader::Flashing, uint8_t(message.data()[0]));
        // The flag kinds lie above SnapshotRecall, so control nodes can tell that the movement
        // itself, left as it was, is not a new one.
        vyr::writeLE<int32_t>(v, ControllerHeader::LastChangeKind, ChangeKind::FlashingChanged);
        break;
    case SetEditable:
        vyr::writeLE<uint8_t>(v, ControllerHeader::Editable, uint8_t(message.data()[0]));
        vyr::writeLE<int32_t>(v, ControllerHeader::LastChangeKind, ChangeKind::EditableChanged);
        break;
    case SetShowSoft:
        vyr::writeLE<uint8_t>(v, ControllerHeader::ShowSoft, uint8_t(message.data()[0]));
        vyr::writeLE<int32_t>(v, ControllerHeader::LastChangeKind, ChangeKind::SoftTakeoverChanged);
        break;
    // storeValue() keeps nothing for this type, so a recall sets the movement to 0.
    case Recall:
        vyr::writeLE(v, MovementOffset, 0.0f);
        setKindAndSource(v, ChangeKind::Plain, ChangeSource::Internal);
        break;
    // Marks the control as caught and ends the soft takeover display; the movement stays as it is.
    case Catch:
        vyr::writeLE<uint8_t>(v, ControllerHeader::Caught, 1);
        vyr::writeLE<uint8_t>(v, ControllerHeader::ShowSoft, 0);
        setKindAndSource(v, ChangeKind::SoftTakeoverChanged, ChangeSource::Internal);
        break;
    // Puts three flags back to their starting state but leaves the movement and the flashing flag
    // alone.
    case ResetNonValue:
        vyr::writeLE<uint8_t>(v, ControllerHeader::Editable, 1);
        vyr::writeLE<uint8_t>(v, ControllerHeader::Caught, 1);
        vyr::writeLE<uint8_t>(v, ControllerHeader::ShowSoft, 0);
        setKindAndSource(v, ChangeKind::SoftTakeoverChanged, ChangeSource::Internal);
        break;
    }
    return v;
}

QString DeltaActionTranslator::string() const
{
    const State s = propertyState();
    float x = 0.0f;
    if (!checkState(s, StateType::DeltaAction) || !vyr::readLE(s, MovementOffset, x))
        return QString();
    // Six digits hide the rounding of the float: 0.02 stored as 0.0199999996 still shows as
    // "0.02".
    return QString::number(double(x), 'g', 6);
}

void DeltaActionTranslator::resetNonValueRelated()
{
    sendMessage(State::allocate(DeltaActionMessage::ResetNonValue, 0));
}

void DeltaActionTranslator::onStateChanged()
{
    // A new state does not tell which field changed, so all three signals go out each time.
    emit valueChanged();
    emit stringChanged();
    emit flashChanged();
    Translator::onStateChanged();
}

void DeltaActionTranslator::setValue(float value, int source, int changeKind)
{
    // Note the order: the message function takes kind, source, value, the reverse of this method's
    // parameters.
    sendMessage(setValueMessage(changeKind, source, value));
}

float DeltaActionTranslator::value() const
{
    float x = 0.0f;
    vyr::readLE(currentValue(), MovementOffset, x);
    return x;
}

void DeltaActionTranslator::incValue(float diff, float limit, float, bool)
{
    // The last two parameters, the opposite bound and the wrap flag, have no meaning for a
    // movement and are ignored.
    sendMessage(stepMessage(DeltaActionMessage::Increment, diff, limit));
}

void DeltaActionTranslator::decValue(float diff, float limit, float, bool)
{
    // The sign is turned here, so translateMessage() can store the delta of either step message as
    // it stands.
    sendMessage(stepMessage(DeltaActionMessage::Decrement, -diff, limit));
}

void DeltaActionTranslator::resetToDefault()
{
    // Ends at a movement of 0 like a recall, but the kind Default lets observers tell the two
    // apart.
    sendMessage(setValueMessage(ChangeKind::Default, ChangeSource::Internal, 0.0f));
}

void DeltaActionTranslator::recallStoredValue()
{
    sendMessage(State::allocate(DeltaActionMessage::Recall, 0));
}

int32_t DeltaActionTranslator::lastChangeKind() const
{
    int32_t kind = 0;
    vyr::readLE(currentValue(), ControllerHeader::LastChangeKind, kind);
    return kind;
}

bool DeltaActionTranslator::flashing() const
{
    uint8_t b = 0;
    vyr::readLE(currentValue(), ControllerHeader::Flashing, b);
    return b != 0;
}

void DeltaActionTranslator::setFlashing(bool on)
{
    sendMessage(byteMessage(DeltaActionMessage::SetFlashing, on));
}

bool DeltaActionTranslator::editable() const
{
    uint8_t b = 0;
    vyr::readLE(currentValue(), ControllerHeader::Editable, b);
    return b != 0;
}

void DeltaActionTranslator::setEditable(bool on)
{
    sendMessage(byteMessage(DeltaActionMessage::SetEditable, on));
}

void DeltaActionTranslator::setShowSoft(bool on)
{
    sendMessage(byteMessage(DeltaActionMessage::SetShowSoft, on));
}

// Only the two flags that start as 1 are written; the movement, kind, source and remaining flags
// count on allocate() supplying zeros.
State makeDeltaActionState()
{
    State s = State::allocate(StateType::DeltaAction, DeltaActionTranslator::ValueSize);
    vyr::writeLE<uint8_t>(s, ControllerHeader::Editable, 1);
    vyr::writeLE<uint8_t>(s, ControllerHeader::Caught, 1);
    return s;
}
