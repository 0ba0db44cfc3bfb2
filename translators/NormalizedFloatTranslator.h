#pragma once
// The translator of continuous controls (value type 0): faders, knobs, gains,
// equalizer bands, tempo ranges, effect parameters. The value keeps the
// position (0..1) with its default, the unit bounds, a curve from position to
// unit, a step, a display format and the soft-takeover state that lets a
// physical controller pick the value up without a jump.
//
//   map->createProperty(p, "/Engine/Deck1/Mixer/Volume",
//                       makeNormalizedFloatState(0.7f, 0.7f, -60.f, 12.f, 0.f, "%.2f dB", 6, 0), false);
//   ExternalControllerTranslator::of(p->translator().get())->setValue(0.2f, assignmentId, ChangeKind::Plain);
//
// Everything lives in the property's value; the translator holds no field.
// Subclasses (the bilinear float, type 10) append bytes behind the 76 of this
// layout and replace normalize() and unnormalize(). Any thread may call any
// operation: reads copy the value, writes send one message or value through
// the property's map, and the soft-takeover decision is made in
// translateMessage() on the value the map hands it.

#include "translators/ExternalControllerTranslator.h"
#include "translators/Translator.h"

#include <QString>

#include <cstdint>

// Curves: how a position 0..1 maps to the control's unit.
namespace NormalizedFloatCurve {
enum : int32_t {
    Linear = 0,
    Bipolar = 1,   // two linear segments meeting at zero in the centre
    Decibel = 2,   // 20 log10(position); the bounds play no part
    Ratio = 3,     // linear, shown as a ratio "x:100" / "100:x"
    Time = 4,      // quadratic, symmetric about the centre, shown in ms or s
    Geometric = 5,
    Gain = 6,      // exponential gain with unity at 70 %, shown in dB
};
} // namespace NormalizedFloatCurve

namespace NormalizedFloatMessage {
enum : int32_t {
    SetValue = 1001,       // int32 kind, int32 source word, float position
    SetDefault = 1002,     // float
    Store = 1003,          // float
    Recall = 1004,         // none
    SetFlashing = 1005,    // byte
    SetEditable = 1006,    // byte
    SetShowSoft = 1007,    // byte
    SetRange = 1008,       // float minimum, float maximum
    AddDelta = 1009,       // float delta of position
    Catch = 1010,          // none
    ResetNonValue = 1011,  // none
};
} // namespace NormalizedFloatMessage

// The decoded 76-byte layout of a type-0 value (the first 76 bytes of a
// type-10 value). read() refuses a value that is too short.
struct NormalizedFloatFields
{
    static constexpr int32_t Size = 76;
    static constexpr int32_t FormatBytes = 32;

    int32_t lastChangeKind = 0;
    int32_t lastSource = 0;
    uint8_t flashing = 0;
    uint8_t editable = 1;
    uint8_t caught = 1;
    uint8_t showSoft = 0;
    float value = 0.0f;
    float defaultValue = 0.0f;
    float softValue = 0.0f;
    float storedValue = 0.0f;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float step = 0.0f;
    int32_t curve = 0;
    char format[FormatBytes] = {};

    bool read(const State& value);
    // Writes the 76 bytes into a value that has at least that many; bytes
    // behind them are left as they are.
    bool write(State& value) const;
};

// A fresh type-0 value of 76 + extraSize bytes (the extra bytes are zero,
// for a subclass to fill). The format is kept when it has at most 31
// characters; a longer one leaves the format empty, with a warning.
State makeNormalizedFloatState(float value, float defaultValue, float minimum, float maximum, float step,
                               const char* format, int curve, int extraSize = 0);

