#pragma once
// The translator of a level meter (type 12): one level byte (0..255) and a
// flashing byte, read as a normalized float by the QML meters and, as the
// value class "Meter", by controller feedback.
//
//   ExternalControllerTranslator::of(p->translator().get())->setValue(peak, 0, 0);
//
// The value is 12 bytes shaped like the controller header (only its flashing
// byte is used), the level byte and 3 padding bytes. Levels are clamped to
// 0..255, so a clipping signal reads full scale. Every change is a message
// (1028 level, 1029 flashing) applied to a copy; a value shorter than 13
// bytes reads as silence and takes no message.
// Thread safety: as for every translator.

#include "translators/ExternalControllerTranslator.h"
#include "translators/Translator.h"

class MeterTranslator : public Translator, public ExternalControllerTranslator
{
    Q_OBJECT
    Q_INTERFACES(ExternalControllerTranslator)
    Q_PROPERTY(float value READ value NOTIFY valueChanged)
public:
    enum : int32_t {
        SetLevelMessage = 1028,    // byte
        SetFlashingMessage = 1029, // byte
    };
    static constexpr int32_t ValueSize = 16;
    static constexpr int64_t LevelOffset = 12;

    explicit MeterTranslator(Property* property);
    ~MeterTranslator() override;

    // Translator
    State translateMessage(State current, const State& message) override;
    // Emits valueChanged() only: a meter changes at audio rate and tells
    // nobody else.
    void onStateChanged() override;

    // ExternalControllerTranslator
    // The level is value x 255 truncated toward zero, clamped to 0..255 (NaN
    // gives 0); source and kind are not used.
    void setValue(float value, int source, int changeKind) override;
    float value() const override;
    float defaultValue() const override { return 0.0f; }
    void incValue(float, float, float, bool) override {}
    void decValue(float, float, float, bool) override {}
    void resetToDefault() override;
    void storeValue() override {}
    void recallStoredValue() override {}
    void catchValue() override {}
    const char* valueClassName() const override { return "Meter"; }
    QString text() const override { return QString(); }
    int32_t lastChangeKind() const override { return 0; }
    bool flashing() const override;
    void setFlashing(bool on) override;
    bool editable() const override { return true; }
    void setEditable(bool) override {}
    void setShowSoft(bool) override {}
    float unnormalized() const override { return value(); }

    // The level byte for a normalized value.
    static uint8_t levelOf(float value);

signals:
    void valueChanged();
};

// Level 0, not flashing.
State makeMeterState();
