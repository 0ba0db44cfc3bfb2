#pragma once
// The translator of a musical length (type 21): the layout of a position
// (TimeCodeTranslator), with bars and beats shown as stored.
//
// Thread safety: as for every translator.

#include "translators/TimeCodeTranslator.h"

class TimeCodeLengthTranslator : public TimeCodeTranslator
{
    Q_OBJECT
public:
    using TimeCodeTranslator::TimeCodeTranslator;
    ~TimeCodeLengthTranslator() override;

    QString timeString() const override;
    QString beatText() const override;
    QString barText() const override;

protected:
    int32_t valueType() const override;
};
