/*
 * Decodes, builds and changes the fixed 144-byte value behind a two-state switch. TwoStateFields
 * maps between the bytes and named fields, and the rest goes through it. Getters take the
 * property's value, decode it with currentFields() and fall back to a neutral answer when that
 * fails. Most setters only send a message, and translateMessage() works out the new value from the
 * current one. Storing and recalling have no message code, so they set a complete new value
 * instead.
 */
#include "translators/TwoStateTranslator.h"

#include "state/ByteIO.h"
#include "state/StateTypes.h"
#include "translators/Utf8Text.h"

#include <QCoreApplication>
#include <QDebug>

#include <cstring>

namespace {

// The state bytes follow the controller header, then come two names of 32 bytes (15 + 32 = 47, 47
// + 32 = 79) and 64 bytes of expression ending before 143. The last of the 144 bytes belongs to no
// field. Resizing one field shifts each later offset and makes existing values unreadable.
constexpr int64_t StateOffset = 12;
constexpr int64_t DefaultOffset = 13;
constexpr int64_t StoredOffset = 14;
constexpr int64_t NameOffset[2] = {15, 47};
constexpr int64_t ExpressionOffset = 79;

// An array rather than a pointer, so that sizeof counts its characters: 11 with the NUL, 10 of
// them copied.
const char UnassignedExpression[] = "Unassigned";

// Copies text into a fixed field of fieldBytes, keeping a NUL at the end when
// the field holds a name (nulTerminated) and cutting on a character boundary.
int copyText(char* field, int fieldBytes, const char* text, int length, bool nulTerminated)
{
    // A 32-byte name field takes 31 bytes of text, while the 64-byte expression field may be
    // filled completely, without a NUL.
    const int room = nulTerminated ? fieldBytes - 1 : fieldBytes;
    int n = length < room ? length : room;
    // Only a cut text can end inside a character. With 30 ASCII letters and a two-byte character,
    // 31 bytes would fit, but the last would be a lone lead byte, so 30 are kept.
    if (n < length)
        n = vyr::utf8CompleteLength(text, n);
    // Clearing the whole field supplies the closing NUL and removes the rest of a longer text that
    // stood there before.
    std::memset(field, 0, size_t(fieldBytes));
    // With n at 0 the text pointer may be null, as for an expression message without payload, so
    // memcpy must not see it.
    if (n > 0)
        std::memcpy(field, text, size_t(n));
    // A result below length tells the caller that the text was cut.
    return n;
}

// Builds the one-byte messages; translateMessage() expects their flag at offset 0.
State byteMessage(int32_t code, bool on)
{
    return vyr::makeValueState<uint8_t>(code, on ? 1 : 0);
}

} // namespace

// The size test comes first because it covers the fixed offsets of the copies below. On false the
// fields keep what they held, which for a fresh struct are the defaults. Longer values are
// accepted and their extra bytes ignored.
bool TwoStateFields::read(const State& v)
{
    if (v._size < Size || !v.data())
        return false;
    vyr::readLE(v, ControllerHeader::LastChangeKind, lastChangeKind);
    vyr::readLE(v, ControllerHeader::LastSource, lastSource);
    vyr::readLE(v, ControllerHeader::Flashing, flashing);
    vyr::readLE(v, ControllerHeader::Editable, editable);
    vyr::readLE(v, ControllerHeader::Caught, caught);
    vyr::readLE(v, ControllerHeader::ShowSoft, showSoft);
    vyr::readLE(v, StateOffset, state);
    vyr::readLE(v, DefaultOffset, defaultState);
    vyr::readLE(v, StoredOffset, storedState);
    std::memcpy(names[0], v.data() + NameOffset[0], NameBytes);
    std::memcpy(names[1], v.data() + NameOffset[1], NameBytes);
    std::memcpy(learnedExpression, v.data() + ExpressionOffset, ExpressionBytes);
    return true;
}

