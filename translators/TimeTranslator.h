#pragma once
// The translator of a time display (type 11): hours, minutes, seconds and
// hundredths, a flashing flag and a shown flag. QML reads the text; a
// controller that shows a time uses ExternalTimeControllerTranslator.
//
//   t0..t3 (uint8 each), flashing (uint8), shown (uint8)
//
// Every change is a message (1030 time, 1031 flashing, 1032 shown) applied to
// a copy of the value. A value shorter than 6 bytes reads as no time.
// Thread safety: as for every translator.

#include "translators/ExternalTimeControllerTranslator.h"
#include "translators/Translator.h"

#include <QString>

class TimeTranslator : public Translator, public ExternalTimeControllerTranslator
{
    Q_OBJECT
    Q_INTERFACES(ExternalTimeControllerTranslator)
    Q_PROPERTY(QString string READ timeText WRITE ignoreText NOTIFY timeChanged)
    Q_PROPERTY(QString shortString READ shortString WRITE ignoreText NOTIFY timeChanged)
    Q_PROPERTY(bool flashing READ flashing WRITE setFlashing NOTIFY flashingChanged)
public:
    enum : int32_t {
        SetTimeMessage = 1030,
        SetFlashingMessage = 1031,
        SetShownMessage = 1032,
    };

    using Translator::Translator;
    ~TimeTranslator() override;

    State translateMessage(State current, const State& message) override;
    void onStateChanged() override;

    virtual bool isShown() const;
    virtual void setShown(bool shown);

    // "hh:mm:ss:cc", each field with at least two digits; empty while not shown.
    QString timeText() const;
    // The first 8 characters of the text ("hh:mm:ss").
    QString shortString() const;

    void time(uint8_t& t0, uint8_t& t1, uint8_t& t2, uint8_t& t3) const override;
    // Sends the low byte of each argument; the time is then shown.
    void setTime(int t0, int t1, int t2, int t3) override;
    bool flashing() const override;
    void setFlashing(bool flashing) override;

    // QML may write the text properties; the write changes nothing.
    void ignoreText(const QString&) {}

signals:
    void timeChanged();
    void flashingChanged();
};

// All six bytes 0: no time shown until one is set. The argument is kept for
// the callers' sake and does not change the value.
State makeTimeState(bool unused = true);
