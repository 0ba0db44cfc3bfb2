/*
 * Reads and replaces a property value that is a single 64-bit float; value() falls back to 0.0
 * when there is no usable number.
 */
#include "translators/DoubleTranslator.h"

#include "state/ByteIO.h"
#include "state/StateTypes.h"

#include <QDebug>

DoubleTranslator::~DoubleTranslator() = default;

void DoubleTranslator::onStateChanged()
{
    emit valueChanged();
    Translator::onStateChanged();
}

double DoubleTranslator::value() const
{
    const State s = propertyState();
    // An empty value is a normal case and reads as 0 without a warning; one of 1 to 7 bytes gets
    // the warning below.
    if (!checkState(s, StateType::Double) || s._size == 0)
        return 0.0;
    double v = 0.0;
    if (!vyr::readLE(s, 0, v)) {
        qWarning() << "DoubleTranslator: value of" << s._size << "bytes is too short for a double; read as 0";
        return 0.0;
    }
    return v;
}

void DoubleTranslator::setValue(double value)
{
    // A property that holds another type keeps its value; the call then does nothing.
    if (!checkState(propertyState(), StateType::Double))
        return;
    setState(makeDoubleState(value));
}

State makeDoubleState(double value)
{
    return vyr::makeValueState(StateType::Double, value);
}
