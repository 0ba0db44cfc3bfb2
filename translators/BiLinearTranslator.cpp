/*
 * Maps a position on the control's travel to a float and back along two straight lines that meet
 * at a stored centre. Both directions read the bounds from the normalized float's fields and the
 * centre from the bytes behind them, so they undo each other while minimum < centre < maximum.
 * Values come from createInitialState, which writes the centre at the offset the mapping reads.
 */
#include "translators/BiLinearTranslator.h"

#include "state/ByteIO.h"
#include "state/StateTypes.h"
#include "translators/TranslatorMath.h"

#include <QDebug>

namespace {

constexpr int64_t CentreOffset = NormalizedFloatFields::Size;

} // namespace

BiLinearTranslator::BiLinearTranslator(Property* property) : NormalizedFloatTranslator(property) {}

BiLinearTranslator::~BiLinearTranslator() = default;

float BiLinearTranslator::centreOf(const State& value, const NormalizedFloatFields& f)
{
    float c = 0.0f;
    if (vyr::readLE(value, CentreOffset, c))
        return c;
    qWarning() << "BiLinearTranslator: value of" << value._size << "bytes has no centre; mapped linearly";
    // The midpoint gives both halves the same slope: with bounds 0 and 10 it is 5, and position
    // 0.25 maps to 2.5.
    return f.minimum + 0.5f * (f.maximum - f.minimum);
}

float BiLinearTranslator::unnormalize(const State& value, float position) const
{
    NormalizedFloatFields f;
    if (!f.read(value))
        return 0.0f;
    const float m = f.minimum;
    const float c = centreOf(value, f);
    const float M = f.maximum;
    const float a = vyr::clampUnit(position);
    if (a == 0.5f)
        return c;
    // With bounds 0.5 and 2 and centre 1, position 0.75 gives 1 + 2 * 0.25 * 1 = 1.5; normalize
    // turns 1.5 back into 0.75.
    if (a > 0.5f)
        return c + 2.0f * (a - 0.5f) * (M - c);
    return m + 2.0f * a * (c - m);
}

float BiLinearTranslator::normalize(const State& value, float unitValue) const
{
    NormalizedFloatFields f;
    if (!f.read(value))
        return 0.0f;
    const float m = f.minimum;
    const float c = centreOf(value, f);
    const float M = f.maximum;
    // Written so that a NaN ends at the minimum.
    float x = unitValue > M ? M : unitValue;
    x = x > m ? x : m;
    float r = 0.0f;
    // Equality is tested first, so a centre that lies on a bound still reads as 0.5 there.
    if (x == c)
        r = 0.5f;
    else if (x > c)
        r = M == c ? 0.0f : (x - c) / (2.0f * (M - c)) + 0.5f;
    else
        r = c == m ? 0.0f : (x - m) / (2.0f * (c - m));
    return vyr::clampUnit(r);
}

State BiLinearTranslator::createInitialState(float value, float defaultValue, float minimum, float centre,
                                             float maximum, float step, const char* format)
{
    State s = makeNormalizedFloatState(value, defaultValue, minimum, maximum, step, format,
                                       NormalizedFloatCurve::Linear, 4);
    if (s._size != ValueSize) {
        qCritical() << "BilinearTranslator::createInitialState(): size does not fit";
        return State();
    }
    vyr::writeLE(s, CentreOffset, centre);
    s._type = StateType::BiLinear;
    return s;
}
