#pragma once
// The translator of a musical position (type 20): bar, beat and tick, with 4
// beats to a bar and 960 ticks to a beat. Bars and beats count from 0 and are
// shown from 1; TimeCodeLengthTranslator shows a length as stored.
//
//   bar (int32), beat (int32), tick (int32)
//
// A value shorter than 12 bytes reads as zero, with a log line.
// Thread safety: as for every translator.

#include "translators/Translator.h"

#include <QString>

class TimeCodeTranslator : public Translator
{
    Q_OBJECT
    Q_PROPERTY(QString string READ timeString NOTIFY timeChanged)
    Q_PROPERTY(QString tick READ tickText NOTIFY timeChanged)
    Q_PROPERTY(QString beat READ beatText NOTIFY timeChanged)
    Q_PROPERTY(QString bar READ barText NOTIFY timeChanged)
public:
    using Translator::Translator;
    ~TimeCodeTranslator() override;

    void onStateChanged() override;

    // Stores the three numbers as given (no normalising).
    virtual void setTimeCode(int bar, int beat, int tick);
    // "<bar>| <beat>| <tick>".
    virtual QString timeString() const;
    virtual QString beatText() const;
    virtual QString barText() const;
    // The tick, with zeros in front up to three characters.
    QString tickText() const;

    int barValue() const;
    int beatValue() const;
    int tickValue() const;

signals:
    void timeChanged();
    void flashingChanged();

protected:
    struct Fields
    {
        int32_t bar = 0;
        int32_t beat = 0;
        int32_t tick = 0;
    };
    Fields fields() const;
    QString joined(qint64 bar, qint64 beat) const;
    // The type code this translator writes.
    virtual int32_t valueType() const;
};

// Both builders normalise: ticks beyond a beat carry into beats, beats beyond
// a bar into bars (division toward zero, so negative parts keep their sign).
State makeTimeCodeState(int bar, int beat, int tick);
State makeTimeCodeLengthState(int bar, int beat, int tick);
