/*
 * Stores and shows a musical time held as three little-endian int32 numbers. The getters go
 * through fields(), which decodes a fresh copy of the property's value, while setTimeCode() writes
 * a new value under the type that valueType() names, the hook by which a subclass reuses the
 * layout. The free builders share makeTime(), which carries excess ticks and beats upwards.
 */
#include "translators/TimeCodeTranslator.h"

#include "state/ByteIO.h"
#include "state/StateTypes.h"

#include <QDebug>

namespace {

constexpr int64_t TicksPerBeat = 960;
constexpr int64_t BeatsPerBar = 4;

// For bar 0, beat 3, tick 2000 the ticks carry 2 beats and leave 80; the 5 beats carry 1 bar and
// leave 1, giving 1, 1, 80. Mixed signs are not evened out: bar 1, tick -1 stays as it is.
State makeTime(int32_t type, int bar, int beat, int tick)
{
    // Wide arithmetic: carrying into a number near its limit must not overflow.
    int64_t b = int64_t(beat) + tick / TicksPerBeat;
    const int64_t t = tick % TicksPerBeat;
    const int64_t r = int64_t(bar) + b / BeatsPerBar;
    b %= BeatsPerBar;
    State s = State::allocate(type, 12);
    vyr::writeLE<int32_t>(s, 0, int32_t(r));
    vyr::writeLE<int32_t>(s, 4, int32_t(b));
    vyr::writeLE<int32_t>(s, 8, int32_t(t));
    return s;
}

} // namespace

TimeCodeTranslator::~TimeCodeTranslator() = default;

void TimeCodeTranslator::onStateChanged()
{
    emit timeChanged();
    Translator::onStateChanged();
}

TimeCodeTranslator::Fields TimeCodeTranslator::fields() const
{
    const State s = propertyState();
    Fields f;
    if (!vyr::readLE(s, 0, f.bar) || !vyr::readLE(s, 4, f.beat) || !vyr::readLE(s, 8, f.tick)) {
        qWarning() << "TimeCodeTranslator: value of type" << s._type << "and" << s._size
                   << "bytes is too short for a time code; read as zero";
        // A new Fields drops the numbers already read, so a short value never shows up as half a
        // time.
        return Fields();
    }
    return f;
}

void TimeCodeTranslator::setTimeCode(int bar, int beat, int tick)
{
    State s = State::allocate(valueType(), 12);
    vyr::writeLE<int32_t>(s, 0, bar);
    vyr::writeLE<int32_t>(s, 4, beat);
    vyr::writeLE<int32_t>(s, 8, tick);
    setState(s);
}

int32_t TimeCodeTranslator::valueType() const
{
    return StateType::TimeCode;
}

QString TimeCodeTranslator::joined(qint64 bar, qint64 beat) const
{
    return QStringLiteral("%1| %2| %3").arg(bar).arg(beat).arg(tickText());
}

QString TimeCodeTranslator::timeString() const
{
    const Fields f = fields();
    // Widened before adding 1, since a stored bar or beat may be the largest int32.
    return joined(qint64(f.bar) + 1, qint64(f.beat) + 1);
}

QString TimeCodeTranslator::beatText() const
{
    return QString::number(int64_t(fields().beat) + 1);
}

QString TimeCodeTranslator::barText() const
{
    return QString::number(int64_t(fields().bar) + 1);
}

QString TimeCodeTranslator::tickText() const
{
    // Padding never shortens: 5 becomes "005", while a stored 1000 keeps its four digits.
    return QString::number(fields().tick).rightJustified(3, QLatin1Char('0'));
}

int TimeCodeTranslator::barValue() const
{
    return fields().bar;
}

int TimeCodeTranslator::beatValue() const
{
    return fields().beat;
}

int TimeCodeTranslator::tickValue() const
{
    return fields().tick;
}

State makeTimeCodeState(int bar, int beat, int tick)
{
    return makeTime(StateType::TimeCode, bar, beat, tick);
}

State makeTimeCodeLengthState(int bar, int beat, int tick)
{
    return makeTime(StateType::TimeCodeLength, bar, beat, tick);
}
