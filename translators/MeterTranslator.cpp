/*
 * Keeps a meter's level and flashing flag as two bytes inside one value. The setters never write
 * that value: each sends a one-byte message, and translateMessage() applies it to a copy. The
 * getters fetch propertyState() anew on each call and decode the byte they need.
 */
#include "translators/MeterTranslator.h"

#include "state/ByteIO.h"
#include "state/StateTypes.h"

#include <QDebug>

#include <cmath>

namespace {

uint8_t byteOf(const State& s, int64_t offset)
{
    uint8_t b = 0;
    // The bound is that of the level byte even when the flashing byte is asked for, so a 12-byte
    // value reads 0 for both.
    if (s._size < MeterTranslator::LevelOffset + 1) {
        qWarning() << "MeterTranslator: value of" << s._size << "bytes is too short; read as silence";
        return 0;
    }
    vyr::readLE(s, offset, b);
    return b;
}

} // namespace

MeterTranslator::MeterTranslator(Property* property) : Translator(property) {}

MeterTranslator::~MeterTranslator() = default;

State MeterTranslator::translateMessage(State current, const State& message)
{
    if (message._type != SetLevelMessage && message._type != SetFlashingMessage)
        return current;
    if (current._size < LevelOffset + 1 || message._size < 1) {
        qWarning() << "MeterTranslator: message" << message._type << "of" << message._size << "bytes on a value of"
                   << current._size << "bytes; ignored";
        return current;
    }
    // Writing to a deep copy keeps the bytes of the state that was passed in unchanged.
    State v = current.deepCopy();
    const uint8_t b = uint8_t(message.data()[0]);
    vyr::writeLE(v, message._type == SetLevelMessage ? LevelOffset : ControllerHeader::Flashing, b);
    return v;
}

void MeterTranslator::onStateChanged()
{
    emit valueChanged();
}

uint8_t MeterTranslator::levelOf(float value)
{
    const float scaled = std::trunc(value * 255.0f);
    // The negated test also catches NaN, for which every comparison is false. A value of 0.5
    // scales to 127.5 and gives 127.
    if (!(scaled > 0.0f))
        return 0;
    // The upper bound is tested before the cast because converting an out-of-range float to
    // uint8_t is undefined.
    return scaled >= 255.0f ? 255 : uint8_t(scaled);
}

void MeterTranslator::setValue(float value, int, int)
{
    sendMessage(vyr::makeValueState<uint8_t>(SetLevelMessage, levelOf(value)));
}

float MeterTranslator::value() const
{
    return float(byteOf(propertyState(), LevelOffset)) / 255.0f;
}

void MeterTranslator::resetToDefault()
{
    sendMessage(vyr::makeValueState<uint8_t>(SetLevelMessage, 0));
}

bool MeterTranslator::flashing() const
{
    return byteOf(propertyState(), ControllerHeader::Flashing) != 0;
}

void MeterTranslator::setFlashing(bool on)
{
    sendMessage(vyr::makeValueState<uint8_t>(SetFlashingMessage, on ? 1 : 0));
}

State makeMeterState()
{
    State s = State::allocate(StateType::Meter, MeterTranslator::ValueSize);
    vyr::writeLE<uint8_t>(s, ControllerHeader::Editable, 1);
    vyr::writeLE<uint8_t>(s, ControllerHeader::Caught, 1);
    return s;
}
