/*
 * Reads and builds values that hold a four-byte sub-type followed by raw payload bytes. Each
 * reader takes the property's state once and checks its type before it reads any bytes.
 */
#include "translators/BufferTranslator.h"

#include "state/ByteIO.h"
#include "state/StateTypes.h"

#include <QDebug>

BufferTranslator::~BufferTranslator() = default;

void BufferTranslator::onStateChanged()
{
    // Sent on every state change, even when only the payload differs.
    emit subTypeChanged();
    Translator::onStateChanged();
}

const char* BufferTranslator::valueClassName() const
{
    return "DiscreteValue";
}

int BufferTranslator::subType() const
{
    const State s = propertyState();
    if (!checkState(s, StateType::Buffer))
        return 0;
    int32_t v = 0;
    if (!vyr::readLE(s, 0, v)) {
        qWarning() << "BufferTranslator: value of" << s._size << "bytes is too short for its sub-type; read as 0";
        return 0;
    }
    return v;
}

QByteArray BufferTranslator::payload() const
{
    const State s = propertyState();
    if (!checkState(s, StateType::Buffer) || s._size <= 4)
        return QByteArray();
    return QByteArray(s.data() + 4, s._size - 4);
}

State makeBufferState(int subType, const char* bytes, int n)
{
    // A null pointer or a negative count leaves a four-byte value, which payload() returns as
    // empty.
    if (n < 0 || !bytes)
        n = 0;
    State s = State::allocate(StateType::Buffer, n + 4);
    vyr::writeLE<int32_t>(s, 0, subType);
    if (n > 0)
        std::memcpy(s.mutableData() + 4, bytes, size_t(n));
    return s;
}
