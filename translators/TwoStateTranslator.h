#pragma once
// The translator of switches with two named states (value type 1): an
// "Off"/"On" setting, a "No"/"Yes" preference, a "Shown"/"Hidden" panel.
// Besides the state the value keeps a default, a stored state for recall,
// the controller header, the two names and the learned expression: what a
// controller assignment learned for the switch, "Unassigned" while none.
//
//   map->createProperty(p, "/Engine/Deck1/Deck/Keylock", makeTwoStateState(0, 0, "Off", "On"), false);
//   p->translator<TwoStateTranslator>()->setOn(true);
//
// The hold and trigger actions (types 2 and 3) are this class under another
// value class name. Everything lives in the property's value; any thread may
// call any operation (reads copy the value, writes send one message).

#include "translators/ExternalControllerTranslator.h"
#include "translators/Translator.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace TwoStateMessage {
enum : int32_t {
    SetState = 1013,       // int32 kind, uint8 source, uint8 state (6 bytes)
    SetShowSoft = 1014,    // byte
    SetFlashing = 1015,    // byte
    ResetNonValue = 1016,  // none
    SetEditable = 1017,    // byte
    SetLearnedExpression = 1018, // 64 bytes of UTF-8, zero-padded
};
} // namespace TwoStateMessage

// The decoded 144-byte layout of types 1, 2 and 3.
struct TwoStateFields
{
    static constexpr int32_t Size = 144;
    static constexpr int32_t NameBytes = 32;
    static constexpr int32_t ExpressionBytes = 64;

    int32_t lastChangeKind = 0;
    int32_t lastSource = 0;
    uint8_t flashing = 0;
    uint8_t editable = 1;
    uint8_t caught = 1;
    uint8_t showSoft = 0;
    uint8_t state = 0;
    uint8_t defaultState = 0;
    uint8_t storedState = 0;
    char names[2][NameBytes] = {};
    char learnedExpression[ExpressionBytes] = {};

    // False for a value too short for the layout.
    bool read(const State& value);
    bool write(State& value) const;
    // A name field decoded up to its first NUL.
    QString name(int which) const;
};

// A fresh value of type 1. Names longer than 31 bytes are cut on a UTF-8
// character boundary (with a warning); the learned expression is "Unassigned".
State makeTwoStateState(int state, int defaultState, const char* state0Name, const char* state1Name);
// The same for another type code of this layout (the actions).
State makeTwoStateStateOfType(int32_t type, int state, int defaultState, const char* state0Name,
                              const char* state1Name);
// The state byte of a SetState message of 6 bytes, else -1.
int twoStateMessageIndexOf(const State& message);

class TwoStateTranslator : public Translator, public ExternalControllerTranslator
{
    Q_OBJECT
    Q_INTERFACES(ExternalControllerTranslator)
    Q_PROPERTY(QString string READ string NOTIFY valueChanged)
    Q_PROPERTY(QString translatedString READ translatedString NOTIFY valueChanged)
    Q_PROPERTY(float value READ value WRITE setQmlValue NOTIFY valueChanged)
    Q_PROPERTY(bool state READ isOn WRITE setOn NOTIFY toggled)
    Q_PROPERTY(bool flashing READ flashing WRITE setFlashing NOTIFY flashChanged)
    Q_PROPERTY(bool editable READ editable NOTIFY editableChanged)
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY valueChanged)
    Q_PROPERTY(int numEntries READ numEntries NOTIFY stringChanged)
    Q_PROPERTY(QStringList entries READ entries NOTIFY stringChanged)
    Q_PROPERTY(QStringList translatedEntries READ translatedEntries NOTIFY stringChanged)
    Q_PROPERTY(QString learnedExpression READ learnedExpression NOTIFY valueChanged)

public:
    explicit TwoStateTranslator(Property* property);

    // Translator
    State translateMessage(State current, const State& message) override;
    // True when both are SetState messages.
    bool isMergeableMessage(const State& earlier, const State& later) const override;
    // The name of the current state.
    QString string() const override;
    void onStateChanged() override;

    virtual void setOn(bool on);
    virtual bool isOn() const;

    // ExternalControllerTranslator
    void setValue(float value, int source, int changeKind) override;
    float value() const override;
    float defaultValue() const override;
    void resetToDefault() override;
    // Store and recall set whole values and leave the change kind and source as they were.
    void storeValue() override;
    void recallStoredValue() override;
    void catchValue() override {}
    const char* valueClassName() const override { return "TwoStateValue"; }
    QString text() const override { return string(); }
    int32_t lastChangeKind() const override;
    bool flashing() const override;
    void setFlashing(bool on) override;
    bool editable() const override;
    void setEditable(bool on) override;
    void setShowSoft(bool on) override;
    float unnormalized() const override { return value(); }
    // Kept in the value: at most 64 bytes of UTF-8, cut on a character boundary.
    void setLearnedExpression(const QString& text) override;
    QString learnedExpression() const override;

    QString translatedString() const;
    int index() const { return isOn() ? 1 : 0; }
    void setIndex(int index) { setOn(index != 0); }
    int numEntries() const { return 2; }
    QStringList entries() const;
    QStringList translatedEntries() const;
    void setQmlValue(float value) { setValue(value, ChangeSource::Internal, ChangeKind::Plain); }

signals:
    void valueChanged();
    void toggled();
    void flashChanged();
    // Change signal of the name lists; names change only with a whole new value.
    void stringChanged();
    void editableChanged();

public slots:
    void incValue(float diff, float limit, float lowLimit, bool roundRobin) override;
    void incValue(float diff, float limit, float lowLimit) { incValue(diff, limit, lowLimit, true); }
    void incValue(float diff, float limit) { incValue(diff, limit, 0.0f, true); }
    void decValue(float diff, float limit, float highLimit, bool roundRobin) override;
    void decValue(float diff, float limit, float highLimit) { decValue(diff, limit, highLimit, true); }
    void decValue(float diff, float limit) { decValue(diff, limit, 1.0f, true); }
    void resetNonValueRelated() override;

protected:
    // The type code of the values this class reads (1; 2 and 3 for the actions).
    virtual int32_t valueType() const;
    bool currentFields(State& value, TwoStateFields& fields) const;

private:
    void sendState(int32_t kind, int32_t source, bool on);
};