// Overwrites the fields inside an existing buffer and never allocates, so the caller passes a
// fresh value or a deep copy of at least Size bytes.
bool TwoStateFields::write(State& v) const
{
    if (v._size < Size || !v.mutableData())
        return false;
    vyr::writeLE(v, ControllerHeader::LastChangeKind, lastChangeKind);
    vyr::writeLE(v, ControllerHeader::LastSource, lastSource);
    vyr::writeLE(v, ControllerHeader::Flashing, flashing);
    vyr::writeLE(v, ControllerHeader::Editable, editable);
    vyr::writeLE(v, ControllerHeader::Caught, caught);
    vyr::writeLE(v, ControllerHeader::ShowSoft, showSoft);
    vyr::writeLE(v, StateOffset, state);
    vyr::writeLE(v, DefaultOffset, defaultState);
    vyr::writeLE(v, StoredOffset, storedState);
    std::memcpy(v.mutableData() + NameOffset[0], names[0], NameBytes);
    std::memcpy(v.mutableData() + NameOffset[1], names[1], NameBytes);
    std::memcpy(v.mutableData() + ExpressionOffset, learnedExpression, ExpressionBytes);
    return true;
}

QString TwoStateFields::name(int which) const
{
    const char* field = names[which ? 1 : 0];
    // A name from a file may fill its field without a terminator.
    return QString::fromUtf8(field, int(strnlen(field, NameBytes)));
}

// Numbers other than 0 count as on and null names become empty. The fields not passed in keep
// their struct defaults: editable and caught are 1, the stored state is 0.
State makeTwoStateStateOfType(int32_t type, int state, int defaultState, const char* state0Name,
                              const char* state1Name)
{
    TwoStateFields f;
    f.state = state != 0;
    f.defaultState = defaultState != 0;
    const char* names[2] = {state0Name ? state0Name : "", state1Name ? state1Name : ""};
    for (int i = 0; i < 2; ++i) {
        const int length = int(std::strlen(names[i]));
        if (copyText(f.names[i], TwoStateFields::NameBytes, names[i], length, true) < length)
            qWarning() << "makeTwoStateState: state name" << names[i] << "is longer than"
                       << TwoStateFields::NameBytes - 1 << "bytes; cut";
    }
    copyText(f.learnedExpression, TwoStateFields::ExpressionBytes, UnassignedExpression,
             int(sizeof(UnassignedExpression)) - 1, false);
    State s = State::allocate(type, TwoStateFields::Size);
    f.write(s);
    return s;
}

State makeTwoStateState(int state, int defaultState, const char* state0Name, const char* state1Name)
{
    return makeTwoStateStateOfType(StateType::TwoState, state, defaultState, state0Name, state1Name);
}

// Gives the raw byte, so a sender's 7 comes back as 7, although translateMessage() stores it as 1.
int twoStateMessageIndexOf(const State& message)
{
    uint8_t state = 0;
    if (message._type != TwoStateMessage::SetState || message._size != 6 || !vyr::readLE(message, 5, state))
        return -1;
    return state;
}

TwoStateTranslator::TwoStateTranslator(Property* property) : Translator(property) {}

// Both currentFields() and translateMessage() compare against this code, so a subclass for another
// type of the same layout only has to override it.
int32_t TwoStateTranslator::valueType() const
{
    return StateType::TwoState;
}

// Hands back the value along with its fields, so that a caller can change a deep copy of the very
// value it decoded. An unset property is no error and logs nothing here. On false the fields are
// not to be used.
bool TwoStateTranslator::currentFields(State& value, TwoStateFields& fields) const
{
    value = propertyState();
    if (value.isUnset() || !checkState(value, valueType()))
        return false;
    if (!fields.read(value)) {
        qWarning() << metaObject()->className() << ": value of" << value._size << "bytes, fewer than"
                   << TwoStateFields::Size << "; read as neutral";
        return false;
    }
    return true;
}

