/*
 * Answers a ping message by storing a fixed reply in an 8-byte value, so that observers see a
 * change. ping() sends the message, translateMessage() turns the current value into the reply, and
 * onStateChanged() announces it, after which toTime() and fromTime() read the two int32 fields
 * from the property's value.
 */
#include "translators/PingTranslator.h"

#include "state/ByteIO.h"
#include "state/StateTypes.h"

#include <QDebug>

namespace {

constexpr int32_t ValueSize = 8;

int32_t fieldAt(const State& s, int64_t offset)
{
    int32_t v = 0;
    if (!Translator::checkState(s, StateType::Ping))
        return 0;
    if (!vyr::readLE(s, offset, v))
        qWarning() << "PingTranslator: value of" << s._size << "bytes is too short; read as 0";
    return v;
}

} // namespace

PingTranslator::PingTranslator(Property* property) : Translator(property) {}

PingTranslator::~PingTranslator() = default;

State PingTranslator::translateMessage(State current, const State& message)
{
    if (message._type != PingMessage)
        return current;
    int32_t probe = 0;
    if (!checkState(current, StateType::Ping) || current._size < ValueSize || !vyr::readLE(message, 0, probe)) {
        qWarning() << "PingTranslator: ping on a value of" << current._size << "bytes or with a message of"
                   << message._size << "bytes; ignored";
        return current;
    }
    State out = current.deepCopy();
    // ping() sends -1, and ~(-1) is 0, so the first field becomes 0; the 1 beside it tells the
    // result from a fresh value, where both are 0.
    vyr::writeLE<int32_t>(out, 0, ~probe);
    vyr::writeLE<int32_t>(out, 4, 1);
    return out;
}

void PingTranslator::onStateChanged()
{
    emit timeChanged();
    Translator::onStateChanged();
}

int PingTranslator::toTime() const
{
    return fieldAt(propertyState(), 0);
}

int PingTranslator::fromTime() const
{
    return fieldAt(propertyState(), 4);
}

void PingTranslator::ping()
{
    sendMessage(vyr::makeValueState<int32_t>(PingMessage, -1));
}

State makePingState()
{
    return State::allocate(StateType::Ping, ValueSize);
}
