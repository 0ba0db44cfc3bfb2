/*
 * Keeps a displayed time as six bytes: four for the time, then the flashing and shown flags. The
 * setters change nothing themselves; they send a message through the property's map, and
 * translateMessage() turns the current value and that message into the new value. The getters each
 * take one copy of the value, check its type and size, and fall back to an empty text, false or
 * zeros when it does not fit.
 */
#include "translators/TimeTranslator.h"

#include "state/ByteIO.h"
#include "state/StateTypes.h"

#include <QDebug>
#include <QStringList>

namespace {

constexpr int32_t ValueSize = 6;
constexpr int64_t FlashingOffset = 4;
constexpr int64_t ShownOffset = 5;

bool wellSized(const State& s, const char* where)
{
    if (s._size >= ValueSize)
        return true;
    qWarning() << where << ": time value of" << s._size << "bytes is too short; read as no time";
    return false;
}

uint8_t byteAt(const State& s, int64_t offset)
{
    uint8_t b = 0;
    vyr::readLE(s, offset, b);
    return b;
}

} // namespace

TimeTranslator::~TimeTranslator() = default;

State TimeTranslator::translateMessage(State current, const State& message)
{
    // The range test relies on the three message codes being consecutive. Here, as in the checks
    // below, a refused message returns the current value unchanged.
    if (message._type < SetTimeMessage || message._type > SetShownMessage)
        return current;
    if (!checkState(current, StateType::Time) || !wellSized(current, "TimeTranslator::translateMessage"))
        return current;
    // A time message needs four bytes, a flag message one; surplus bytes are ignored.
    const int32_t needed = message._type == SetTimeMessage ? 4 : 1;
    if (message._size < needed) {
        qWarning() << "TimeTranslator: message" << message._type << "of" << message._size << "bytes is too short; ignored";
        return current;
    }
    // The edit goes into a deep copy, so the bytes behind current stay as they were.
    State out = current.deepCopy();
    switch (message._type) {
    case SetTimeMessage:
        std::memcpy(out.mutableData(), message.data(), 4);
        // Setting a time also turns the display on; the flashing byte keeps its value.
        vyr::writeLE<uint8_t>(out, ShownOffset, 1);
        break;
    case SetFlashingMessage:
        vyr::writeLE<uint8_t>(out, FlashingOffset, byteAt(message, 0));
        break;
    case SetShownMessage:
        vyr::writeLE<uint8_t>(out, ShownOffset, byteAt(message, 0));
        break;
    }
    return out;
}

void TimeTranslator::onStateChanged()
{
    emit timeChanged();
    // Nothing is compared with the previous value, so this signal also comes when just the time
    // has changed.
    emit flashingChanged();
    Translator::onStateChanged();
}

QString TimeTranslator::timeText() const
{
    const State s = propertyState();
    if (!checkState(s, StateType::Time) || !wellSized(s, "TimeTranslator::timeText") || byteAt(s, ShownOffset) == 0)
        return QString();
    QStringList parts;
    // A byte of 5 gives "05"; one of 100 or more keeps its three digits.
    for (int64_t i = 0; i < 4; ++i)
        parts << QString::number(byteAt(s, i)).rightJustified(2, QLatin1Char('0'));
    return parts.join(QLatin1Char(':'));
}

QString TimeTranslator::shortString() const
{
    const QString text = timeText();
    return text.isEmpty() ? QString() : text.left(8);
}

bool TimeTranslator::isShown() const
{
    const State s = propertyState();
    return checkState(s, StateType::Time) && wellSized(s, "TimeTranslator::isShown") && byteAt(s, ShownOffset) != 0;
}

void TimeTranslator::setShown(bool shown)
{
    sendMessage(vyr::makeValueState<uint8_t>(SetShownMessage, shown ? 1 : 0));
}

void TimeTranslator::time(uint8_t& t0, uint8_t& t1, uint8_t& t2, uint8_t& t3) const
{
    // Cleared first, so the caller gets defined numbers when a check fails. Unlike timeText(),
    // this does not look at the shown flag.
    t0 = t1 = t2 = t3 = 0;
    const State s = propertyState();
    if (!checkState(s, StateType::Time) || !wellSized(s, "TimeTranslator::time"))
        return;
    t0 = byteAt(s, 0);
    t1 = byteAt(s, 1);
    t2 = byteAt(s, 2);
    t3 = byteAt(s, 3);
}

void TimeTranslator::setTime(int t0, int t1, int t2, int t3)
{
    State m = State::allocate(SetTimeMessage, 4);
    const int fields[4] = {t0, t1, t2, t3};
    // Values outside 0 to 255 wrap: 256 is sent as 0 and -1 as 255.
    for (int i = 0; i < 4; ++i)
        vyr::writeLE<uint8_t>(m, i, uint8_t(fields[i] & 0xff));
    sendMessage(m);
}

bool TimeTranslator::flashing() const
{
    const State s = propertyState();
    return checkState(s, StateType::Time) && wellSized(s, "TimeTranslator::flashing")
        && byteAt(s, FlashingOffset) != 0;
}

void TimeTranslator::setFlashing(bool flashing)
{
    sendMessage(vyr::makeValueState<uint8_t>(SetFlashingMessage, flashing ? 1 : 0));
}

State makeTimeState(bool)
{
    return State::allocate(StateType::Time, ValueSize);
}