// Returns current itself when the message is foreign, too short or meant for another value type;
// otherwise the result is a changed copy.
State TwoStateTranslator::translateMessage(State current, const State& message)
{
    using namespace TwoStateMessage;
    // Relies on the message codes being consecutive, 1013 to 1018. Testing this before decoding
    // lets foreign messages pass without a warning.
    if (message._type < SetState || message._type > SetLearnedExpression)
        return current;
    TwoStateFields f;
    if (current._type != valueType() || !f.read(current)) {
        qWarning() << metaObject()->className() << ": message" << message._type << "for a value of type"
                   << current._type << "and" << current._size << "bytes; ignored";
        return current;
    }
    uint8_t b = 0;
    // The four remaining messages carry a flag byte. For SetState it is the last of six, so once
    // it has been read, the kind at 0 and the source at 4 are known to be present. A SetState of
    // five bytes is ignored.
    if (message._type != ResetNonValue && message._type != SetLearnedExpression) {
        const int64_t at = message._type == SetState ? 5 : 0;
        if (!vyr::readLE(message, at, b)) {
            qWarning() << metaObject()->className() << ": message" << message._type << "of" << message._size
                       << "bytes is too short; ignored";
            return current;
        }
    }
    switch (message._type) {
    case SetState: {
        int32_t kind = 0;
        uint8_t source = 0;
        vyr::readLE(message, 0, kind);
        vyr::readLE(message, 4, source);
        // Stored as 0 or 1 whatever the sender wrote. Kind and source are the sender's here,
        // whereas the other cases set the kind themselves.
        f.state = b != 0;
        f.lastChangeKind = kind;
        f.lastSource = source;
        break;
    }
    case SetShowSoft:
        f.showSoft = b != 0;
        f.lastChangeKind = ChangeKind::SoftTakeoverChanged;
        break;
    case SetFlashing:
        f.flashing = b != 0;
        f.lastChangeKind = ChangeKind::FlashingChanged;
        break;
    case ResetNonValue:
        // The state, default, stored state, names, expression, flashing and editable flags stay as
        // they are.
        f.lastChangeKind = ChangeKind::Plain;
        f.lastSource = ChangeSource::Internal;
        f.caught = 1;
        f.showSoft = 0;
        break;
    case SetEditable:
        f.editable = b != 0;
        f.lastChangeKind = ChangeKind::EditableChanged;
        break;
    case SetLearnedExpression: {
        // A payload shorter than 64 bytes is accepted; the text ends at its first NUL or where the
        // payload ends.
        const int available = message._size < TwoStateFields::ExpressionBytes ? message._size
                                                                              : TwoStateFields::ExpressionBytes;
        const char* bytes = message.data();
        const int length = bytes && available > 0 ? int(strnlen(bytes, size_t(available))) : 0;
        // A sender outside the process may have cut a character in two.
        copyText(f.learnedExpression, TwoStateFields::ExpressionBytes, bytes,
                 vyr::utf8CompleteLength(bytes, length), false);
        f.lastChangeKind = ChangeKind::LearnedExpressionChanged;
        break;
    }
    default:
        return current;
    }
    // Writing into a copy leaves current untouched and carries over the bytes that no field
    // covers.
    State next = current.deepCopy();
    f.write(next);
    return next;
}

// A SetState replaces state, kind and source together, so applying only the later one ends in the
// same value as applying both. Other messages are not merged, not even two of the same code.
bool TwoStateTranslator::isMergeableMessage(const State& earlier, const State& later) const
{
    return earlier._type == TwoStateMessage::SetState && later._type == TwoStateMessage::SetState;
}

QString TwoStateTranslator::string() const
{
    State v;
    TwoStateFields f;
    if (!currentFields(v, f))
        return QString();
    return f.name(f.state ? 1 : 0);
}

// The stored name is the source text for the lookup in the "PropertyValue" context; a name without
// a translation comes back unchanged.
QString TwoStateTranslator::translatedString() const
{
    return QCoreApplication::translate("PropertyValue", string().toUtf8().constData());
}

QStringList TwoStateTranslator::entries() const
{
    State v;
    TwoStateFields f;
    if (!currentFields(v, f))
        return QStringList();
    return {f.name(0), f.name(1)};
}

QStringList TwoStateTranslator::translatedEntries() const
{
    QStringList out;
    for (const QString& name : entries())
        out << QCoreApplication::translate("PropertyValue", name.toUtf8().constData());
    return out;
}

// Nothing is compared with the previous value, so toggled() may also arrive when only another
// field, such as flashing, has changed.
void TwoStateTranslator::onStateChanged()
{
    emit valueChanged();
    emit toggled();
    emit flashChanged();
    emit editableChanged();
    Translator::onStateChanged();
}

// The source travels in one byte, so only its low eight bits arrive: 257 becomes 1.
void TwoStateTranslator::sendState(int32_t kind, int32_t source, bool on)
{
    State m = State::allocate(TwoStateMessage::SetState, 6);
    vyr::writeLE<int32_t>(m, 0, kind);
    vyr::writeLE<uint8_t>(m, 4, uint8_t(source & 0xFF));
    vyr::writeLE<uint8_t>(m, 5, on ? 1 : 0);
    sendMessage(m);
}

