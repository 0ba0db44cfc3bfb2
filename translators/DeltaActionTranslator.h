#pragma once
// The translator of a delta action (type 6): a relative input such as a jog
// wheel's movement or a drag on a waveform. The value is the last movement,
// not a position: every step a controller sends replaces it with that step's
// signed size, so each change the observers hear is one movement.
//
//   ExternalControllerTranslator::of(p->translator().get())->incValue(0.02f, 1.f, 0.f, false);
//
// The value is the 12-byte controller header followed by the movement as a
// 32-bit float; every change is a message (1019-1027) applied to a copy of it.
// A value shorter than 16 bytes reads as no movement and takes no message.
// Thread safety: as for every translator.

#include "translators/ExternalControllerTranslator.h"
#include "translators/Translator.h"

#include <QString>

namespace DeltaActionMessage {
enum : int32_t {
    SetValue = 1019,      // int32 kind, int32 source word, float value
    Increment = 1020,     // float delta, float limit
    Decrement = 1021,     // float delta (already negated), float limit
    SetFlashing = 1022,   // byte
    SetEditable = 1023,   // byte
    SetShowSoft = 1024,   // byte
    Recall = 1025,        // none
    Catch = 1026,         // none
    ResetNonValue = 1027, // none
};
} // namespace DeltaActionMessage

class DeltaActionTranslator : public Translator, public ExternalControllerTranslator
{
    Q_OBJECT
    Q_INTERFACES(ExternalControllerTranslator)
    Q_PROPERTY(float value READ value WRITE setQmlValue NOTIFY valueChanged)
    Q_PROPERTY(QString string READ string WRITE ignoreText NOTIFY stringChanged)
public:
    static constexpr int32_t ValueSize = 16;

    explicit DeltaActionTranslator(Property* property);
    ~DeltaActionTranslator() override;

    // Translator
    State translateMessage(State current, const State& message) override;
    // The movement with six significant digits.
    QString string() const override;
    void resetNonValueRelated() override;
    void onStateChanged() override;

    // ExternalControllerTranslator: the movement is stored as given, never clamped.
    void setValue(float value, int source, int changeKind) override;
    float value() const override;
    float defaultValue() const override { return 0.0f; }
    void incValue(float diff, float limit, float lowLimit, bool roundRobin) override;
    void decValue(float diff, float limit, float highLimit, bool roundRobin) override;
    void resetToDefault() override;
    void storeValue() override {}
    void recallStoredValue() override;
    void catchValue() override {}
    const char* valueClassName() const override { return "ContinuousValue"; }
    QString text() const override { return string(); }
    int32_t lastChangeKind() const override;
    bool flashing() const override;
    void setFlashing(bool on) override;
    bool editable() const override;
    void setEditable(bool on) override;
    void setShowSoft(bool on) override;
    float unnormalized() const override { return value(); }

    void setQmlValue(float value) { setValue(value, ChangeSource::Internal, ChangeKind::Plain); }
    // QML may write the text; the write changes nothing.
    void ignoreText(const QString&) {}

signals:
    void valueChanged();
    void stringChanged();
    void flashChanged();

private:
    State currentValue() const;
};

// A fresh movement of 0: editable, caught, nothing flashing.
State makeDeltaActionState();
