#pragma once
// The translator of a double value (type 13): one 64-bit float, as the QML
// property `value`.
//
//   map->property(path)->translator<DoubleTranslator>()->setValue(1.5);
//
// Thread safety: as for every translator.

#include "translators/Translator.h"

class DoubleTranslator : public Translator
{
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
public:
    using Translator::Translator;
    ~DoubleTranslator() override;

    void onStateChanged() override;

    // 0.0 for an empty value (and, with a log line, for a short one).
    double value() const;
    // Sets the value, also when it equals the stored one.
    void setValue(double value);

signals:
    void valueChanged();
};

State makeDoubleState(double value);
