#pragma once
// The translator of a bilinear float (type 10): a continuous control whose
// travel is split at a centre, so the lower half of the travel covers
// minimum..centre and the upper half centre..maximum, each linearly; the
// centre always sits in the middle of the travel.
//
//   map->createProperty(p, path, BiLinearTranslator::createInitialState(0.5f, 0.5f, 0.5f, 1.f, 2.f, 0.f, "%.2f"), false);
//
// The value is the normalized float's 76 bytes (curve 0) followed by the
// centre as a 32-bit float; everything but the two curve functions is the
// normalized float's. A type-10 value without its centre maps linearly, with
// a log line. Thread safety: as for the normalized float.

#include "translators/NormalizedFloatTranslator.h"

class BiLinearTranslator : public NormalizedFloatTranslator
{
    Q_OBJECT
public:
    static constexpr int32_t ValueSize = NormalizedFloatFields::Size + 4;

    explicit BiLinearTranslator(Property* property);
    ~BiLinearTranslator() override;

    // Not snapped to the step: setValue is never rounded, while the
    // operations that round their own results (stepping, unit values) are.
    float unnormalize(const State& value, float position) const override;
    float normalize(const State& value, float unitValue) const override;

    // A normalized float of curve 0 with the centre appended, as type 10.
    static State createInitialState(float value, float defaultValue, float minimum, float centre, float maximum,
                                    float step, const char* format);
    // The centre of a value; the middle of its bounds when it has none.
    static float centreOf(const State& value, const NormalizedFloatFields& fields);
};
