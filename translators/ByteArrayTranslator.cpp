/*
 * Exposes a value's whole byte content as a QByteArray, copying it out on reads and replacing the
 * entire value on writes.
 */
#include "translators/ByteArrayTranslator.h"

#include "state/StateTypes.h"

ByteArrayTranslator::~ByteArrayTranslator() = default;

void ByteArrayTranslator::onStateChanged()
{
    emit valueChanged();
    Translator::onStateChanged();
}

QByteArray ByteArrayTranslator::bytearray() const
{
    const State s = propertyState();
    if (!checkState(s, StateType::ByteArray) || s._size <= 0 || !s.data())
        return QByteArray();
    return QByteArray(s.data(), s._size);
}

void ByteArrayTranslator::setBytearray(const QByteArray& bytes)
{
    // A property whose current value fails the type check keeps that value; the new bytes are
    // dropped.
    if (!checkState(propertyState(), StateType::ByteArray))
        return;
    setState(State::fromBytes(StateType::ByteArray, bytes.constData(), bytes.size()));
}

State makeByteArrayState()
{
    return State::allocate(StateType::ByteArray, 0);
}
