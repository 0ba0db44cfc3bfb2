#pragma once
// The translator of a "WzParam" value (type 23): a parameter with a value
// from 0 to 1, a default, a number of steps and a text, all as QML properties.
//
//   value (float), defaultValue (float), steps (int32), n (int32),
//   n bytes of UTF-8 text, a zero byte, 3 padding bytes
//
// The text length is checked against the value's size: a short or hostile
// value reads as zero with an empty text (with a log line), and writes to it
// are refused.
// Thread safety: as for every translator.

#include "translators/Translator.h"

#include <QString>

class WzParamTranslator : public Translator
{
    Q_OBJECT
    Q_PROPERTY(float value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(float defaultValue READ defaultValue WRITE setDefaultValue NOTIFY defaultValueChanged)
    Q_PROPERTY(QString string READ string WRITE setString NOTIFY stringChanged)
    Q_PROPERTY(bool editable READ editable NOTIFY editableChanged)
    Q_PROPERTY(int steps READ steps WRITE setSteps NOTIFY stepsChanged)
public:
    using Translator::Translator;
    ~WzParamTranslator() override;

    void onStateChanged() override;
    QString string() const override;
    bool isMergeableMessage(const State& earlier, const State& later) const override;

    // Clamped to 0..1 (NaN gives 0); stored only when it differs.
    virtual void setValue(float value);
    virtual float value() const;
    virtual float defaultValue() const;
    // Stored only when it differs; not clamped.
    virtual void setDefaultValue(float value);
    virtual const char* valueClassName() const;
    virtual bool editable() const;
    virtual void setEditable(bool editable);

    int steps() const;
    void setSteps(int steps);
    // Keeps value, default and steps; stored only when the text differs.
    void setString(const QString& text);

signals:
    void valueChanged();
    void stringChanged();
    void editableChanged();
    void defaultValueChanged();
    void stepsChanged();
};

State makeWzParamState(float value, float defaultValue, const QString& text);
// x as value and default, an empty text.
State makeWzParamState(float x);

// The fields of a "WzParam" value; false (all zero, empty text) when the value
// is too short for its header or its text.
struct WzParam
{
    float value = 0.0f;
    float defaultValue = 0.0f;
    int32_t steps = 0;
    QByteArray text;
};
bool readWzParam(const State& value, WzParam& out);
