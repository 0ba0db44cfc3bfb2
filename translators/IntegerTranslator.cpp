/*
 * Keeps an integer together with its minimum and maximum in one 12-byte value. There are two ways
 * to change it: setValue() builds a whole new state and clamps to the stored bounds, while inc()
 * and dec() send a delta message that translateMessage() adds without regard to them. The getters
 * share field(), which reads one of the three numbers at its offset.
 */
#include "translators/IntegerTranslator.h"

#include "state/ByteIO.h"
#include "state/StateTypes.h"
#include "translators/TranslatorMath.h"

#include <QDebug>

#include <algorithm>
#include <limits>

namespace {

constexpr int64_t ValueOffset = 0;
constexpr int64_t MinimumOffset = 4;
constexpr int64_t MaximumOffset = 8;
constexpr int32_t IntegerSize = 12;

// The outer max lets the minimum win when the bounds are crossed: value 5 with minimum 10 and
// maximum 0 gives 10.
int32_t clampInteger(int32_t value, int32_t minimum, int32_t maximum)
{
    return std::max(minimum, std::min(value, maximum));
}

} // namespace

State makeIntegerState(int32_t value, int32_t minimum, int32_t maximum)
{
    State s = State::allocate(StateType::Integer, IntegerSize);
    vyr::writeLE(s, ValueOffset, clampInteger(value, minimum, maximum));
    vyr::writeLE(s, MinimumOffset, minimum);
    vyr::writeLE(s, MaximumOffset, maximum);
    return s;
}

// The delta takes the first four bytes, and translateMessage() reads nothing beyond them.
State makeIntegerDeltaMessage(int32_t delta)
{
    State m = State::allocate(IntegerMessage::AddDelta, 12);
    vyr::writeLE(m, 0, delta);
    return m;
}

IntegerTranslator::IntegerTranslator(Property* property) : Translator(property) {}

// Adds the delta to the value as it is when the message is applied, so the sender need not read it
// first. With 95 stored and a maximum of 100, a delta of 10 gives 105.
State IntegerTranslator::translateMessage(State current, const State& message)
{
    if (message._type != IntegerMessage::AddDelta)
        return current;
    int32_t value = 0, delta = 0;
    // Asks for all 12 bytes although only the value is read, so a value without bounds takes no
    // delta.
    if (current._type != StateType::Integer || current._size < IntegerSize || !vyr::readLE(current, 0, value)
        || !vyr::readLE(message, 0, delta)) {
        qWarning() << "IntegerTranslator: message" << message._type << "of" << message._size
                   << "bytes for a value of type" << current._type << "and" << current._size << "bytes; ignored";
        return current;
    }
    // The copy carries the minimum and maximum over; only the value is overwritten.
    State next = current.deepCopy();
    // Unbounded by minimum and maximum, but never wrapping round.
    vyr::writeLE(next, ValueOffset, vyr::saturatingAdd(value, delta));
    return next;
}

// Gives 0 for an unset property, another type, or a value too short to reach the offset. A caller
// cannot tell that from a stored 0.
int32_t IntegerTranslator::field(int64_t offset) const
{
    const State s = propertyState();
    int32_t v = 0;
    if (s.isUnset() || !checkState(s, StateType::Integer) || !vyr::readLE(s, offset, v))
        return 0;
    return v;
}

int32_t IntegerTranslator::value() const
{
    return field(ValueOffset);
}

int32_t IntegerTranslator::minimum() const
{
    return field(MinimumOffset);
}

int32_t IntegerTranslator::maximum() const
{
    return field(MaximumOffset);
}

QString IntegerTranslator::string() const
{
    return QString::number(value());
}

void IntegerTranslator::onStateChanged()
{
    emit valueChanged();
    Translator::onStateChanged();
}

void IntegerTranslator::setValue(int32_t value)
{
    const State s = propertyState();
    if (s.isUnset() || !checkState(s, StateType::Integer))
        return;
    int32_t minimum = 0, maximum = 0;
    // The new state is built whole, so the bounds have to be read from the old one first; without
    // them there would be nothing to clamp to.
    if (s._size < IntegerSize || !vyr::readLE(s, MinimumOffset, minimum) || !vyr::readLE(s, MaximumOffset, maximum)) {
        qWarning() << "IntegerTranslator::setValue: value of" << s._size << "bytes has no bounds; not set";
        return;
    }
    // With bounds 0 and 100, setting 150 stores 100.
    setState(makeIntegerState(value, minimum, maximum));
}

void IntegerTranslator::inc(int32_t delta)
{
    sendMessage(makeIntegerDeltaMessage(delta));
}

void IntegerTranslator::dec(int32_t delta)
{
    // -INT32_MIN does not fit in 32 bits; INT32_MAX, one short of it, is the
    // nearest delta the message can carry.
    sendMessage(makeIntegerDeltaMessage(delta == std::numeric_limits<int32_t>::min()
                                            ? std::numeric_limits<int32_t>::max()
                                            : -delta));
}
