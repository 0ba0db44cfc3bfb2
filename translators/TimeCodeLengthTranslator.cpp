/*
 * Shows bars and beats without the 1 that the base class adds, so an empty length reads "0| 0|
 * 000", and makes setTimeCode() write the length type.
 */
#include "translators/TimeCodeLengthTranslator.h"

#include "state/StateTypes.h"

TimeCodeLengthTranslator::~TimeCodeLengthTranslator() = default;

QString TimeCodeLengthTranslator::timeString() const
{
    const Fields f = fields();
    return joined(f.bar, f.beat);
}

QString TimeCodeLengthTranslator::beatText() const
{
    return QString::number(fields().beat);
}

QString TimeCodeLengthTranslator::barText() const
{
    return QString::number(fields().bar);
}

int32_t TimeCodeLengthTranslator::valueType() const
{
    return StateType::TimeCodeLength;
}