void TwoStateTranslator::setOn(bool on)
{
    sendState(ChangeKind::Plain, ChangeSource::Internal, on);
}

bool TwoStateTranslator::isOn() const
{
    State v;
    TwoStateFields f;
    return currentFields(v, f) && f.state;
}

// Any value other than zero switches on: 0.3 is sent as on, and value() then reads 1.0.
void TwoStateTranslator::setValue(float value, int source, int changeKind)
{
    sendState(changeKind, source, value != 0.0f);
}

float TwoStateTranslator::value() const
{
    return isOn() ? 1.0f : 0.0f;
}

float TwoStateTranslator::defaultValue() const
{
    State v;
    TwoStateFields f;
    return currentFields(v, f) && f.defaultState ? 1.0f : 0.0f;
}

// With two states a step up can only mean on, so step size, limits and round robin are ignored; it
// does not wrap to off.
void TwoStateTranslator::incValue(float, float, float, bool)
{
    sendState(ChangeKind::Increment, ChangeSource::Internal, true);
}

void TwoStateTranslator::decValue(float, float, float, bool)
{
    sendState(ChangeKind::Decrement, ChangeSource::Internal, false);
}

// Sends nothing when the value cannot be read, since there is no default to return to.
void TwoStateTranslator::resetToDefault()
{
    State v;
    TwoStateFields f;
    if (currentFields(v, f))
        sendState(ChangeKind::Default, ChangeSource::Internal, f.defaultState != 0);
}

void TwoStateTranslator::storeValue()
{
    State v;
    TwoStateFields f;
    if (!currentFields(v, f))
        return;
    State next = v.deepCopy();
    f.storedState = f.state;
    f.write(next);
    setState(next);
}

// A value made by makeTwoStateState() has a stored state of 0, so recalling before any
// storeValue() switches off, even if it was created on.
void TwoStateTranslator::recallStoredValue()
{
    State v;
    TwoStateFields f;
    if (!currentFields(v, f))
        return;
    State next = v.deepCopy();
    f.state = f.storedState;
    f.write(next);
    setState(next);
}

int32_t TwoStateTranslator::lastChangeKind() const
{
    State v;
    TwoStateFields f;
    return currentFields(v, f) ? f.lastChangeKind : 0;
}

bool TwoStateTranslator::flashing() const
{
    State v;
    TwoStateFields f;
    return currentFields(v, f) && f.flashing;
}

void TwoStateTranslator::setFlashing(bool on)
{
    sendMessage(byteMessage(TwoStateMessage::SetFlashing, on));
}

// An unreadable value counts as not editable, although the field's own default is 1.
bool TwoStateTranslator::editable() const
{
    State v;
    TwoStateFields f;
    return currentFields(v, f) && f.editable;
}

void TwoStateTranslator::setEditable(bool on)
{
    sendMessage(byteMessage(TwoStateMessage::SetEditable, on));
}

void TwoStateTranslator::setShowSoft(bool on)
{
    sendMessage(byteMessage(TwoStateMessage::SetShowSoft, on));
}

void TwoStateTranslator::resetNonValueRelated()
{
    sendMessage(State::allocate(TwoStateMessage::ResetNonValue, 0));
}

void TwoStateTranslator::setLearnedExpression(const QString& text)
{
    // The cut to 64 bytes makes the copy below fit the message. 63 ASCII letters and a two-byte
    // character make 65 bytes and are cut to 63, leaving one zero byte.
    const QByteArray utf8 = vyr::utf8Truncated(text.toUtf8(), TwoStateFields::ExpressionBytes);
    State m = State::allocate(TwoStateMessage::SetLearnedExpression, TwoStateFields::ExpressionBytes);
    std::memcpy(m.mutableData(), utf8.constData(), size_t(utf8.size()));
    sendMessage(m);
}

QString TwoStateTranslator::learnedExpression() const
{
    State v;
    TwoStateFields f;
    if (!currentFields(v, f))
        return QString();
    // A text of exactly 64 bytes has no NUL, hence the bounded length.
    return QString::fromUtf8(f.learnedExpression,
                             int(strnlen(f.learnedExpression, TwoStateFields::ExpressionBytes)));
}