class NormalizedFloatTranslator : public Translator, public ExternalControllerTranslator
{
    Q_OBJECT
    Q_INTERFACES(ExternalControllerTranslator)
    Q_PROPERTY(float value READ value WRITE setQmlValue NOTIFY valueChanged)
    Q_PROPERTY(float unnormalized READ unnormalized WRITE setUnnormalized NOTIFY valueChanged)
    Q_PROPERTY(float defaultValue READ defaultValue WRITE setDefaultValue NOTIFY defaultValueChanged)
    Q_PROPERTY(bool flashing READ flashing NOTIFY flashChanged)
    Q_PROPERTY(float softValue READ softValue NOTIFY softValueChanged)
    Q_PROPERTY(QString string READ string WRITE setString NOTIFY stringChanged)
    Q_PROPERTY(bool editable READ editable NOTIFY editableChanged)
    Q_PROPERTY(float minimum READ minimum NOTIFY minimumChanged)
    Q_PROPERTY(float maximum READ maximum NOTIFY maximumChanged)
    Q_PROPERTY(bool showSoft READ showSoft NOTIFY showSoftChanged)
    Q_PROPERTY(float zeroValue READ zeroValue NOTIFY minimumChanged)

public:
    explicit NormalizedFloatTranslator(Property* property);

    // Translator
    State translateMessage(State current, const State& message) override;
    // True for two position messages of the same kind and source word.
    bool isMergeableMessage(const State& earlier, const State& later) const override;
    // The display text of the current value.
    QString string() const override;
    void resetNonValueRelated() override;
    void onStateChanged() override;

    // ExternalControllerTranslator
    void setValue(float value, int source, int changeKind) override;
    float value() const override;
    float defaultValue() const override;
    void resetToDefault() override;
    void storeValue() override;
    void recallStoredValue() override;
    void catchValue() override;
    const char* valueClassName() const override { return "ContinuousValue"; }
    QString text() const override { return string(); }
    int32_t lastChangeKind() const override;
    bool flashing() const override;
    void setFlashing(bool on) override;
    bool editable() const override;
    void setEditable(bool on) override;
    void setShowSoft(bool on) override;
    float unnormalized() const override;

    virtual void setDefaultValue(float position);
    virtual float softValue() const;
    virtual bool showSoft() const;
    // A unit value: rounded to the step, normalized, applied as an internal change.
    virtual void setUnnormalized(float unitValue);
    virtual void setMinimum(float minimum);
    virtual void setMaximum(float maximum);
    virtual void setRange(float minimum, float maximum);
    virtual float minimum() const;
    virtual float maximum() const;
    // The unit value of a position under a value's curve, bounds and step.
    virtual float unnormalize(const State& value, float position) const;
    // The position of a unit value under a value's curve and bounds, within 0..1.
    virtual float normalize(const State& value, float unitValue) const;

    // The position of the unit value 0, within 0..1.
    float zeroValue() const;
    void setQmlValue(float position) { setValue(position, ChangeSource::Internal, ChangeKind::Plain); }
    // Parses a number in the unit; an unparsable text only re-emits stringChanged().
    void setString(const QString& text);

    // The display text of a number under a stored format field. The field
    // comes from files and messages, so only literal text, "%%" and at most
    // one floating-point conversion are formatted; anything else gives the
    // plain number.
    static QString formatNumber(const char* format, int formatBytes, double number);
    // Rounds a unit value to the step: 0 below one step, else the nearest multiple.
    static float roundToStep(float unitValue, float step);

signals:
    void valueChanged();
    void defaultValueChanged();
    void stringChanged();
    void softValueChanged();
    void flashChanged();
    void editableChanged();
    void showSoftChanged();
    void minimumChanged();
    void maximumChanged();

public slots:
    void incValue(float diff, float limit, float lowLimit, bool roundRobin) override;
    void decValue(float diff, float limit, float highLimit, bool roundRobin) override;
    virtual void inc(float delta);
    virtual void dec(float delta);

protected:
    // The current value's fields; false (fields left fresh) when the property
    // holds no readable value of this kind.
    bool currentFields(State& value, NormalizedFloatFields& fields) const;
    QString displayText(const State& value, const NormalizedFloatFields& fields) const;

private:
    void stepBy(float diff, float limit, bool up);
    void sendPosition(int32_t kind, int32_t source, float position);
};
