#pragma once
// The translator of a 32-bit integer with a minimum and a maximum (value type
// 9), such as a counter the library browser steps up and down.
//
//   map->createProperty(p, path, makeIntegerState(0, 0, 10), false);
//   p->translator<IntegerTranslator>()->inc(1);
//
// setValue() keeps the value inside its bounds; inc() and dec() add a delta
// without the bounds (a counter may run past its maximum), stopping only at
// the ends of the 32-bit range. Any thread may call any operation.

#include "translators/Translator.h"

#include <cstdint>

namespace IntegerMessage {
enum : int32_t {
    AddDelta = 1012, // int32 delta, then 8 zero bytes
};
} // namespace IntegerMessage

// A value of type 9 whose value lies within minimum and maximum (the minimum
// wins when it exceeds the maximum).
State makeIntegerState(int32_t value, int32_t minimum, int32_t maximum);
State makeIntegerDeltaMessage(int32_t delta);

class IntegerTranslator : public Translator
{
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(int minimum READ minimum NOTIFY valueChanged)
    Q_PROPERTY(int maximum READ maximum NOTIFY valueChanged)

public:
    explicit IntegerTranslator(Property* property);

    State translateMessage(State current, const State& message) override;
    // The value in decimal.
    QString string() const override;
    void onStateChanged() override;

    // The fields of the current value; 0 for a value too short to hold them.
    int32_t value() const;
    int32_t minimum() const;
    int32_t maximum() const;
    // Clamps into the current bounds and sets the whole value, even when unchanged.
    void setValue(int32_t value);
    void inc(int32_t delta);
    void dec(int32_t delta);

signals:
    void valueChanged();

private:
    int32_t field(int64_t offset) const;
};
