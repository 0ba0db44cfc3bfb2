#pragma once
// The translator of a ping probe (type 8): two numbers, toTime and fromTime.
// ping() sends a message whose translation stores toTime 0 and fromTime 1, so
// an observer of the property sees the probe arrive.
//
//   toTime (int32), fromTime (int32)
//
// Thread safety: as for every translator.

#include "translators/Translator.h"

class PingTranslator : public Translator
{
    Q_OBJECT
    Q_PROPERTY(int toTime READ toTime NOTIFY timeChanged)
    Q_PROPERTY(int fromTime READ fromTime NOTIFY timeChanged)
public:
    enum : int32_t { PingMessage = 1102 };

    explicit PingTranslator(Property* property);
    ~PingTranslator() override;

    State translateMessage(State current, const State& message) override;
    void onStateChanged() override;

    int toTime() const;
    int fromTime() const;

    Q_INVOKABLE void ping();

signals:
    void timeChanged();
};

// Both fields 0.
State makePingState();
